/*
 * Keeps one entry per connection index, from Admit to Release, holding the alias and its reading.
 * CheckAlias only judges, and StoreAlias writes without judging again, so a caller must check
 * first. Lookups by an index out of range give false or an empty alias.
 */
#include "Registry.h"

#include "Text.h"

namespace server {

namespace {
// Alias returns a reference, so its answer for an index out of range needs a string that outlives
// the call.
const std::string NO_ALIAS;
}

bool Registry::IsIndex(int connection) const {
    return connection >= 0 && connection < corvane::MAX_CONNECTIONS;
}

void Registry::Admit(int connection) {
    if (IsIndex(connection)) {
        m_Entries[connection] = Entry{true, {}, {}};
    }
}

void Registry::Release(int connection) {
    if (IsIndex(connection)) {
        m_Entries[connection] = Entry{};
    }
}

bool Registry::IsAdmitted(int connection) const {
    return IsIndex(connection) && m_Entries[connection].admitted;
}

Registration Registry::CheckAlias(int connection, std::string_view alias) const {
    // A comma would split the player in two in every list, a control
    // character could forge lines in the Events box, and an alias that reads
    // as another player's would let its bearer pass for them.
    if (const auto problem = corvane::FindAliasProblem(alias);
        problem != corvane::AliasProblem::None) {
        return {AliasVerdict::Refused, problem};
    }
    if (alias.empty()) {
        return {};
    }
    const std::string reading = corvane::AliasReading(alias);
    for (int i = 0; i < corvane::MAX_CONNECTIONS; ++i) {
        const Entry& entry = m_Entries[i];
        // Skipping the connection's own entry lets a player register its alias again.
        if (i != connection && entry.admitted && !entry.alias.empty() && entry.reading == reading) {
            return {AliasVerdict::Taken, corvane::AliasProblem::None, i};
        }
    }
    return {};
}

void Registry::StoreAlias(int connection, std::string_view alias) {
    if (!IsAdmitted(connection)) {
        return;
    }
    Entry& entry = m_Entries[connection];
    entry.alias = alias;
    // Stored together with the alias, so that CheckAlias compares readings without working out
    // each one again.
    entry.reading = alias.empty() ? std::string() : corvane::AliasReading(alias);
}

const std::string& Registry::Alias(int connection) const {
    return IsIndex(connection) ? m_Entries[connection].alias : NO_ALIAS;
}

bool Registry::IsRegistered(int connection) const {
    return IsAdmitted(connection) && !m_Entries[connection].alias.empty();
}

int Registry::FindConnectionByAlias(std::string_view alias) const {
    for (int i = 0; i < corvane::MAX_CONNECTIONS; ++i) {
        const Entry& entry = m_Entries[i];
        // Compares the alias itself, not its reading, so a mere look-alike is not found.
        if (entry.admitted && corvane::AliasesEqualIgnoringCase(alias, entry.alias)) {
            return i;
        }
    }
    return -1;
}

std::string Registry::AvailablePlayers(const ConnectionSet& playing) const {
    std::string list;
    for (int i = 0; i < corvane::MAX_CONNECTIONS; ++i) {
        const Entry& entry = m_Entries[i];
        if (entry.admitted && !playing.test(static_cast<std::size_t>(i)) && !entry.alias.empty()) {
            list += entry.alias;
            list += ',';
        }
    }
    if (!list.empty()) {
        // Drops the last comma, turning "Ann,Bob," into "Ann,Bob"; pop_back on an empty string is
        // undefined, hence the test.
        list.pop_back();
    }
    return list;
}

} // namespace server
