// What the server and the client rely on from a network, checked against
// both implementations: real sockets on loopback and the network in memory.
// A case that passes on one and fails on the other shows where the memory
// network would let a test believe something untrue.

#include "MemoryNetwork.h"
#include "NetworkIsolation.h"
#include "PosixNetwork.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// The test's end of a connection.
class TestPeer {
public:
    virtual ~TestPeer() = default;
    // Sends the bytes as one call that must take them all; a caller has no count to check and no
    // partial send to finish.
    virtual void Send(std::span<const uint8_t> bytes) = 0;
    // What has arrived from the server so far.
    virtual std::vector<uint8_t> Read() = 0;
    // Whether the server's end has ended the stream.
    virtual bool SeesEndOfStream() = 0;
    // Ends the stream in order: bytes sent before it still reach the server, which then reads
    // zero.
    virtual void Close() = 0;
    // Breaks the connection off, so the server's next receive and send fail as lost instead of
    // reading a zero.
    virtual void Reset() = 0;
    virtual SocketAddress Address() const = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // The reference points into the backend, so it is good only as long as the backend lives.
    virtual Network& Net() = 0;
    // The server address must already be listening. The returned peer is connected but not yet
    // accepted; that is left to the test.
    virtual std::unique_ptr<TestPeer> Connect(const SocketAddress& server) = 0;
};

// --- Real sockets: the peer is a client socket on loopback.

class PosixPeer final : public TestPeer {
public:
    explicit PosixPeer(const SocketAddress& server) {
        m_socket = Socket::Create(Socket::Kind::Tcp);
        // The system completes the handshake from the listener's queue, without an Accept, so one
        // thread can connect here first and accept afterwards.
        EXPECT_EQ(m_socket.Connect(server, 10s), 0) << "errno " << LastSocketError();
        // Read drains until a receive gives nothing. On a blocking socket that last receive would
        // wait for bytes that may never come.
        m_socket.SetNonBlocking(true);
    }

    void Send(std::span<const uint8_t> bytes) override {
        EXPECT_EQ(m_socket.Send(bytes), static_cast<ssize_t>(bytes.size()));
    }

