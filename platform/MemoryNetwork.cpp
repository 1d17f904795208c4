/*
 * Sockets that exist in memory: listeners, datagram sockets and connections whose system calls are
 * answered from queues and flags, with errno values as results. Each connection is a MemoryPeer
 * owned by the network. It holds one byte queue per direction, and both the test's end and the
 * program's end work on it. Listeners and datagram sockets register a pointer to their state in
 * Bind and take it out when they go, so the network has to outlive the sockets it opened. Calls do
 * not wait: where a real socket would, they return EWOULDBLOCK or EINPROGRESS. An injected failure
 * is consumed by the call it hits.
 */
#include "MemoryNetwork.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace platform {

namespace {

// Zero and all ones read the same in either byte order, so these two addresses can be compared
// with the raw field without conversion.
constexpr uint32_t ANY_ADDRESS = 0;

// In network byte order, so good for comparing for equality but not for ordering or arithmetic.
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

// The error must not be 0, because a result of no bytes and no error from a receive means the end
// of the stream.
IoResult Failure(int error) {
    return {0, error};
}

} // namespace

// Lives inside its MemoryListener; the network holds a plain pointer to it from Bind until Close.
// The pending peers belong to the network and wait in the order they connected.
struct MemoryNetwork::ListenerState {
    SocketAddress address{};
    // A bound listener that does not listen yet already occupies its address, but FindListener
    // passes over it.
    bool listening = false;
    std::deque<MemoryPeer*> pending;
};

struct MemoryNetwork::DatagramState {
    // Zeroed at first, and a zero family is what tells Bind that the socket is still unbound.
    SocketAddress bound{};
    bool reuse = false;
    // Oldest first, and Deliver adds nothing beyond DATAGRAM_QUEUE_LIMIT.
    std::deque<Datagram> waiting;
};

// --- The server's end of a connection: the calls of the program's end that
// the peer's faults act on, for an accepted connection and for one that the
// program opened to a served address alike.

struct MemoryServerEnd {
    MemoryPeer& peer;
    bool closed = false;

    IoResult Receive(std::span<uint8_t> buffer) {
        // Counted before anything can fail, so the number is that of calls made, not of calls that
        // brought bytes.
        ++peer.m_receiveCalls;
        return closed ? Failure(EBADF) : peer.ServerReceive(buffer);
    }

    IoResult Send(std::span<const uint8_t> bytes) {
        ++peer.m_sendCalls;
        return closed ? Failure(EBADF) : peer.ServerSend(bytes);
    }

    int SetNonBlocking() {
        // An injected error leaves the flag as it was, so a test can see that the option did not
        // take effect. The error is used up, and the next call succeeds.
        if (const int error = peer.TakeInjected(peer.m_failNextSetNonBlocking)) {
            return error;
        }
        peer.m_nonBlocking = true;
        return 0;
    }

    int SetKeepAlive(const KeepAlive& keepAlive) {
        if (const int error = peer.TakeInjected(peer.m_failNextSetKeepAlive)) {
            return error;
        }
        peer.m_keepAlive = keepAlive;
        return 0;
    }

    int ShutdownBoth() {
        if (closed) {
            return EBADF;
        }
        // Only a flag is set. Unread bytes stay in the queue, because ServerClose still looks at
        // them to decide what the client gets to see.
        peer.m_serverShutDown = true;
        return 0;
    }

    int Close() {
        if (closed) {
            return EBADF;
        }
        // Makes a second Close return EBADF instead of running ServerClose again.
        closed = true;
        peer.ServerClose();
        return 0;
    }
};

class MemoryConnection final : public Connection {
public:
    explicit MemoryConnection(MemoryPeer& peer) : m_end{peer} {}
    // Dropping the object without Close must look the same to the peer as closing it.
    ~MemoryConnection() override {
        if (!m_end.closed) {
            m_end.Close();
        }
    }

    IoResult Receive(std::span<uint8_t> buffer) override { return m_end.Receive(buffer); }
    IoResult Send(std::span<const uint8_t> bytes) override { return m_end.Send(bytes); }
    int SetNonBlocking() override { return m_end.SetNonBlocking(); }
    int SetKeepAlive(const KeepAlive& keepAlive) override { return m_end.SetKeepAlive(keepAlive); }
    int ShutdownBoth() override { return m_end.ShutdownBoth(); }
    int Close() override { return m_end.Close(); }

private:
    MemoryServerEnd m_end;
};

