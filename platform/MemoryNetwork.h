#pragma once

// A network that lives in memory, for tests and fuzzing, and for a game
// against the computer, whose server and players run in one process: the
// code on it listens, accepts, connects, receives, sends, broadcasts and
// hears broadcasts through the Network interface as usual. Nothing waits: a call
// that a real socket would block on fails with EWOULDBLOCK. There are no
// threads and no clocks, so a run is the same every time.
//
// Each connection has a MemoryPeer, the test's handle on it. The "server"
// in its names is the end that the code under test holds:
//  - the test connects to a listener of the program (Connect): the peer is
//    the client, the program's accepted Connection the server;
//  - the program connects to an address the test serves (Serve): the peer is
//    the server the test plays, the program's OutgoingConnection the
//    "server" end of these names;
//  - the program connects to a listener of this same network: both ends are
//    the program's, the accepted Connection the "server" end, and the two
//    talk to each other, so a server and its clients run in one process.
//
// The test can make any connection misbehave: hold it (the server's sends
// would block, its receives find nothing), dribble it (a few bytes per call),
// fail its next send or receive with a chosen errno, close it in order or
// reset it. Any call of the listener, the datagram socket or a connect can be
// failed the same way, through the network.
//
// A connect never completes inside StartConnect, which answers EINPROGRESS;
// the first PollConnect after it gives the outcome, unless the address is
// served Silent, where the connect goes on until the test decides it.
//
// The network owns every peer and must outlive the sockets it hands out.

#include "Network.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace platform {

class MemoryNetwork;

// The test's end of one connection.
class MemoryPeer {
public:
    enum class Direction {
        ToServer,   // what the peer sends: the server's receives
        FromServer, // what the server sends: the server's sends
        Both,
    };
    static constexpr std::size_t UNLIMITED = std::numeric_limits<std::size_t>::max();

    MemoryPeer(const MemoryPeer&) = delete;
    MemoryPeer& operator=(const MemoryPeer&) = delete;

    // --- The peer's own side of the stream.

    // Queues bytes for the server's receives. Bytes sent after the peer closed
    // or reset, or after the server closed its end, are dropped.
    void Send(std::span<const uint8_t> bytes);
    // Everything the server sent that the peer has not taken yet, in order.
    std::vector<uint8_t> Take();
    std::size_t Unread() const { return m_fromServer.size(); }
    // An orderly close: the server's receives return 0 once it has read what
    // was sent before.
    void Close();
    // An abortive close: bytes not yet read by the server are dropped, and the
    // server's next call fails with ECONNRESET; after that its receives return
    // 0 and its sends fail with EPIPE.
    void Reset();

    // --- Faults, until released.

    // Held ToServer, the server's receives find nothing; held FromServer, its
    // sends would block.
    void Hold(Direction direction = Direction::Both);
    void Release(Direction direction = Direction::Both);
    // Each receive (ToServer) or send (FromServer) call of the server moves at
    // most bytesPerCall bytes (at least 1); UNLIMITED ends the dribble.
    void Dribble(Direction direction, std::size_t bytesPerCall);

    // --- Faults for one call.

    void FailNextReceive(int error);
    void FailNextSend(int error);
    void FailNextSetNonBlocking(int error);
    void FailNextSetKeepAlive(int error);

    // --- What the server did with this connection.

    // The peer's own address, which the server's accept reports; for a
    // connect to a served address, the address served.
    const SocketAddress& Address() const { return m_address; }
    // No listener took the connection: none listened at its address, or the
    // listener closed before accepting it; or a connect the program began
    // failed.
    bool IsRefused() const { return m_refused; }
    bool IsAccepted() const { return m_accepted; }
    bool IsNonBlocking() const { return m_nonBlocking; }
    const std::optional<KeepAlive>& KeepAliveSet() const { return m_keepAlive; }
    bool ServerShutDown() const { return m_serverShutDown; }
    bool ServerClosed() const { return m_serverClosed; }
    // Calls the server made, failed ones included.
    std::size_t SendCalls() const { return m_sendCalls; }
    std::size_t ReceiveCalls() const { return m_receiveCalls; }

