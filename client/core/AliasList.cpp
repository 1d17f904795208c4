/*
 * Walks a shrinking view over the list, copying out the names it keeps.
 */
#include "AliasList.h"

#include "Text.h"

namespace client {

std::vector<std::string> OtherPlayersInAliasList(std::string_view aliasList,
                                                 std::string_view ownAlias) {
    std::vector<std::string> others;
    std::string_view remaining = aliasList;
    while (true) {
        const std::size_t comma = remaining.find(',');
        // Without a comma, npos makes this the whole rest, so the last alias counts too.
        const std::string_view element = remaining.substr(0, comma);
        if (!element.empty() && !corvane::AliasesEqualIgnoringCase(element, ownAlias)) {
            others.emplace_back(element);
        }
        if (comma == std::string_view::npos) {
            return others;
        }
        // After a trailing comma this leaves an empty view, and the next pass ends.
        remaining.remove_prefix(comma + 1);
    }
}

} // namespace client