// --- The test's end of a connection.

void MemoryPeer::Send(std::span<const uint8_t> bytes) {
    // Bytes sent once either end has finished vanish without an error. A held flow does not stop
    // them: they are queued, and ServerReceive keeps them back until the release.
    if (m_peerClosed || m_peerReset || m_serverClosed || m_serverShutDown) {
        return;
    }
    m_toServer.insert(m_toServer.end(), bytes.begin(), bytes.end());
}

std::vector<uint8_t> MemoryPeer::Take() {
    // Hands over the bytes and leaves the queue empty, so each byte is returned once.
    return std::exchange(m_fromServer, {});
}

void MemoryPeer::Close() {
    // The queue is left alone: the server still reads what was sent before the close, and only
    // then the end of the stream.
    m_peerClosed = true;
}

void MemoryPeer::Reset() {
    if (m_peerReset) {
        return;
    }
    m_peerReset = true;
    // Unlike Close, a reset discards what the server has not read. The server then gets ECONNRESET
    // from its next receive or send, unless an injected error comes first; after that, receives
    // give the end of the stream and sends give EPIPE.
    m_toServer.clear();
    if (!m_serverClosed) {
        m_pendingError = ECONNRESET;
    }
}

// One direction fills the first place and leaves the second null, so callers test each pointer
// before using it.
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
            // At least one byte, since with 0 ServerReceive would return no bytes and no error
            // while data is queued, which reads as the end of the stream.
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

// Returns the error and resets it to 0, which stands for nothing injected. Each injection
// therefore hits one call.
int MemoryPeer::TakeInjected(int& injected) {
    return std::exchange(injected, 0);
}

// Overwrites the caller's error even when nothing is pending, so callers ask only once they know
// they have no error of their own.
bool MemoryPeer::TakePendingError(int& error) {
    error = std::exchange(m_pendingError, 0);
    return error != 0;
}

// The order of the checks decides what the program sees: an injected error first, then a pending
// reset, then the end after a shutdown or reset, then a hold, and only then data.
IoResult MemoryPeer::ServerReceive(std::span<uint8_t> buffer) {
    int error = TakeInjected(m_failNextReceive);
    if (error != 0 || TakePendingError(error)) {
        return Failure(error);
    }
    if (m_serverShutDown || m_peerReset || buffer.empty()) {
        return {0, 0};
    }
    // Checked ahead of the data and of the peer's close, so a hold delays the end of the stream as
    // well as the bytes.
    if (m_toServerFlow.held) {
        return Failure(EWOULDBLOCK);
    }
    if (!m_toServer.empty()) {
        // The smallest of the three limits wins: 10 queued bytes read with an 8-byte buffer at 3
        // bytes per call arrive as 3, 3, 3 and 1.
        const std::size_t n =
            std::min({buffer.size(), m_toServer.size(), m_toServerFlow.bytesPerCall});
        std::copy_n(m_toServer.begin(), n, buffer.begin());
        m_toServer.erase(m_toServer.begin(), m_toServer.begin() + static_cast<std::ptrdiff_t>(n));
        return {n, 0};
    }
    // Reached only with the queue empty, so a close never cuts off bytes sent before it.
    return m_peerClosed ? IoResult{0, 0} : Failure(EWOULDBLOCK);
}

void MemoryPeer::ServerClose() {
    m_serverClosed = true;
    // As over TCP: a socket closed with bytes unread answers with a reset.
    // After a shutdown the client has read the end of the stream already,
    // and the reset only fails its sends.
    if (m_clientEnd && !m_clientClosed && !m_toServer.empty()) {
        if (m_serverShutDown) {
            m_clientSendError = EPIPE;
        } else {
            ResetClient();
        }
    }
    // Has to come after the check above, which needs to know whether anything was left unread.
    m_toServer.clear();
}

bool MemoryPeer::IsConnecting() const {
    return m_outgoing && m_connectOutcome == EINPROGRESS;
}

void MemoryPeer::CompleteConnect() {
    // No error is the decision for success, so both outcomes take the same path and are ignored
    // alike once the connect is over.
    FailConnect(0);
}

