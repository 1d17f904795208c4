#include "MemoryNetwork.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace platform {

namespace {

constexpr uint32_t ANY_ADDRESS = 0;

uint32_t RawAddress(const SocketAddress& address) {
    return address.sin_addr.s_addr;
}

bool IsBroadcast(const SocketAddress& address) {
    return RawAddress(address) == 0xFFFFFFFFu;
}

// A listener bound to the wildcard address takes connections to any address.
bool Overlaps(const SocketAddress& bound, const SocketAddress& wanted) {
    return bound.sin_port == wanted.sin_port &&
           (RawAddress(bound) == RawAddress(wanted) || RawAddress(bound) == ANY_ADDRESS ||
            RawAddress(wanted) == ANY_ADDRESS);
}

IoResult Failure(int error) {
    return {0, error};
}

} // namespace

struct MemoryNetwork::ListenerState {
    SocketAddress address{};
    bool listening = false;
    std::deque<MemoryPeer*> pending;
};

// --- The server's end of a connection.

class MemoryConnection final : public Connection {
public:
    explicit MemoryConnection(MemoryPeer& peer) : m_peer(peer) {}
    ~MemoryConnection() override {
        if (!m_closed) {
            Close();
        }
    }

    IoResult Receive(std::span<uint8_t> buffer) override {
        ++m_peer.m_receiveCalls;
        return m_closed ? Failure(EBADF) : m_peer.ServerReceive(buffer);
    }

    IoResult Send(std::span<const uint8_t> bytes) override {
        ++m_peer.m_sendCalls;
        return m_closed ? Failure(EBADF) : m_peer.ServerSend(bytes);
    }

    int SetNonBlocking() override {
        if (const int error = m_peer.TakeInjected(m_peer.m_failNextSetNonBlocking)) {
            return error;
        }
        m_peer.m_nonBlocking = true;
        return 0;
    }

    int SetKeepAlive(const KeepAlive& keepAlive) override {
        if (const int error = m_peer.TakeInjected(m_peer.m_failNextSetKeepAlive)) {
            return error;
        }
        m_peer.m_keepAlive = keepAlive;
        return 0;
    }

    int ShutdownBoth() override {
        if (m_closed) {
            return EBADF;
        }
        m_peer.m_serverShutDown = true;
        return 0;
    }

    int Close() override {
        if (m_closed) {
            return EBADF;
        }
        m_closed = true;
        m_peer.m_serverClosed = true;
        return 0;
    }

private:
    MemoryPeer& m_peer;
    bool m_closed = false;
};

// --- The test's end of a connection.

