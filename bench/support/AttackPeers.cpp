#include "AttackPeers.h"

#include "GameMessage.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <cctype>
#include <chrono>
#include <string>
#include <vector>

namespace bench {

namespace {

using std::chrono::milliseconds;

constexpr int PUMPING_PEERS = 6;
constexpr milliseconds REGISTER_PERIOD{100};
// The churning host waits this long between two rounds.
constexpr milliseconds CHURN_PAUSE{20};

std::string InCase(std::string alias, bool upper) {
    for (char& c : alias) {
        c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                    : std::tolower(static_cast<unsigned char>(c)));
    }
    return alias;
}

// Reads and drops whatever the server sent, so the peer's buffers never
// hold the server back.
void Drain(platform::Socket& socket) {
    std::array<uint8_t, 4096> buffer{};
    while (socket.Receive(buffer) > 0) {
    }
}

} // namespace

AttackPeers::AttackPeers(Kind kind, const platform::SocketAddress& server) : m_server(server) {
    m_thread = std::thread([this, kind] {
        if (kind == Kind::ListPump) {
            PumpLists();
        } else {
            ChurnConnections();
        }
    });
}

AttackPeers::~AttackPeers() {
    m_stop = true;
    m_thread.join();
}

bool AttackPeers::Register(platform::Socket& socket, const std::string& alias) {
    corvane::GameMessage message{};
    message.messageType = corvane::REGISTER_ALIAS;
    message.alias = alias;
    const corvane::GameMessageBytes bytes = corvane::EncodeGameMessage(message);
    if (socket.Send(bytes) != static_cast<ssize_t>(bytes.size())) {
        return false;
    }
    ++m_registrations;
    return true;
}

void AttackPeers::PumpLists() {
    std::vector<platform::Socket> peers;
    for (int i = 0; i < PUMPING_PEERS; ++i) {
        platform::Socket socket = platform::Socket::Create(platform::Socket::Kind::Tcp);
        if (socket.Connect(m_server, milliseconds(2000)) == 0) {
            socket.SetNonBlocking(true);
            peers.push_back(std::move(socket));
        }
    }
    for (int round = 0; !m_stop; ++round) {
        // The peers take turns over the period, as independent hosts would.
        for (std::size_t i = 0; i < peers.size() && !m_stop; ++i) {
            Drain(peers[i]);
            Register(peers[i], InCase("pump" + std::to_string(i), round % 2 == 1));
            std::this_thread::sleep_for(REGISTER_PERIOD / PUMPING_PEERS);
        }
    }
}

void AttackPeers::ChurnConnections() {
    while (!m_stop) {
        platform::Socket socket = platform::Socket::Create(platform::Socket::Kind::Tcp);
        if (socket.Connect(m_server, milliseconds(2000)) == 0 && Register(socket, "churn")) {
            // Closed once the server has taken it and answered (with the
            // list), so each round is one accept, one registration and one
            // close, as fast as the server serves them; a connection closed
            // before it is accepted would only wait in the listening queue.
            const timeval wait{1, 0};
            ::setsockopt(socket.Handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            std::array<uint8_t, corvane::GAME_MESSAGE_SIZE> answer{};
            socket.Receive(answer);
        }
        socket.Close();
        std::this_thread::sleep_for(CHURN_PAUSE);
    }
}

} // namespace bench
