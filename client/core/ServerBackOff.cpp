/*
 * Keeps one entry per failing server in a flat list that the public methods search through Find.
 * Failed adds or lengthens an entry and Succeeded drops it. Time comes from the caller, and an
 * entry whose wait has passed stays in the list, so the next failure still doubles its wait up to
 * the limit.
 */
#include "ServerBackOff.h"

#include <algorithm>

namespace client {

ServerBackOff::Clock::duration ServerBackOff::Failed(const ServerEndpoint& server,
                                                     Clock::time_point now) {
    auto entry = Find(server);
    if (entry == m_entries.end()) {
        // Making room before the push keeps the table within the limit; a forgotten server starts
        // again at m_first.
        if (m_entries.size() >= MOST_SERVERS) {
            m_entries.erase(
                std::min_element(m_entries.begin(), m_entries.end(),
                                 [](const Entry& a, const Entry& b) { return a.until < b.until; }));
        }
        m_entries.push_back({server, m_first, now + m_first});
        return m_first;
    }
    // With a first wait of 1 s and a limit of 5 s, failures in a row give 1, 2, 4, 5, 5.
    entry->wait = std::min(entry->wait * 2, m_longest);
    entry->until = now + entry->wait;
    return entry->wait;
}

void ServerBackOff::Succeeded(const ServerEndpoint& server) {
    if (auto entry = Find(server); entry != m_entries.end()) {
        m_entries.erase(entry);
    }
}

bool ServerBackOff::IsWaiting(const ServerEndpoint& server, Clock::time_point now) const {
    const auto entry = Find(server);
    // The end is exclusive: at until itself the server is free again.
    return entry != m_entries.end() && now < entry->until;
}

std::optional<ServerBackOff::Clock::time_point>
ServerBackOff::WaitsUntil(const ServerEndpoint& server) const {
    const auto entry = Find(server);
    return entry != m_entries.end() ? std::optional(entry->until) : std::nullopt;
}

std::vector<ServerBackOff::Entry>::iterator ServerBackOff::Find(const ServerEndpoint& server) {
    return std::find_if(m_entries.begin(), m_entries.end(),
                        [&](const Entry& entry) { return entry.server == server; });
}

std::vector<ServerBackOff::Entry>::const_iterator
ServerBackOff::Find(const ServerEndpoint& server) const {
    return std::find_if(m_entries.begin(), m_entries.end(),
                        [&](const Entry& entry) { return entry.server == server; });
}

} // namespace client