void MemoryPeer::Send(std::span<const uint8_t> bytes) {
    if (m_peerClosed || m_peerReset || m_serverClosed || m_serverShutDown) {
        return;
    }
    m_toServer.insert(m_toServer.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> MemoryPeer::Take() {
    return std::exchange(m_fromServer, {});
}

void MemoryPeer::Close() {
    m_peerClosed = true;
}

void MemoryPeer::Reset() {
    if (m_peerReset) {
        return;
    }
    m_peerReset = true;
    m_toServer.clear();
    if (!m_serverClosed) {
        m_pendingError = ECONNRESET;
    }
}

std::array<MemoryPeer::Flow*, 2> MemoryPeer::FlowsOf(Direction direction) {
    switch (direction) {
    case Direction::ToServer:
        return {&m_toServerFlow, nullptr};
    case Direction::FromServer:
        return {&m_fromServerFlow, nullptr};
    case Direction::Both:
        break;
    }
    return {&m_toServerFlow, &m_fromServerFlow};
}

void MemoryPeer::Hold(Direction direction) {
    for (Flow* flow : FlowsOf(direction)) {
        if (flow != nullptr) {
            flow->held = true;
        }
    }
}

void MemoryPeer::Release(Direction direction) {
    for (Flow* flow : FlowsOf(direction)) {
        if (flow != nullptr) {
            flow->held = false;
        }
    }
}

void MemoryPeer::Dribble(Direction direction, std::size_t bytesPerCall) {
    for (Flow* flow : FlowsOf(direction)) {
        if (flow != nullptr) {
            flow->bytesPerCall = std::max<std::size_t>(bytesPerCall, 1);
        }
    }
}

void MemoryPeer::FailNextReceive(int error) {
    m_failNextReceive = error;
}

void MemoryPeer::FailNextSend(int error) {
    m_failNextSend = error;
}

void MemoryPeer::FailNextSetNonBlocking(int error) {
    m_failNextSetNonBlocking = error;
}

void MemoryPeer::FailNextSetKeepAlive(int error) {
    m_failNextSetKeepAlive = error;
}

int MemoryPeer::TakeInjected(int& injected) {
    return std::exchange(injected, 0);
}

bool MemoryPeer::TakePendingError(int& error) {
    error = std::exchange(m_pendingError, 0);
    return error != 0;
}

IoResult MemoryPeer::ServerReceive(std::span<uint8_t> buffer) {
    int error = TakeInjected(m_failNextReceive);
    if (error != 0 || TakePendingError(error)) {
        return Failure(error);
    }
    if (m_serverShutDown || m_peerReset || buffer.empty()) {
        return {0, 0};
    }
    if (m_toServerFlow.held) {
        return Failure(EWOULDBLOCK);
    }
    if (!m_toServer.empty()) {
        const std::size_t n =
            std::min({buffer.size(), m_toServer.size(), m_toServerFlow.bytesPerCall});
        std::copy_n(m_toServer.begin(), n, buffer.begin());
        m_toServer.erase(m_toServer.begin(), m_toServer.begin() + static_cast<std::ptrdiff_t>(n));
        return {n, 0};
    }
    return m_peerClosed ? IoResult{0, 0} : Failure(EWOULDBLOCK);
}

IoResult MemoryPeer::ServerSend(std::span<const uint8_t> bytes) {
    int error = TakeInjected(m_failNextSend);
    if (error != 0 || TakePendingError(error)) {
        return Failure(error);
    }
    if (m_serverShutDown || m_peerReset) {
        return Failure(EPIPE);
    }
    if (m_peerClosed) {
        // As over TCP: the first send to a peer that has closed is taken, and
        // the peer answers it with a reset, which the next call reports.
        Reset();
        return {bytes.size(), 0};
    }
    if (m_fromServerFlow.held) {
        return Failure(EWOULDBLOCK);
    }
    const std::size_t n = std::min(bytes.size(), m_fromServerFlow.bytesPerCall);
    m_fromServer.insert(m_fromServer.end(), bytes.begin(),
                        bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return {n, 0};
}

// --- The listening socket.

class MemoryListener final : public Listener {
public:
    explicit MemoryListener(MemoryNetwork& network) : m_network(network) {}
    ~MemoryListener() override { Close(); }

    int SetNonBlocking() override {
        return m_network.TakeFailure(MemoryNetwork::Call::ListenerSetNonBlocking);
    }

    int SetReuseAddress() override {
        return m_network.TakeFailure(MemoryNetwork::Call::ListenerSetReuseAddress);
    }

    int Bind(const SocketAddress& address) override {
        if (const int error = m_network.TakeFailure(MemoryNetwork::Call::ListenerBind)) {
            return error;
        }
        if (m_closed || m_bound) {
            return m_closed ? EBADF : EINVAL;
        }
        SocketAddress wanted = address;
        if (wanted.sin_port == 0) {
            wanted = MakeSocketAddress(AddressOctets(address), m_network.NextFreePort());
        } else if (m_network.IsAddressTaken(wanted)) {
            return EADDRINUSE;
        }
        m_state.address = wanted;
        m_bound = true;
        m_network.m_listeners.push_back(&m_state);
        return 0;
    }

    int Listen() override {
        if (const int error = m_network.TakeFailure(MemoryNetwork::Call::Listen)) {
            return error;
        }
        if (m_closed) {
            return EBADF;
        }
        if (!m_bound) {
            // As the system does, an unbound socket listens on a port of its
            // own choosing.
            if (const int error = Bind(MakeSocketAddress({0, 0, 0, 0}, 0))) {
                return error;
            }
        }
        m_state.listening = true;
        return 0;
    }

    AcceptResult Accept() override {
        AcceptResult result;
        result.error = m_network.TakeFailure(MemoryNetwork::Call::Accept);
        if (result.error != 0) {
            return result;
        }
        if (m_closed || !m_state.listening) {
            result.error = m_closed ? EBADF : EINVAL;
            return result;
        }
        if (m_state.pending.empty()) {
            result.error = EWOULDBLOCK;
            return result;
        }
        MemoryPeer& peer = *m_state.pending.front();
        m_state.pending.pop_front();
        peer.m_accepted = true;
        result.peer = peer.Address();
        result.connection = std::make_unique<MemoryConnection>(peer);
        return result;
    }

    SocketAddress LocalAddress() const override { return m_state.address; }

    int Close() override {
        if (m_closed) {
            return EBADF;
        }
        m_closed = true;
        // Connections still waiting are dropped with the socket.
        for (MemoryPeer* peer : m_state.pending) {
            peer->m_refused = true;
        }
        m_state.pending.clear();
        m_state.listening = false;
        auto& listeners = m_network.m_listeners;
        listeners.erase(std::remove(listeners.begin(), listeners.end(), &m_state), listeners.end());
        return 0;
    }

private:
    MemoryNetwork& m_network;
    MemoryNetwork::ListenerState m_state;
    bool m_bound = false;
    bool m_closed = false;
};

// --- The broadcast socket.

class MemoryDatagramSocket final : public DatagramSocket {
public:
    explicit MemoryDatagramSocket(MemoryNetwork& network) : m_network(network) {}

    int SetBroadcast() override {
        if (const int error = m_network.TakeFailure(MemoryNetwork::Call::SetBroadcast)) {
            return error;
        }
        m_broadcast = true;
        return 0;
    }

    int Bind(const SocketAddress& address) override {
        if (const int error = m_network.TakeFailure(MemoryNetwork::Call::DatagramBind)) {
            return error;
        }
        if (m_bound.sin_family != 0) {
            return EINVAL;
        }
        m_bound = address.sin_port != 0
                      ? address
                      : MakeSocketAddress(AddressOctets(address), m_network.NextFreePort());
        return 0;
    }

    IoResult SendTo(std::span<const uint8_t> bytes, const SocketAddress& to) override {
        if (const int error = m_network.TakeFailure(MemoryNetwork::Call::SendDatagram)) {
            return Failure(error);
        }
        if (IsBroadcast(to) && !m_broadcast) {
            return Failure(EACCES); // as the system refuses a broadcast not asked for
        }
        m_network.m_datagrams.push_back({m_bound, to, {bytes.begin(), bytes.end()}});
        return {bytes.size(), 0};
    }

private:
    MemoryNetwork& m_network;
    SocketAddress m_bound{};
    bool m_broadcast = false;
};

// --- The network.

MemoryNetwork::MemoryNetwork() = default;
MemoryNetwork::~MemoryNetwork() = default;

Opened<Listener> MemoryNetwork::OpenListener() {
    if (const int error = TakeFailure(Call::OpenListener)) {
        return {nullptr, error};
    }
    return {std::make_unique<MemoryListener>(*this), 0};
}

Opened<DatagramSocket> MemoryNetwork::OpenDatagramSocket() {
    if (const int error = TakeFailure(Call::OpenDatagramSocket)) {
        return {nullptr, error};
    }
    return {std::make_unique<MemoryDatagramSocket>(*this), 0};
}

MemoryPeer& MemoryNetwork::Connect(const SocketAddress& server, const SocketAddress& from) {
    m_peers.push_back(std::unique_ptr<MemoryPeer>(new MemoryPeer(from)));
    MemoryPeer& peer = *m_peers.back();
    ListenerState* listener = FindListener(server);
    if (listener == nullptr) {
        peer.m_refused = true;
    } else {
        listener->pending.push_back(&peer);
    }
    return peer;
}

MemoryPeer& MemoryNetwork::Connect(const SocketAddress& server) {
    return Connect(server, MakeSocketAddress({127, 0, 0, 1}, NextFreePort()));
}

void MemoryNetwork::FailNext(Call call, int error) {
    m_failures[static_cast<std::size_t>(call)] = error;
}

int MemoryNetwork::TakeFailure(Call call) {
    return std::exchange(m_failures[static_cast<std::size_t>(call)], 0);
}

MemoryNetwork::ListenerState* MemoryNetwork::FindListener(const SocketAddress& address) const {
    for (ListenerState* listener : m_listeners) {
        if (listener->listening && Overlaps(listener->address, address)) {
            return listener;
        }
    }
    return nullptr;
}

bool MemoryNetwork::IsListening(const SocketAddress& address) const {
    return FindListener(address) != nullptr;
}

std::size_t MemoryNetwork::PendingAccepts(const SocketAddress& address) const {
    const ListenerState* listener = FindListener(address);
    return listener == nullptr ? 0 : listener->pending.size();
}

bool MemoryNetwork::IsAddressTaken(const SocketAddress& address) const {
    return std::any_of(m_listeners.begin(), m_listeners.end(), [&](const ListenerState* listener) {
        return Overlaps(listener->address, address);
    });
}

uint16_t MemoryNetwork::NextFreePort() {
    while (m_nextEphemeralPort == 0 ||
           IsAddressTaken(MakeSocketAddress({0, 0, 0, 0}, m_nextEphemeralPort))) {
        m_nextEphemeralPort = m_nextEphemeralPort == 0 ? 32768 : m_nextEphemeralPort + 1;
    }
    return m_nextEphemeralPort++;
}

std::size_t MemoryNetwork::SendCalls() const {
    std::size_t calls = 0;
    for (const auto& peer : m_peers) {
        calls += peer->SendCalls();
    }
    return calls;
}

} // namespace platform