    // --- A connect the program began (MemoryNetwork::ConnectionsTo).

    // Neither completed nor failed yet, nor given up by the program (it
    // closed the connection: ServerClosed).
    bool IsConnecting() const;
    // The program's next PollConnect reports the connect done (0) or failed
    // with error. Only a connect still going on can be decided.
    void CompleteConnect();
    void FailConnect(int error);

private:
    friend class MemoryNetwork;
    friend class MemoryConnection;
    friend class MemoryListener;
    friend class MemoryOutgoingConnection;
    friend struct MemoryServerEnd;

    struct Flow {
        bool held = false;
        std::size_t bytesPerCall = UNLIMITED;
    };

    explicit MemoryPeer(const SocketAddress& address) : m_address(address) {}

    // The server's calls, through its MemoryConnection.
    IoResult ServerReceive(std::span<uint8_t> buffer);
    IoResult ServerSend(std::span<const uint8_t> bytes);
    int TakeInjected(int& injected);
    bool TakePendingError(int& error);
    std::array<Flow*, 2> FlowsOf(Direction direction);
    void ServerClose();

    // The calls of the client end when the program holds both ends.
    IoResult ClientReceive(std::span<uint8_t> buffer);
    IoResult ClientSend(std::span<const uint8_t> bytes);
    void ClientClose();
    void ClientShutdown();
    // The server's end went with bytes of the client unread, or its listener
    // closed before taking the connection: the client is answered with a
    // reset.
    void ResetClient();

    SocketAddress m_address;
    std::deque<uint8_t> m_toServer;
    std::vector<uint8_t> m_fromServer;
    Flow m_toServerFlow;
    Flow m_fromServerFlow;
    int m_failNextReceive = 0;
    int m_failNextSend = 0;
    int m_failNextSetNonBlocking = 0;
    int m_failNextSetKeepAlive = 0;
    int m_pendingError = 0; // a reset not yet reported to the server
    bool m_peerClosed = false;
    bool m_peerReset = false;
    bool m_refused = false;
    bool m_accepted = false;
    bool m_nonBlocking = false;
    std::optional<KeepAlive> m_keepAlive;
    bool m_serverShutDown = false;
    bool m_serverClosed = false;
    std::size_t m_sendCalls = 0;
    std::size_t m_receiveCalls = 0;

    // A connect the program began: EINPROGRESS until decided, then 0 or the
    // error that ended it.
    bool m_outgoing = false;
    int m_connectOutcome = EINPROGRESS;
    std::optional<int> m_connectDecision; // taken by the next PollConnect
    // Both ends the program's: the client end's state.
    bool m_clientEnd = false;
    bool m_clientClosed = false;
    bool m_clientShutDown = false;
    bool m_clientResetSeen = false;
    int m_clientPendingError = 0; // fails the client's next call, whichever
    int m_clientSendError = 0;    // fails every send of the client
};

class MemoryNetwork final : public Network {
public:
    // The calls of the listener, the datagram socket and the program's own
    // connections that FailNext can fail.
    enum class Call {
        OpenListener,
        ListenerSetNonBlocking,
        ListenerSetReuseAddress,
        ListenerBind,
        Listen,
        Accept,
        OpenDatagramSocket,
        SetBroadcast,
        DatagramBind,
        SendDatagram,
        OpenConnection,
        StartConnect,
        PollConnect,
        DatagramSetNonBlocking,
        DatagramSetReuseAddress,
        ReceiveDatagram,
    };

    // How an address the test serves answers a connect.
    enum class ServeMode {
        Accept, // the connect succeeds
        Refuse, // it fails with ECONNREFUSED
        Silent, // it goes on until the test decides it: a dead address
    };