    std::vector<uint8_t> Read() override {
        std::vector<uint8_t> bytes;
        uint8_t buffer[4096];
        ssize_t n;
        // Stops on zero, the end of the stream, and on a negative result, which includes having
        // nothing to read just now. Only the first of these is remembered.
        while ((n = m_socket.Receive(buffer)) > 0) {
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        // Once seen, the end stays seen, even if a later receive reports something else.
        m_endOfStream = m_endOfStream || n == 0;
        return bytes;
    }

    bool SeesEndOfStream() override {
        // The end of the stream shows only behind the bytes before it, so this drains the socket
        // and drops what it reads. Call Read first where the content matters.
        Read();
        return m_endOfStream;
    }

    void Close() override { m_socket.Close(); }

    void Reset() override {
        // Closing with a zero linger time sends a reset instead of the end of
        // the stream.
        const linger abort{1, 0};
        ::setsockopt(m_socket.Handle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        m_socket.Close();
    }

    SocketAddress Address() const override {
        // The peer never binds, so the system picked this address and port while connecting; they
        // are what the server should see as the connection's origin.
        SocketAddress address{};
        m_socket.LocalAddress(address);
        return address;
    }

private:
    Socket m_socket;
    bool m_endOfStream = false;
};

class PosixBackend final : public Backend {
public:
    Network& Net() override { return m_network; }
    std::unique_ptr<TestPeer> Connect(const SocketAddress& server) override {
        return std::make_unique<PosixPeer>(server);
    }

private:
    PosixNetwork m_network;
};

// --- The network in memory: the peer is a MemoryPeer.

class MemoryTestPeer final : public TestPeer {
public:
    explicit MemoryTestPeer(MemoryPeer& peer) : m_peer(peer) {}
    void Send(std::span<const uint8_t> bytes) override { m_peer.Send(bytes); }
    std::vector<uint8_t> Read() override { return m_peer.Take(); }
    // Either state counts, since a client on a real socket reads the end of the stream after a
    // shutdown as well as after a plain close.
    bool SeesEndOfStream() override { return m_peer.ServerShutDown() || m_peer.ServerClosed(); }
    void Close() override { m_peer.Close(); }
    void Reset() override { m_peer.Reset(); }
    SocketAddress Address() const override { return m_peer.Address(); }

private:
    // Not owned: it refers to what MemoryNetwork::Connect returned, so this peer must not be used
    // after the backend is gone.
    MemoryPeer& m_peer;
};

class MemoryBackend final : public Backend {
public:
    Network& Net() override { return m_network; }
    std::unique_ptr<TestPeer> Connect(const SocketAddress& server) override {
        return std::make_unique<MemoryTestPeer>(m_network.Connect(server));
    }

private:
    MemoryNetwork m_network;
};

// The test parameter that NetworkFixture::SetUp turns into a backend.
enum class Kind { Posix, Memory };

// The result becomes part of test names, so it must stay unique for each kind and hold only
// letters, digits and underscores.
std::string NameOf(Kind kind) {
    return kind == Kind::Posix ? "Posix" : "Memory";
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Kind;
// without it a parameter prints as a bare value.
void PrintTo(Kind kind, std::ostream* out) {
    *out << NameOf(kind);
}

struct Ending;
void PrintTo(const Ending& ending, std::ostream* out);

// UntilItActs also passes the 0 of a call that succeeded, and relies on that not counting as
// would-block.
bool WouldBlock(int error) {
    return ClassifySocketError(error) == SocketErrorKind::WouldBlock;
}

// Compares the kind and not one number, because a lost connection can show as ECONNRESET on a
// receive and as EPIPE on a send.
bool IsLost(int error) {
    return ClassifySocketError(error) == SocketErrorKind::ConnectionLost;
}

// Loopback delivers in the background: repeat a call that would block until
// it does something, as long as a loaded machine could possibly take. In
// memory the first call already answers.
template <typename Call> auto UntilItActs(Call call) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    auto result = call();
    // When time runs out the last would-block result is returned as it is, so the caller's own
    // expectation fails and shows the error. The call itself must not block, or the deadline is
    // never looked at.
    while (WouldBlock(result.error) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
        result = call();
    }
    return result;
}

// Runs the condition at least once and possibly many times, so a condition with side effects, such
// as sending or collecting bytes, must be fit to be repeated. The deadline is checked only after a
// failed try.
template <typename Condition> bool Eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::vector<uint8_t> Pattern(std::size_t size) {
    std::vector<uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Gives 1, 8, 15 and so on, wrapping at 256: index 36 gives 253 and index 37 gives 260,
        // stored as 4. As 7 and 256 share no factor, values repeat only after 256 bytes, so lost
        // or swapped neighbours show up in a comparison. A shorter pattern is the beginning of a
        // longer one.
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    return bytes;
}

// The contract's cases, each run on both networks.
class NetworkFixture : public testing::Test {
protected:
    // Each suite answers from its own GetParam, as their parameter types differ. It is asked in
    // SetUp and not in a constructor, where a virtual call would not reach the derived class.
    virtual Kind BackendKind() const = 0;

    void SetUp() override {
        if (BackendKind() == Kind::Posix) {
            m_backend = std::make_unique<PosixBackend>();
        } else {
            m_backend = std::make_unique<MemoryBackend>();
        }
    }

    Network& Net() { return m_backend->Net(); }

    // A listener set up the way the server sets up its own.
    std::unique_ptr<Listener> Listen(const SocketAddress& address) {
        Opened<Listener> opened = Net().OpenListener();
        EXPECT_EQ(opened.error, 0);
        // Callers get null and have to assert on it before they use the listener.
        if (!opened.socket) {
            return nullptr;
        }
        EXPECT_EQ(opened.socket->SetNonBlocking(), 0);
        // Has to come before Bind, which is where the option takes effect.
        EXPECT_EQ(opened.socket->SetReuseAddress(), 0);
        EXPECT_EQ(opened.socket->Bind(address), 0);
        EXPECT_EQ(opened.socket->Listen(), 0);
        // The move is needed: the pointer is a member of a local object, which a return statement
        // does not move by itself, and a unique_ptr cannot be copied.
        return std::move(opened.socket);
    }

    std::unique_ptr<Listener> ListenOnLoopback() {
        // Port 0 lets the network choose a free port, so cases do not compete for one. The chosen
        // port is read back through LocalAddress.
        return Listen(MakeSocketAddress({127, 0, 0, 1}, 0));
    }

    // A connection from a new peer, accepted and made non-blocking.
    std::unique_ptr<Connection> Accept(Listener& listener, std::unique_ptr<TestPeer>& peer) {
        // The peer goes out through the parameter because the test has to hold on to it while it
        // uses the server's end.
        peer = m_backend->Connect(listener.LocalAddress());
        AcceptResult accepted = UntilItActs([&] { return listener.Accept(); });
        EXPECT_EQ(accepted.error, 0);
        if (accepted.connection) {
            // On Linux an accepted socket does not inherit the listener's non-blocking mode.
            // Without this a Receive with nothing to read would hang inside UntilItActs and never
            // reach its deadline.
            EXPECT_EQ(accepted.connection->SetNonBlocking(), 0);
        }
        return std::move(accepted.connection);
    }

    // Receives until `size` bytes have come or the stream stops giving any.
    std::vector<uint8_t> ReceiveUpTo(Connection& connection, std::size_t size) {
        std::vector<uint8_t> bytes;
        uint8_t buffer[512];
        // Appends whole chunks, so the result can be longer than `size`: asked for 5 with 10 bytes
        // waiting, it returns 10, and a comparison catches the surplus. A size of 1000 takes at
        // least two receives, as the buffer holds 512.
        while (bytes.size() < size) {
            const IoResult received = UntilItActs([&] { return connection.Receive(buffer); });
            // A failure, a timeout or the end of the stream all give a short result, which the
            // caller sees as a mismatch and not as an error code.
            if (received.Failed() || received.count == 0) {
                break;
            }
            bytes.insert(bytes.end(), buffer, buffer + received.count);
        }
        return bytes;
    }

    // Begins a connect and polls it, never waiting inside a call, until it
    // has an outcome or as long as a loaded machine could possibly take.
    static int ConnectOutcome(OutgoingConnection& connection, const SocketAddress& to) {
        const int started = connection.StartConnect(to);
        // Anything else is already the outcome, 0 for connected or an error number, and needs no
        // polling.
        if (started != EINPROGRESS) {
            return started;
        }
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        int polled = connection.PollConnect();
        // If time runs out the function returns EINPROGRESS itself, which none of the cases
        // accepts as an outcome.
        while (polled == EINPROGRESS && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
            polled = connection.PollConnect();
        }
        return polled;
    }

    std::unique_ptr<OutgoingConnection> OpenConnection() {
        Opened<OutgoingConnection> opened = Net().OpenConnection();
        EXPECT_EQ(opened.error, 0);
        return std::move(opened.socket);
    }

    // A datagram socket set up the way the client sets up its discovery.
    std::unique_ptr<DatagramSocket> Hear(const SocketAddress& address, bool shared = true) {
        Opened<DatagramSocket> opened = Net().OpenDatagramSocket();
        EXPECT_EQ(opened.error, 0);
        if (!opened.socket) {
            return nullptr;
        }
        EXPECT_EQ(opened.socket->SetNonBlocking(), 0);
        if (shared) {
            // Every socket that wants to share the port has to say so before its own Bind; one
            // that does not is turned away with EADDRINUSE.
            EXPECT_EQ(opened.socket->SetReuseAddress(), 0);
        }
        EXPECT_EQ(opened.socket->Bind(address), 0);
        return std::move(opened.socket);
    }

    // A sender with a known address, so the receiving side can check where a datagram came from.
    // It is left blocking, as it is only used to send.
    std::unique_ptr<DatagramSocket> SendFrom(const SocketAddress& address) {
        Opened<DatagramSocket> opened = Net().OpenDatagramSocket();
        EXPECT_EQ(opened.error, 0);
        if (!opened.socket) {
            return nullptr;
        }
        EXPECT_EQ(opened.socket->SetBroadcast(), 0);
        EXPECT_EQ(opened.socket->Bind(address), 0);
        return std::move(opened.socket);
    }

    // Made anew for each test, so no listener or queued datagram carries over. The sockets a test
    // opens are its locals and are gone before this is destroyed.
    std::unique_ptr<Backend> m_backend;
};

class NetworkContract : public NetworkFixture, public testing::WithParamInterface<Kind> {
protected:
    Kind BackendKind() const override { return GetParam(); }
};

// Bound to every local address, so that one socket hears both datagrams sent to loopback and
// broadcasts.
const SocketAddress DISCOVERY_PORT_ANYWHERE = MakeSocketAddress({0, 0, 0, 0}, 8009);
const SocketAddress EVERYONE = MakeSocketAddress({255, 255, 255, 255}, 8009);
// A port other than the receiver's, so both sockets can be bound at once and the sender check
// cannot confuse them.
const SocketAddress SENDER = MakeSocketAddress({127, 0, 0, 1}, 8010);

TEST_P(NetworkContract, AnAcceptWithNobodyWaitingWouldBlock) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    auto listener = ListenOnLoopback();
    ASSERT_TRUE(listener);
    // Called directly, since would-block is the answer wanted here; UntilItActs would repeat it
    // for twenty seconds.
    const AcceptResult accepted = listener->Accept();
    EXPECT_FALSE(accepted.connection);
    EXPECT_TRUE(WouldBlock(accepted.error)) << "errno " << accepted.error;
}

TEST_P(NetworkContract, AnAcceptedConnectionCarriesThePeersAddress) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    auto listener = ListenOnLoopback();
    ASSERT_TRUE(listener);
    EXPECT_NE(AddressPort(listener->LocalAddress()), 0) << "port 0 gets a port of its own";
    // Connects and accepts by hand because the fixture's Accept returns only the connection and
    // drops the peer address that this case compares.
    auto peer = m_backend->Connect(listener->LocalAddress());
    const AcceptResult accepted = UntilItActs([&] { return listener->Accept(); });
    ASSERT_TRUE(accepted.connection) << "errno " << accepted.error;
    EXPECT_EQ(AddressOctets(accepted.peer), AddressOctets(peer->Address()));
    EXPECT_EQ(AddressPort(accepted.peer), AddressPort(peer->Address()));
    EXPECT_EQ(accepted.connection->SetKeepAlive(GAME_KEEPALIVE), 0);
}