void MemoryPeer::FailConnect(int error) {
    if (IsConnecting()) {
        // Only noted here; the program learns of it from its next PollConnect. Until then a later
        // decision replaces an earlier one, so a test can still fail a connect that was due to
        // succeed.
        m_connectDecision = error;
    }
}

void MemoryPeer::ResetClient() {
    // The client is told of a reset once. A second reset, before or after that report, adds
    // nothing.
    if (!m_clientResetSeen && m_clientPendingError == 0) {
        m_clientPendingError = ECONNRESET;
    }
}

IoResult MemoryPeer::ClientReceive(std::span<uint8_t> buffer) {
    if (m_clientClosed) {
        return Failure(EBADF);
    }
    // What arrived before a reset is read first, as the system does.
    if (!m_fromServer.empty() && !buffer.empty() && !m_clientShutDown) {
        // Neither Hold nor Dribble applies to the client's reads; those limits act on the server's
        // calls.
        const std::size_t n = std::min(buffer.size(), m_fromServer.size());
        std::copy_n(m_fromServer.begin(), n, buffer.begin());
        m_fromServer.erase(m_fromServer.begin(),
                           m_fromServer.begin() + static_cast<std::ptrdiff_t>(n));
        return {n, 0};
    }
    if (m_clientPendingError != 0) {
        // Remembers that the error was delivered: from here on receives return the end of the
        // stream and sends return EPIPE.
        m_clientResetSeen = true;
        return Failure(std::exchange(m_clientPendingError, 0));
    }
    // Bytes the server sent before it shut down or closed have been read by now, as the queue is
    // looked at first. After the client's own shutdown that queue is skipped, and the end shows at
    // once.
    if (m_serverShutDown || m_serverClosed || m_clientResetSeen || m_clientShutDown ||
        buffer.empty()) {
        return {0, 0};
    }
    return Failure(EWOULDBLOCK);
}

IoResult MemoryPeer::ClientSend(std::span<const uint8_t> bytes) {
    if (m_clientClosed) {
        return Failure(EBADF);
    }
    if (m_clientPendingError != 0) {
        m_clientResetSeen = true;
        return Failure(std::exchange(m_clientPendingError, 0));
    }
    if (m_clientResetSeen || m_clientShutDown || m_clientSendError != 0) {
        return Failure(EPIPE);
    }
    if (m_serverClosed || m_serverShutDown) {
        // The first send to an end that has gone is taken, and answered with
        // a reset that fails the sends after it; the end of the stream came
        // before it, so receives go on reading that.
        m_clientSendError = EPIPE;
        return {bytes.size(), 0};
    }
    // Takes the whole span whatever the flow settings are; ServerReceive applies them when the
    // bytes are read.
    m_toServer.insert(m_toServer.end(), bytes.begin(), bytes.end());
    return {bytes.size(), 0};
}

void MemoryPeer::ClientClose() {
    m_clientClosed = true;
    // The server's calls look at this flag, so an accepted connection sees the program's client
    // leave just as it sees a test peer close.
    m_peerClosed = true;
}

void MemoryPeer::ClientShutdown() {
    m_clientShutDown = true;
    m_peerClosed = true;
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
        // Reported as fully sent, though none of the bytes reach the peer's queue.
        return {bytes.size(), 0};
    }
    if (m_fromServerFlow.held) {
        return Failure(EWOULDBLOCK);
    }
    // The send may be partial: 10 bytes at 4 per call return 4, and the caller has to offer the
    // other 6 again.
    const std::size_t n = std::min(bytes.size(), m_fromServerFlow.bytesPerCall);
    m_fromServer.insert(m_fromServer.end(), bytes.begin(),
                        bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return {n, 0};
}

// --- The listening socket.

class MemoryListener final : public Listener {
public:
    explicit MemoryListener(MemoryNetwork& network) : m_network(network) {}
    // Takes the state out of the network's list before it is destroyed. After an explicit Close
    // this returns EBADF and changes nothing.
    ~MemoryListener() override { Close(); }

    // There is no mode to store, since Accept returns EWOULDBLOCK rather than waiting in any case.
    int SetNonBlocking() override {
        return m_network.TakeFailure(MemoryNetwork::Call::ListenerSetNonBlocking);
    }

    int SetReuseAddress() override {
        return m_network.TakeFailure(MemoryNetwork::Call::ListenerSetReuseAddress);
    }