    // Datagrams waiting beyond this many at one socket are dropped, as a
    // socket's full receive buffer drops them.
    static constexpr std::size_t DATAGRAM_QUEUE_LIMIT = 256;

    struct Datagram {
        SocketAddress from; // the sending socket's bound address, zero if unbound
        SocketAddress to;
        std::vector<uint8_t> bytes;
    };

    MemoryNetwork();
    ~MemoryNetwork() override;
    MemoryNetwork(const MemoryNetwork&) = delete;
    MemoryNetwork& operator=(const MemoryNetwork&) = delete;

    Opened<Listener> OpenListener() override;
    Opened<DatagramSocket> OpenDatagramSocket() override;
    Opened<OutgoingConnection> OpenConnection() override;

    // A new connection from `from` to `server`. It waits in the accept queue
    // of the listener at that address, or is refused when none listens there.
    MemoryPeer& Connect(const SocketAddress& server, const SocketAddress& from);
    // The same from 127.0.0.1 and a port of its own.
    MemoryPeer& Connect(const SocketAddress& server);

    // The next call of that kind fails with error instead of doing its work.
    void FailNext(Call call, int error);

    bool IsListening(const SocketAddress& address) const;
    // Connections waiting to be accepted at the listener on that address.
    std::size_t PendingAccepts(const SocketAddress& address) const;

    // From now on, a connect the program begins to exactly this address and
    // port is answered as mode says, and the test holds its far end. A connect
    // to an address nobody serves and no listener of this network listens on
    // is refused. A served address goes before a listener on it.
    void Serve(const SocketAddress& address, ServeMode mode);
    // Every connection the program began to that address, served or to a
    // listener, refused ones included, oldest first.
    std::vector<MemoryPeer*> ConnectionsTo(const SocketAddress& address) const;
    // Every connect the program began to that address, whatever came of it.
    std::size_t ConnectAttempts(const SocketAddress& address) const;

    // Every datagram sent so far, oldest first.
    const std::vector<Datagram>& Datagrams() const { return m_datagrams; }
    void ClearDatagrams() { m_datagrams.clear(); }

    // A datagram from `from` arrives for every datagram socket bound to the
    // port of `to` and to its address, to the wildcard address, or to any
    // address when `to` is the broadcast address. A datagram that a socket
    // of this network sends arrives the same way. Returns how many sockets
    // it reached.
    std::size_t Deliver(const SocketAddress& to, std::span<const uint8_t> bytes,
                        const SocketAddress& from);

    // Send calls on all connections, failed ones included.
    std::size_t SendCalls() const;

private:
    friend class MemoryListener;
    friend class MemoryDatagramSocket;
    friend class MemoryOutgoingConnection;
    friend class MemoryPeer;

    struct ListenerState;
    struct DatagramState;
    struct Served {
        SocketAddress address;
        ServeMode mode;
    };
    struct Attempt {
        SocketAddress to;
        MemoryPeer* peer;
    };

    int TakeFailure(Call call);
    ListenerState* FindListener(const SocketAddress& address) const;
    bool IsAddressTaken(const SocketAddress& address) const;
    bool IsDatagramPortTaken(const SocketAddress& address, bool reuse) const;
    uint16_t NextFreePort();
    MemoryPeer& NewPeer(const SocketAddress& address);
    // The peer of a connect the program begins to `to`.
    MemoryPeer& BeginConnect(const SocketAddress& to);

    std::vector<std::unique_ptr<MemoryPeer>> m_peers;
    std::vector<ListenerState*> m_listeners;       // those bound, open or not yet listening
    std::vector<DatagramState*> m_datagramSockets; // those bound
    std::vector<Datagram> m_datagrams;
    std::vector<Served> m_served;
    std::vector<Attempt> m_attempts;
    std::array<int, static_cast<std::size_t>(Call::ReceiveDatagram) + 1> m_failures{};
    uint16_t m_nextEphemeralPort = 32768;
};

} // namespace platform