TEST_P(NetworkContract, BytesArriveInOrderAndThenAReceiveWouldBlock) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    auto listener = ListenOnLoopback();
    std::unique_ptr<TestPeer> peer;
    auto connection = Accept(*listener, peer);
    ASSERT_TRUE(connection);
    const auto sent = Pattern(1000);
    peer->Send(sent);
    EXPECT_EQ(ReceiveUpTo(*connection, sent.size()), sent);
    uint8_t buffer[16];
    // All 1000 bytes are out, so a single call must say would-block. A count of 0 without an error
    // would mean the peer had ended the stream.
    const IoResult after = connection->Receive(buffer);
    EXPECT_TRUE(WouldBlock(after.error)) << "errno " << after.error << ", count " << after.count;
}

TEST_P(NetworkContract, WhatTheServerSendsReachesThePeerWhole) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    auto listener = ListenOnLoopback();
    std::unique_ptr<TestPeer> peer;
    auto connection = Accept(*listener, peer);
    ASSERT_TRUE(connection);
    const auto record = Pattern(196);
    const IoResult sent = connection->Send(record);
    EXPECT_EQ(sent.error, 0);
    EXPECT_EQ(sent.count, record.size()) << "an idle connection takes a record in one call";
    std::vector<uint8_t> arrived;
    EXPECT_TRUE(Eventually([&] {
        // Read hands over each byte once and a record may arrive in pieces, so the pieces are
        // collected across tries.
        const auto more = peer->Read();
        arrived.insert(arrived.end(), more.begin(), more.end());
        // Not an equality, so surplus bytes end the wait too and are then caught by the comparison
        // below.
        return arrived.size() >= record.size();
    }));
    EXPECT_EQ(arrived, record);
}

