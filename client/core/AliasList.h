#pragma once

// Reading the aliasList of an AVAILABLE_PLAYERS record into the entries the
// player list shows.

#include <string>
#include <string_view>
#include <vector>

namespace client {

// The aliases in aliasList that name another player, in the order they came:
// the list is cut at every comma, an empty element names no player and is
// left out, and so is every element equal to ownAlias ignoring case. Blanks
// are part of an alias and are kept.
std::vector<std::string> OtherPlayersInAliasList(std::string_view aliasList,
                                                 std::string_view ownAlias);

} // namespace client
