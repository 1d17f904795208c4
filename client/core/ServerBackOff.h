#pragma once

// The servers a client has failed to reach, and how long each is passed over:
// the first failure for a while, each further one for twice as long up to a
// limit, and a success forgets the server. A server whose advertisement names
// a dead or refusing address cannot hold the client that way, and one that
// stops answering is asked less and less often.

#include "ServerEndpoint.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace client {

class ServerBackOff {
public:
    using Clock = std::chrono::steady_clock;

    ServerBackOff(Clock::duration first, Clock::duration longest)
        : m_first(first), m_longest(longest) {}

    // Another failure of server at now; returns how long it is passed over.
    Clock::duration Failed(const ServerEndpoint& server, Clock::time_point now);
    void Succeeded(const ServerEndpoint& server);
    bool IsWaiting(const ServerEndpoint& server, Clock::time_point now) const;
    // When the server may be tried again; nothing when it is not held back.
    std::optional<Clock::time_point> WaitsUntil(const ServerEndpoint& server) const;

    // Beyond this many servers the one whose wait ends first is forgotten,
    // so a flood of invented addresses cannot grow the table without bound.
    static constexpr std::size_t MOST_SERVERS = 64;

private:
    struct Entry {
        ServerEndpoint server;
        Clock::duration wait;
        Clock::time_point until;
    };
    std::vector<Entry>::iterator Find(const ServerEndpoint& server);
    std::vector<Entry>::const_iterator Find(const ServerEndpoint& server) const;

    Clock::duration m_first;
    Clock::duration m_longest;
    std::vector<Entry> m_entries;
};

} // namespace client