    int Bind(const SocketAddress& address) override {
        // Comes before any change, so after an injected failure the socket is still unbound and
        // can be bound again.
        if (const int error = m_network.TakeFailure(MemoryNetwork::Call::ListenerBind)) {
            return error;
        }
        if (m_closed || m_bound) {
            return m_closed ? EBADF : EINVAL;
        }
        SocketAddress wanted = address;
        if (wanted.sin_port == 0) {
            // Port 0 asks for a free one. The address part is kept, and LocalAddress then reports
            // the chosen port.
            wanted = MakeSocketAddress(AddressOctets(address), m_network.NextFreePort());
        } else if (m_network.IsAddressTaken(wanted)) {
            return EADDRINUSE;
        }
        m_state.address = wanted;
        m_bound = true;
        // Points into this object, which must stay where it is until Close removes the entry.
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
        // A failure injected here leaves the waiting connection in the queue for the next Accept.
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
        // The connection refers to the peer but does not own it; destroying it closes the server's
        // end and leaves the peer for the test to look at.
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
            // Tells the test that its peer was never accepted. A client end belonging to the
            // program had its connect decided as a success already, so it learns of the loss
            // through a reset instead.
            peer->m_refused = true;
            if (peer->m_clientEnd) {
                peer->ResetClient();
            }
        }
        m_state.pending.clear();
        m_state.listening = false;
        auto& listeners = m_network.m_listeners;
        // A listener that was never bound is not in the list, and nothing is erased.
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
    ~MemoryDatagramSocket() override {
        auto& sockets = m_network.m_datagramSockets;
        // Deliver walks this list and writes into the queues, so the state must leave it before it
        // is destroyed.
        sockets.erase(std::remove(sockets.begin(), sockets.end(), &m_state), sockets.end());
    }

    int SetNonBlocking() override {
        return m_network.TakeFailure(MemoryNetwork::Call::DatagramSetNonBlocking);
    }

    int SetReuseAddress() override {
        if (const int error = m_network.TakeFailure(MemoryNetwork::Call::DatagramSetReuseAddress)) {
            return error;
        }
        // Sharing a port takes this flag on both sockets: the second Bind compares its own flag
        // with that of the socket already there.
        m_state.reuse = true;
        return 0;
    }

    DatagramResult ReceiveFrom(std::span<uint8_t> buffer) override {
        DatagramResult result;
        result.error = m_network.TakeFailure(MemoryNetwork::Call::ReceiveDatagram);
        if (result.error != 0) {
            return result;
        }
        if (m_state.waiting.empty()) {
            result.error = EWOULDBLOCK;
            return result;
        }
        const MemoryNetwork::Datagram datagram = std::move(m_state.waiting.front());
        // Taken off before its size is checked, so a datagram too long for the buffer is gone
        // after EMSGSIZE. Nothing of it is copied, but the sender is still reported.
        m_state.waiting.pop_front();
        result.from = datagram.from;
        if (datagram.bytes.size() > buffer.size()) {
            result.error = EMSGSIZE;
            return result;
        }
        std::copy(datagram.bytes.begin(), datagram.bytes.end(), buffer.begin());
        result.count = datagram.bytes.size();
        return result;
    }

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
        if (m_state.bound.sin_family != 0) {
            return EINVAL;
        }
        // Port 0 skips the check, because NextFreePort looks for a port that is not taken.
        if (address.sin_port != 0 && m_network.IsDatagramPortTaken(address, m_state.reuse)) {
            return EADDRINUSE;
        }
        m_state.bound = address.sin_port != 0
                            ? address
                            : MakeSocketAddress(AddressOctets(address), m_network.NextFreePort());
        // From here on datagrams can reach the socket; an unbound one is not in the list and hears
        // nothing.
        m_network.m_datagramSockets.push_back(&m_state);
        return 0;
    }

    IoResult SendTo(std::span<const uint8_t> bytes, const SocketAddress& to) override {
        if (const int error = m_network.TakeFailure(MemoryNetwork::Call::SendDatagram)) {
            return Failure(error);
        }
        if (IsBroadcast(to) && !m_broadcast) {
            return Failure(EACCES); // as the system refuses a broadcast not asked for
        }
        // Recorded whether or not a socket hears it. The result is the full size either way, as a
        // datagram's sender is not told of its loss.
        m_network.m_datagrams.push_back({m_state.bound, to, {bytes.begin(), bytes.end()}});
        m_network.Deliver(to, bytes, m_state.bound);
        return {bytes.size(), 0};
    }