TEST_P(NetworkContract, APeersOrderlyCloseReadsAsZeroAfterItsLastBytes) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    auto listener = ListenOnLoopback();
    std::unique_ptr<TestPeer> peer;
    auto connection = Accept(*listener, peer);
    ASSERT_TRUE(connection);
    const auto last = Pattern(10);
    peer->Send(last);
    peer->Close();
    EXPECT_EQ(ReceiveUpTo(*connection, last.size()), last);
    uint8_t buffer[16];
    // The end of the stream can arrive later than the last bytes, so a would-block in between is
    // waited out.
    const IoResult end = UntilItActs([&] { return connection->Receive(buffer); });
    EXPECT_EQ(end.error, 0);
    EXPECT_EQ(end.count, 0u);
}

TEST_P(NetworkContract, SendsToAPeerThatClosedSoonFailAsALostConnection) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    auto listener = ListenOnLoopback();
    std::unique_ptr<TestPeer> peer;
    auto connection = Accept(*listener, peer);
    ASSERT_TRUE(connection);
    peer->Close();
    const auto record = Pattern(196);
    // The first send is taken; the peer's answer to it is a reset, which a
    // later send reports.
    IoResult sent = connection->Send(record);
    EXPECT_EQ(sent.error, 0);
    // Each try sends another record until the reset has come back. The result lives outside the
    // lambda so the error of the failing send can be judged afterwards.
    EXPECT_TRUE(Eventually([&] {
        sent = connection->Send(record);
        return sent.Failed();
    }));
    EXPECT_TRUE(IsLost(sent.error)) << "errno " << sent.error;
}

