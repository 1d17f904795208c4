#pragma once

// Hostile peers on the server's TCP port, for the relay figure under
// attack. They run on a thread of their own until destroyed.
//
// - ListPump: six peers that each register again every 100 ms, alternating
//   the letter case of their alias, so every list the server sends differs.
// - ConnectionChurn: one host that connects, registers and closes in a loop.

#include "Socket.h"

#include <atomic>
#include <thread>

namespace bench {

class AttackPeers {
public:
    enum class Kind { ListPump, ConnectionChurn };

    AttackPeers(Kind kind, const platform::SocketAddress& server);
    ~AttackPeers();
    AttackPeers(const AttackPeers&) = delete;
    AttackPeers& operator=(const AttackPeers&) = delete;

    // Registrations sent so far.
    int Registrations() const { return m_registrations.load(); }

private:
    void PumpLists();
    void ChurnConnections();
    bool Register(platform::Socket& socket, const std::string& alias);

    platform::SocketAddress m_server;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_registrations{0};
    std::thread m_thread;
};

} // namespace bench