private:
    MemoryNetwork& m_network;
    MemoryNetwork::DatagramState m_state;
    bool m_broadcast = false;
};

// --- A connection the program opens.

class MemoryOutgoingConnection final : public OutgoingConnection {
public:
    explicit MemoryOutgoingConnection(MemoryNetwork& network) : m_network(network) {}
    ~MemoryOutgoingConnection() override {
        if (!m_closed) {
            Close();
        }
    }

    int StartConnect(const SocketAddress& address) override {
        if (const int error = m_network.TakeFailure(MemoryNetwork::Call::StartConnect)) {
            return error;
        }
        if (m_closed) {
            return EBADF;
        }
        // An object makes one connect in its life. Another attempt gets EALREADY while the first
        // is undecided and EISCONN afterwards, even if it failed.
        if (m_peer != nullptr) {
            return m_peer->IsConnecting() ? EALREADY : EISCONN;
        }
        m_peer = &m_network.BeginConnect(address);
        // If the test plays the far end, this object takes the server's role on the peer, so the
        // peer's injected faults and holds act on it. If a listener of the program answers, that
        // role goes to the accepted connection and this object uses the client's calls.
        if (!m_peer->m_clientEnd) {
            m_end.emplace(MemoryServerEnd{*m_peer});
            // Set directly, so that an injected SetNonBlocking failure stays in place for a call
            // the program makes itself.
            m_peer->m_nonBlocking = true;
            if (m_keepAlive) {
                m_peer->m_keepAlive = m_keepAlive;
            }
        }
        // Even a connect that is already decided starts like this; success or refusal shows only
        // through PollConnect.
        return EINPROGRESS;
    }

    int PollConnect() override {
        if (const int error = m_network.TakeFailure(MemoryNetwork::Call::PollConnect)) {
            return error;
        }
        if (m_closed) {
            return EBADF;
        }
        if (m_peer == nullptr) {
            return ENOTCONN;
        }
        MemoryPeer& peer = *m_peer;
        // The decision is applied once, and later polls repeat the outcome. A silent address has
        // no decision, so its polls return EINPROGRESS until the test completes or fails the
        // connect.
        if (peer.m_connectOutcome == EINPROGRESS && peer.m_connectDecision) {
            peer.m_connectOutcome = *std::exchange(peer.m_connectDecision, std::nullopt);
            if (peer.m_connectOutcome != 0) {
                peer.m_refused = true;
            } else if (!peer.m_clientEnd) {
                // With a client end, Accept sets this flag when the program's listener takes the
                // connection.
                peer.m_accepted = true;
            }
        }
        return peer.m_connectOutcome;
    }

    IoResult Receive(std::span<uint8_t> buffer) override {
        // A connect that was decided but not polled yet still counts as connecting, so the program
        // must see PollConnect return 0 before data can flow.
        if (!IsConnected()) {
            return Failure(IsConnecting() ? EWOULDBLOCK : ENOTCONN);
        }
        return m_end ? m_end->Receive(buffer) : m_peer->ClientReceive(buffer);
    }

    IoResult Send(std::span<const uint8_t> bytes) override {
        if (!IsConnected()) {
            return Failure(IsConnecting() ? EWOULDBLOCK : EPIPE);
        }
        return m_end ? m_end->Send(bytes) : m_peer->ClientSend(bytes);
    }

    // The socket is non-blocking from StartConnect on; before it, the
    // options wait for the connection.
    int SetNonBlocking() override { return m_end ? m_end->SetNonBlocking() : 0; }

    int SetKeepAlive(const KeepAlive& keepAlive) override {
        if (m_end) {
            return m_end->SetKeepAlive(keepAlive);
        }
        m_keepAlive = keepAlive;
        return 0;
    }

    int ShutdownBoth() override {
        if (m_closed) {
            return EBADF;
        }
        if (!IsConnected()) {
            return ENOTCONN;
        }
        if (m_end) {
            return m_end->ShutdownBoth();
        }
        m_peer->ClientShutdown();
        return 0;
    }