TEST_P(NetworkContract, APeersResetFailsTheNextReceiveAndSendAsLost) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    auto listener = ListenOnLoopback();
    std::unique_ptr<TestPeer> peer;
    auto connection = Accept(*listener, peer);
    ASSERT_TRUE(connection);
    peer->Reset();
    uint8_t buffer[16];
    const IoResult received = UntilItActs([&] { return connection->Receive(buffer); });
    EXPECT_TRUE(IsLost(received.error)) << "errno " << received.error;
    // No waiting here: the receive has already reported the reset, so the very next send must
    // fail.
    const IoResult sent = connection->Send(Pattern(196));
    EXPECT_TRUE(IsLost(sent.error)) << "errno " << sent.error;
}

TEST_P(NetworkContract, ShuttingDownAndClosingEndsThePeersStream) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    auto listener = ListenOnLoopback();
    std::unique_ptr<TestPeer> peer;
    auto connection = Accept(*listener, peer);
    ASSERT_TRUE(connection);
    // Shows that the end seen below comes from the shutdown and close, and was not reported all
    // along.
    EXPECT_FALSE(peer->SeesEndOfStream());
    EXPECT_EQ(connection->ShutdownBoth(), 0);
    EXPECT_EQ(connection->Close(), 0);
    EXPECT_TRUE(Eventually([&] { return peer->SeesEndOfStream(); }));
}

TEST_P(NetworkContract, AnAddressInUseCannotBeBoundUntilItsListenerCloses) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    auto first = ListenOnLoopback();
    ASSERT_TRUE(first);
    const SocketAddress taken = first->LocalAddress();
    Opened<Listener> second = Net().OpenListener();
    ASSERT_TRUE(second.socket);
    ASSERT_EQ(second.socket->SetReuseAddress(), 0);
    // Allowing reuse does not help against a listener that is still open; it only stops leftovers
    // of a closed one from blocking the address.
    EXPECT_EQ(second.socket->Bind(taken), EADDRINUSE);
    EXPECT_EQ(first->Close(), 0);
    Opened<Listener> third = Net().OpenListener();
    ASSERT_TRUE(third.socket);
    ASSERT_EQ(third.socket->SetReuseAddress(), 0);
    EXPECT_EQ(third.socket->Bind(taken), 0);
}

TEST_P(NetworkContract, ABroadcastGoesOutOnlyOnceBroadcastingIsOn) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    Opened<DatagramSocket> opened = Net().OpenDatagramSocket();
    ASSERT_TRUE(opened.socket) << "errno " << opened.error;
    const SocketAddress everyone = MakeSocketAddress({255, 255, 255, 255}, 8009);
    const auto datagram = Pattern(44);
    // The permission is checked on each send, so the same socket can be refused here and succeed
    // after SetBroadcast. Nobody has to listen for a datagram send to succeed.
    EXPECT_EQ(opened.socket->SendTo(datagram, everyone).error, EACCES);
    ASSERT_EQ(opened.socket->SetBroadcast(), 0);
    const IoResult sent = opened.socket->SendTo(datagram, everyone);
    EXPECT_EQ(sent.error, 0);
    EXPECT_EQ(sent.count, datagram.size());
}