    int Close() override {
        if (m_closed) {
            return EBADF;
        }
        m_closed = true;
        if (m_peer == nullptr) {
            return 0;
        }
        // Asks the peer, because this object's own IsConnecting is false once m_closed is set.
        if (m_peer->IsConnecting()) {
            // Given up: the connect ends with the socket.
            m_peer->m_connectOutcome = ECONNABORTED;
            m_peer->m_connectDecision.reset();
        }
        if (m_end) {
            return m_end->Close();
        }
        m_peer->ClientClose();
        return 0;
    }

private:
    bool IsConnected() const {
        return !m_closed && m_peer != nullptr && m_peer->m_connectOutcome == 0;
    }
    bool IsConnecting() const { return !m_closed && m_peer != nullptr && m_peer->IsConnecting(); }

    MemoryNetwork& m_network;
    // Owned by the network, and null until StartConnect.
    MemoryPeer* m_peer = nullptr;
    // Set when the test serves the far end: the program's end of the peer.
    std::optional<MemoryServerEnd> m_end;
    // Options set before the connect, which StartConnect copies to the peer when the test serves
    // the far end.
    std::optional<KeepAlive> m_keepAlive;
    bool m_closed = false;
};

// --- The network.

MemoryNetwork::MemoryNetwork() = default;
MemoryNetwork::~MemoryNetwork() = default;

Opened<Listener> MemoryNetwork::OpenListener() {
    // An injected failure returns a null pointer with the error, so callers check before using the
    // socket.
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

Opened<OutgoingConnection> MemoryNetwork::OpenConnection() {
    if (const int error = TakeFailure(Call::OpenConnection)) {
        return {nullptr, error};
    }
    return {std::make_unique<MemoryOutgoingConnection>(*this), 0};
}

MemoryPeer& MemoryNetwork::NewPeer(const SocketAddress& address) {
    // Each peer is an object of its own on the heap, so references and pointers to it stay valid
    // when the vector grows.
    m_peers.push_back(std::unique_ptr<MemoryPeer>(new MemoryPeer(address)));
    return *m_peers.back();
}

MemoryPeer& MemoryNetwork::BeginConnect(const SocketAddress& to) {
    // Served addresses match exactly, with no wildcard, and take precedence over a listener of the
    // program at the same address.
    const auto served = std::find_if(m_served.begin(), m_served.end(), [&](const Served& s) {
        return RawAddress(s.address) == RawAddress(to) && s.address.sin_port == to.sin_port;
    });
    ListenerState* listener = served == m_served.end() ? FindListener(to) : nullptr;
    // The peer carries the address of the far end as the program sees it: the one connected to,
    // or, for the program's own listener, a loopback client address with a fresh port, which
    // Accept reports.
    MemoryPeer& peer =
        NewPeer(listener != nullptr ? MakeSocketAddress({127, 0, 0, 1}, NextFreePort()) : to);
    peer.m_outgoing = true;
    if (served != m_served.end()) {
        switch (served->mode) {
        case ServeMode::Accept:
            peer.m_connectDecision = 0;
            break;
        case ServeMode::Refuse:
            peer.m_connectDecision = ECONNREFUSED;
            break;
        case ServeMode::Silent:
            break;
        }
    } else if (listener != nullptr) {
        // Both ends are the program's: the connection waits to be accepted,
        // and is complete for the client at once, as the system completes it
        // before any accept.
        peer.m_clientEnd = true;
        peer.m_connectDecision = 0;
        // Queued before the client polls, so the listener can accept the connection before the
        // client knows that it is connected.
        listener->pending.push_back(&peer);
    } else {
        peer.m_connectDecision = ECONNREFUSED;
    }
    // Refused and silent attempts are recorded too, so ConnectAttempts counts tries and not
    // successes.
    m_attempts.push_back({to, &peer});
    return peer;
}

void MemoryNetwork::Serve(const SocketAddress& address, ServeMode mode) {
    for (Served& served : m_served) {
        if (RawAddress(served.address) == RawAddress(address) &&
            served.address.sin_port == address.sin_port) {
            // Affects connects begun from now on; those under way keep the decision they were
            // given.
            served.mode = mode;
            return;
        }
    }
    m_served.push_back({address, mode});
}

// Oldest attempt first, matched by the exact address the program asked for.
std::vector<MemoryPeer*> MemoryNetwork::ConnectionsTo(const SocketAddress& address) const {
    std::vector<MemoryPeer*> peers;
    for (const Attempt& attempt : m_attempts) {
        if (RawAddress(attempt.to) == RawAddress(address) &&
            attempt.to.sin_port == address.sin_port) {
            peers.push_back(attempt.peer);
        }
    }
    return peers;
}

std::size_t MemoryNetwork::ConnectAttempts(const SocketAddress& address) const {
    return ConnectionsTo(address).size();
}

std::size_t MemoryNetwork::Deliver(const SocketAddress& to, std::span<const uint8_t> bytes,
                                   const SocketAddress& from) {
    std::size_t reached = 0;
    for (DatagramState* socket : m_datagramSockets) {
        const bool hears = socket->bound.sin_port == to.sin_port &&
                           (RawAddress(socket->bound) == ANY_ADDRESS || IsBroadcast(to) ||
                            RawAddress(socket->bound) == RawAddress(to));
        // A full queue loses the datagram for that socket alone; the others still get it, and the
        // count returned leaves the full one out.
        if (hears && socket->waiting.size() < DATAGRAM_QUEUE_LIMIT) {
            socket->waiting.push_back({from, to, {bytes.begin(), bytes.end()}});
            ++reached;
        }
    }
    return reached;
}

MemoryPeer& MemoryNetwork::Connect(const SocketAddress& server, const SocketAddress& from) {
    MemoryPeer& peer = NewPeer(from);
    ListenerState* listener = FindListener(server);
    if (listener == nullptr) {
        // The peer is returned all the same, so the test checks for a refusal on it instead of
        // handling a missing connection.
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
    // One place per kind of call: a second failure set before the first is taken replaces it, and
    // 0 withdraws it.
    m_failures[static_cast<std::size_t>(call)] = error;
}

int MemoryNetwork::TakeFailure(Call call) {
    return std::exchange(m_failures[static_cast<std::size_t>(call)], 0);
}

MemoryNetwork::ListenerState* MemoryNetwork::FindListener(const SocketAddress& address) const {
    // In the order the listeners were bound. The pointer returned leads into a MemoryListener and
    // is valid only until that one is closed.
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
    // Zero means either that nobody listens there or that nothing waits; IsListening tells the two
    // apart.
    return listener == nullptr ? 0 : listener->pending.size();
}

bool MemoryNetwork::IsAddressTaken(const SocketAddress& address) const {
    // Listening does not matter here: a socket that is merely bound holds its address too.
    return std::any_of(m_listeners.begin(), m_listeners.end(), [&](const ListenerState* listener) {
        return Overlaps(listener->address, address);
    });
}

bool MemoryNetwork::IsDatagramPortTaken(const SocketAddress& address, bool reuse) const {
    return std::any_of(m_datagramSockets.begin(), m_datagramSockets.end(),
                       [&](const DatagramState* socket) {
                           // An overlap is allowed only if both sockets asked for reuse. One that
                           // did not ask keeps the port to itself.
                           return Overlaps(socket->bound, address) && !(reuse && socket->reuse);
                       });
}

uint16_t MemoryNetwork::NextFreePort() {
    // The wildcard address overlaps any address on the port, so a port is chosen only if it is
    // free on all of them, for listeners and datagram sockets alike. Passing false makes sockets
    // with reuse count as taken too.
    while (m_nextEphemeralPort == 0 ||
           IsAddressTaken(MakeSocketAddress({0, 0, 0, 0}, m_nextEphemeralPort)) ||
           IsDatagramPortTaken(MakeSocketAddress({0, 0, 0, 0}, m_nextEphemeralPort), false)) {
        // After 65535 the 16-bit counter wraps to 0, and the next turn of the loop sets it to
        // 32768, so 0 is never handed out.
        m_nextEphemeralPort = m_nextEphemeralPort == 0 ? 32768 : m_nextEphemeralPort + 1;
    }
    // Moves on even if the caller does not bind the port, so two clients created in a row get
    // different ones.
    return m_nextEphemeralPort++;
}

std::size_t MemoryNetwork::SendCalls() const {
    std::size_t calls = 0;
    // Asks the peers rather than the connections, so sends made through connections already
    // destroyed still count.
    for (const auto& peer : m_peers) {
        calls += peer->SendCalls();
    }
    return calls;
}

} // namespace platform