TEST_P(NetworkContract, AConnectToAPortNobodyListensOnIsRefusedEveryTimeItIsAsked) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    // A port just bound and let go again is one nobody listens on.
    SocketAddress unused{};
    {
        Opened<Listener> bound = Net().OpenListener();
        ASSERT_TRUE(bound.socket);
        ASSERT_EQ(bound.socket->Bind(MakeSocketAddress({127, 0, 0, 1}, 0)), 0);
        // The port was chosen by Bind and has to be read before the listener goes out of scope.
        unused = bound.socket->LocalAddress();
    }
    auto connection = OpenConnection();
    ASSERT_TRUE(connection);
    EXPECT_EQ(ConnectOutcome(*connection, unused), ECONNREFUSED);
    // Reading a socket's pending error through SO_ERROR clears it, so the connection has to
    // remember its outcome to give the same answer twice.
    EXPECT_EQ(connection->PollConnect(), ECONNREFUSED) << "the outcome stays";
}

TEST_P(NetworkContract, AConnectToAListenerCompletesAndCarriesBytesBothWays) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    auto listener = ListenOnLoopback();
    ASSERT_TRUE(listener);
    auto client = OpenConnection();
    ASSERT_TRUE(client);
    // The connect completes while the connection still waits in the listener's queue, before any
    // Accept.
    ASSERT_EQ(ConnectOutcome(*client, listener->LocalAddress()), 0);
    EXPECT_EQ(client->PollConnect(), 0) << "the outcome stays";
    EXPECT_EQ(client->SetKeepAlive(GAME_KEEPALIVE), 0);

    AcceptResult accepted = UntilItActs([&] { return listener->Accept(); });
    ASSERT_TRUE(accepted.connection) << "errno " << accepted.error;
    Connection& server = *accepted.connection;
    ASSERT_EQ(server.SetNonBlocking(), 0);
    EXPECT_EQ(AddressOctets(accepted.peer), (std::array<uint8_t, 4>{127, 0, 0, 1}));

    uint8_t buffer[512];
    // The test never sets the client non-blocking, so the connection has to be so by itself;
    // otherwise this receive would wait for ever.
    EXPECT_TRUE(WouldBlock(client->Receive(buffer).error)) << "nothing was sent yet";
    const auto request = Pattern(196);
    EXPECT_EQ(client->Send(request).count, request.size());
    EXPECT_EQ(ReceiveUpTo(server, request.size()), request);
    const auto answer = Pattern(300);
    EXPECT_EQ(server.Send(answer).count, answer.size());
    EXPECT_EQ(ReceiveUpTo(*client, answer.size()), answer);

    // The client's close ends the server's stream after its last bytes.
    EXPECT_EQ(client->Send(Pattern(5)).count, 5u);
    EXPECT_EQ(client->Close(), 0);
    EXPECT_EQ(ReceiveUpTo(server, 5), Pattern(5));
    const IoResult end = UntilItActs([&] { return server.Receive(buffer); });
    EXPECT_EQ(end.error, 0);
    EXPECT_EQ(end.count, 0u);
}

// How a server's end of a connection goes decides what its client reads last:
// the end of the stream after a shutdown, but a reset when the server closes
// while bytes of the client wait unread. Either way the client reads every
// byte the server sent first.
struct Ending {
    // Appended to the network's name in the test's name, so only letters, digits and underscores
    // will do.
    const char* name;
    bool shutdownFirst;
    bool unreadBytes;
    int lastReceive; // after the server's bytes: 0 for the end of the stream
};

void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

class ServerEndings : public NetworkFixture,
                      public testing::WithParamInterface<std::tuple<Kind, Ending>> {
protected:
    Kind BackendKind() const override { return std::get<0>(GetParam()); }
};

TEST_P(ServerEndings, TheClientReadsTheServersLastBytesAndThenHowItEnded) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    const Ending& ending = std::get<1>(GetParam());
    auto listener = ListenOnLoopback();
    ASSERT_TRUE(listener);
    auto client = OpenConnection();
    ASSERT_TRUE(client);
    ASSERT_EQ(ConnectOutcome(*client, listener->LocalAddress()), 0);
    AcceptResult accepted = UntilItActs([&] { return listener->Accept(); });
    ASSERT_TRUE(accepted.connection);
    Connection& server = *accepted.connection;
    ASSERT_EQ(server.SetNonBlocking(), 0);
    if (ending.unreadBytes) {
        // The server reads half, so the rest has surely arrived and waits.
        ASSERT_EQ(client->Send(Pattern(10)).count, 10u);
        uint8_t half[5];
        const IoResult taken = UntilItActs([&] { return server.Receive(half); });
        ASSERT_EQ(taken.count, 5u) << "errno " << taken.error;
    }
    const auto last = Pattern(196);
    EXPECT_EQ(server.Send(last).count, last.size());
    if (ending.shutdownFirst) {
        EXPECT_EQ(server.ShutdownBoth(), 0);
    }
    // Closing is what turns unread bytes into a reset. After a shutdown the end of the stream has
    // already gone out ahead of it, and the client is expected to read that instead.
    EXPECT_EQ(server.Close(), 0);

    // Stops once 196 bytes are in, which leaves the ending itself for the receive below.
    EXPECT_EQ(ReceiveUpTo(*client, last.size()), last);
    uint8_t buffer[16];
    const IoResult end = UntilItActs([&] { return client->Receive(buffer); });
    EXPECT_EQ(end.error, ending.lastReceive);
    EXPECT_EQ(end.count, 0u);
    if (end.error != 0) {
        // The first receive used up the error, so the next one reads like an ended stream, with
        // neither an error nor bytes.
        const IoResult after = client->Receive(buffer);
        EXPECT_EQ(after.error, 0) << "the reset is reported once";
        EXPECT_EQ(after.count, 0u);
    }
    // Whatever the ending, the client's sends soon fail as a lost connection.
    IoResult sent{};
    EXPECT_TRUE(Eventually([&] {
        sent = client->Send(Pattern(196));
        return sent.Failed();
    }));
    EXPECT_TRUE(IsLost(sent.error)) << "errno " << sent.error;
}

// Two networks times the four combinations of shutdown and unread bytes make eight cases, with
// names such as MemoryClosedWithBytesUnread. Only a close without a shutdown and with bytes unread
// expects ECONNRESET.
INSTANTIATE_TEST_SUITE_P(
    , ServerEndings,
    testing::Combine(testing::Values(Kind::Posix, Kind::Memory),
                     testing::Values(Ending{"Closed", false, false, 0},
                                     Ending{"ShutDownAndClosed", true, false, 0},
                                     Ending{"ShutDownAndClosedWithBytesUnread", true, true, 0},
                                     Ending{"ClosedWithBytesUnread", false, true, ECONNRESET})),
    [](const auto& info) {
        return NameOf(std::get<0>(info.param)) + std::get<1>(info.param).name;
    });

TEST_P(NetworkContract, ADatagramArrivesWithItsSenderAndThenAReceiveWouldBlock) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    auto hearing = Hear(DISCOVERY_PORT_ANYWHERE);
    auto sender = SendFrom(SENDER);
    ASSERT_TRUE(hearing && sender);
    uint8_t buffer[64];
    EXPECT_TRUE(WouldBlock(hearing->ReceiveFrom(buffer).error)) << "nothing was sent yet";

    struct Case {
        const char* name;
        SocketAddress to;
    };
    // Both rounds use the same two sockets, so each must leave the queue empty for the next; the
    // last check of the loop makes sure of it.
    for (const Case& c : {Case{"to loopback", MakeSocketAddress({127, 0, 0, 1}, 8009)},
                          Case{"to everyone", EVERYONE}}) {
        SCOPED_TRACE(c.name);
        const auto datagram = Pattern(44);
        const IoResult sent = sender->SendTo(datagram, c.to);
        EXPECT_EQ(sent.error, 0);
        EXPECT_EQ(sent.count, datagram.size());
        const DatagramResult received = UntilItActs([&] { return hearing->ReceiveFrom(buffer); });
        // Stops the case on an error, since the count is used next to build a range over the
        // buffer.
        ASSERT_EQ(received.error, 0);
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + received.count), datagram);
        EXPECT_EQ(AddressOctets(received.from), AddressOctets(SENDER));
        EXPECT_EQ(AddressPort(received.from), AddressPort(SENDER));
        EXPECT_TRUE(WouldBlock(hearing->ReceiveFrom(buffer).error)) << "one datagram, once";
    }
}

TEST_P(NetworkContract, ADatagramLongerThanTheBufferFailsWithMsgSizeAndIsDropped) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    auto hearing = Hear(DISCOVERY_PORT_ANYWHERE);
    auto sender = SendFrom(SENDER);
    ASSERT_TRUE(hearing && sender);
    // One byte more than the buffer below holds, and sent first, so the datagram that fits has to
    // come out from behind it.
    ASSERT_EQ(sender->SendTo(Pattern(45), EVERYONE).error, 0);
    ASSERT_EQ(sender->SendTo(Pattern(44), EVERYONE).error, 0);

    uint8_t buffer[44];
    // A plain recvfrom cuts a long datagram short and reports success, so the network has to
    // notice the cut and say EMSGSIZE.
    const DatagramResult tooLong = UntilItActs([&] { return hearing->ReceiveFrom(buffer); });
    EXPECT_EQ(tooLong.error, EMSGSIZE);
    const DatagramResult fits = UntilItActs([&] { return hearing->ReceiveFrom(buffer); });
    EXPECT_EQ(fits.error, 0) << "the long one is gone, the next one comes";
    EXPECT_EQ(fits.count, 44u);
    // Two datagrams were sent and two results came, so the rest of the long one must not turn up
    // as a datagram of its own.
    EXPECT_TRUE(WouldBlock(hearing->ReceiveFrom(buffer).error));
}

TEST_P(NetworkContract, SocketsThatShareAPortEachHearABroadcast) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    auto first = Hear(DISCOVERY_PORT_ANYWHERE);
    auto second = Hear(DISCOVERY_PORT_ANYWHERE);
    ASSERT_TRUE(first && second);
    Opened<DatagramSocket> unshared = Net().OpenDatagramSocket();
    ASSERT_TRUE(unshared.socket);
    EXPECT_EQ(unshared.socket->Bind(DISCOVERY_PORT_ANYWHERE), EADDRINUSE)
        << "a socket that does not share cannot join the port";

    auto sender = SendFrom(SENDER);
    ASSERT_TRUE(sender);
    ASSERT_EQ(sender->SendTo(Pattern(44), EVERYONE).error, 0);
    uint8_t buffer[64];
    // Each socket gets its own copy, so reading from the first must not take the datagram away
    // from the second.
    for (DatagramSocket* hearing : {first.get(), second.get()}) {
        const DatagramResult received = UntilItActs([&] { return hearing->ReceiveFrom(buffer); });
        EXPECT_EQ(received.error, 0);
        EXPECT_EQ(received.count, 44u);
    }
}

// A queue of 128 fills within three seconds of a flood of 50 connections a
// second that a poll takes ten at a time; the real listener's holds the
// system's largest backlog.
TEST(PosixListener, QueuesFarMoreWaitingConnectionsThanAShortBacklogWould) {
    // More than twice 128, so a queue of that length would fail a connect long before the last
    // client. On Linux the system's limit caps any backlog, so that limit has to allow about this
    // many for the test to pass.
    constexpr int WAITING = 300;
    PosixNetwork network;
    Opened<Listener> opened = network.OpenListener();
    ASSERT_TRUE(opened.socket) << "errno " << opened.error;
    Listener& listener = *opened.socket;
    ASSERT_EQ(listener.SetNonBlocking(), 0);
    ASSERT_EQ(listener.Bind(MakeSocketAddress({127, 0, 0, 1}, 0)), 0);
    ASSERT_EQ(listener.Listen(), 0);
    std::vector<Socket> clients;
    for (int i = 0; i < WAITING; ++i) {
        clients.push_back(Socket::Create(Socket::Kind::Tcp));
        // Beyond a full queue the system drops the handshake and the client
        // tries again only a second later, past this bound.
        ASSERT_EQ(clients.back().Connect(listener.LocalAddress(), 500ms), 0)
            << "client " << i << ", errno " << LastSocketError();
    }
    int accepted = 0;
    // Ends with the first call that brings no connection, which is why the listener has to be
    // non-blocking. Each accepted connection is a temporary and is let go at once; only the count
    // matters.
    while (listener.Accept().connection) {
        ++accepted;
    }
    EXPECT_EQ(accepted, WAITING);
}

// Runs each NetworkContract case twice, once for each network, with Posix or Memory at the end of
// its name.
INSTANTIATE_TEST_SUITE_P(, NetworkContract, testing::Values(Kind::Posix, Kind::Memory),
                         [](const testing::TestParamInfo<Kind>& info) {
                             return NameOf(info.param);
                         });

} // namespace
