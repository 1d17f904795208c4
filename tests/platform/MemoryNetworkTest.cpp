// The faults a test can put on the network in memory, the servers it can play
// for the program's connects, the datagrams it can hand in, and what it lets
// the test see of what the program did.

#include "MemoryNetwork.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace platform;
using Direction = MemoryPeer::Direction;
using Call = MemoryNetwork::Call;
using ServeMode = MemoryNetwork::ServeMode;

namespace {

// The fixture's listener is bound here. The same address with port 8001 serves below as one where
// nobody listens.
const SocketAddress SERVER = MakeSocketAddress({10, 0, 0, 1}, 8000);

// The parentheses of the call keep the commas of the list together, which a bare braced list
// inside a gtest macro would not do.
std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> bytes) {
    return bytes;
}

class MemoryNetworkTest : public testing::Test {
protected:
    // Leaves a listener bound and listening at SERVER. A fatal failure in SetUp makes gtest skip
    // the test body, so the tests use m_listener without checking it.
    void SetUp() override {
        Opened<Listener> opened = m_network.OpenListener();
        ASSERT_TRUE(opened.socket);
        m_listener = std::move(opened.socket);
        ASSERT_EQ(m_listener->Bind(SERVER), 0);
        ASSERT_EQ(m_listener->Listen(), 0);
    }

    // A connection from `from`, accepted by the server.
    std::unique_ptr<Connection> Accept(MemoryPeer*& peer, const SocketAddress& from) {
        // Connect queues a connection and Accept takes the oldest one waiting. Peer and connection
        // therefore belong together only if no other connection is in the queue when this is
        // called.
        peer = &m_network.Connect(SERVER, from);
        AcceptResult accepted = m_listener->Accept();
        // An EXPECT, because ASSERT macros need a function that returns void. Callers check the
        // returned pointer themselves.
        EXPECT_EQ(accepted.error, 0);
        return std::move(accepted.connection);
    }

    std::unique_ptr<Connection> Accept(MemoryPeer*& peer) {
        return Accept(peer, MakeSocketAddress({10, 0, 0, 7}, 50000));
    }

    // Appends just the bytes that arrived, so several calls build up one stream. A failed call and
    // the end of the stream both leave `into` as it was; the result tells them apart, by an error
    // or by a count of 0 without one.
    static IoResult Receive(Connection& connection, std::vector<uint8_t>& into,
                            std::size_t size = 64) {
        std::vector<uint8_t> buffer(size);
        const IoResult result = connection.Receive(buffer);
        if (!result.Failed()) {
            into.insert(into.end(), buffer.begin(), buffer.begin() + result.count);
        }
        return result;
    }

    // Declared before the listener, so it is destroyed after the listener that was opened from it.
    MemoryNetwork m_network;
    std::unique_ptr<Listener> m_listener;
};

TEST_F(MemoryNetworkTest, HoldingOneDirectionStopsOnlyThatDirectionUntilReleased) {
    // Directions are named from the peer's side: holding ToServer starves the server's Receive,
    // and holding FromServer blocks its Send.
    struct Case {
        Direction held;
        bool receiveBlocked;
        bool sendBlocked;
    };
    const Case cases[] = {
        {Direction::ToServer, true, false},
        {Direction::FromServer, false, true},
        {Direction::Both, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.held));
        MemoryPeer* peer = nullptr;
        auto connection = Accept(peer);
        ASSERT_TRUE(connection);
        peer->Send(Bytes({1, 2, 3}));
        // Held after the peer's send, so the hold must also keep back bytes that are already on
        // their way but not yet read.
        peer->Hold(c.held);

        std::vector<uint8_t> received;
        const IoResult receive = Receive(*connection, received);
        const IoResult send = connection->Send(Bytes({9, 8}));
        EXPECT_EQ(receive.error, c.receiveBlocked ? EWOULDBLOCK : 0);
        EXPECT_EQ(send.error, c.sendBlocked ? EWOULDBLOCK : 0);
        // A blocked send takes none of its bytes, so the peer finds either both of them or
        // nothing.
        EXPECT_EQ(peer->Unread(), c.sendBlocked ? 0u : 2u);

        peer->Release(c.held);
        // Only the calls that were blocked are made again. Each row must then end with the same
        // bytes on both sides, so a byte lost or delivered twice by the hold would show in the
        // last two checks.
        if (c.receiveBlocked) {
            EXPECT_EQ(Receive(*connection, received).error, 0);
        }
        if (c.sendBlocked) {
            EXPECT_EQ(connection->Send(Bytes({9, 8})).count, 2u);
        }
        EXPECT_EQ(received, Bytes({1, 2, 3}));
        EXPECT_EQ(peer->Take(), Bytes({9, 8}));
    }
}

TEST_F(MemoryNetworkTest, ADribbledConnectionMovesAtMostTheGivenBytesPerCall) {
    MemoryPeer* peer = nullptr;
    auto connection = Accept(peer);
    ASSERT_TRUE(connection);
    peer->Dribble(Direction::ToServer, 3);
    peer->Dribble(Direction::FromServer, 4);
    peer->Send(Bytes({1, 2, 3, 4, 5, 6, 7}));

    std::vector<uint8_t> received;
    std::vector<std::size_t> counts;
    // Seven bytes at three a call arrive as 3, 3 and 1.
    for (int i = 0; i < 3; ++i) {
        counts.push_back(Receive(*connection, received).count);
    }
    EXPECT_EQ(counts, (std::vector<std::size_t>{3, 3, 1}));
    EXPECT_EQ(received, Bytes({1, 2, 3, 4, 5, 6, 7}));
    // A partial send: four of the six bytes are taken, and it is left to the caller to send 5 and
    // 6 again.
    EXPECT_EQ(connection->Send(Bytes({1, 2, 3, 4, 5, 6})).count, 4u);

    // Lifts both limits at once. The peer then reads the two sends as one unbroken run, 1 to 6.
    peer->Dribble(Direction::Both, MemoryPeer::UNLIMITED);
    EXPECT_EQ(connection->Send(Bytes({5, 6})).count, 2u);
    EXPECT_EQ(peer->Take(), Bytes({1, 2, 3, 4, 5, 6}));
}

TEST_F(MemoryNetworkTest, AFailedCallFailsOnceWithTheChosenError) {
    using Arm = void (MemoryPeer::*)(int);
    // Pairs the peer's method that arms a failure with the call on the server's connection that
    // must meet it, and with the error passed from one to the other.
    struct Case {
        const char* call;
        Arm arm;
        int error;
        std::function<int(Connection&)> make;
    };
    auto receive = [](Connection& connection) {
        uint8_t buffer[8];
        return connection.Receive(buffer).error;
    };
    auto send = [](Connection& connection) { return connection.Send(Bytes({1})).error; };
    auto nonBlocking = [](Connection& connection) { return connection.SetNonBlocking(); };
    auto keepAlive = [](Connection& connection) { return connection.SetKeepAlive(GAME_KEEPALIVE); };
    const Case cases[] = {
        {"receive", &MemoryPeer::FailNextReceive, ECONNABORTED, receive},
        {"receive", &MemoryPeer::FailNextReceive, EINVAL, receive},
        {"send", &MemoryPeer::FailNextSend, ETIMEDOUT, send},
        {"send", &MemoryPeer::FailNextSend, ENOBUFS, send},
        {"non-blocking", &MemoryPeer::FailNextSetNonBlocking, EBADF, nonBlocking},
        {"keepalive", &MemoryPeer::FailNextSetKeepAlive, ENOPROTOOPT, keepAlive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        MemoryPeer* peer = nullptr;
        auto connection = Accept(peer);
        ASSERT_TRUE(connection);
        // One byte waits, so a receive that is not failed gives 0 rather than EWOULDBLOCK. It also
        // shows that the failed receive did not consume the byte, since the second call still
        // finds it.
        peer->Send(Bytes({7}));
        (peer->*c.arm)(c.error);
        EXPECT_EQ(c.make(*connection), c.error);
        EXPECT_EQ(c.make(*connection), 0) << "only the next call fails";
    }
}

TEST_F(MemoryNetworkTest, APeersCloseIsReadAfterItsBytesAndAnsweredWithAResetOnTheFirstSend) {
    MemoryPeer* peer = nullptr;
    auto connection = Accept(peer);
    ASSERT_TRUE(connection);
    peer->Send(Bytes({1, 2}));
    peer->Close();
    peer->Send(Bytes({3})); // after its close: never arrives

    std::vector<uint8_t> received;
    EXPECT_EQ(Receive(*connection, received).count, 2u);
    // A count of 0 without an error is the end of the stream, and it comes only once the two bytes
    // before the close have been read.
    EXPECT_EQ(Receive(*connection, received).count, 0u);
    EXPECT_EQ(received, Bytes({1, 2}));

    // As over TCP, the first send after the peer's close is still taken, because the sender cannot
    // know yet that nobody reads. The next send reports the reset, and the one after that finds
    // the connection broken.
    EXPECT_EQ(connection->Send(Bytes({4, 5})).count, 2u);
    EXPECT_EQ(peer->Unread(), 0u) << "a closed peer reads nothing";
    EXPECT_EQ(connection->Send(Bytes({4})).error, ECONNRESET);
    EXPECT_EQ(connection->Send(Bytes({4})).error, EPIPE);
    // Once the reset has been reported by a send, a receive gives the end of the stream again and
    // not a second ECONNRESET.
    EXPECT_EQ(Receive(*connection, received).count, 0u);
}

TEST_F(MemoryNetworkTest, AResetDropsUnreadBytesAndFailsOnlyTheFirstCallWithConnReset) {
    struct Case {
        const char* first;
        bool receiveFirst;
    };
    // Each order needs a connection of its own, because a reset is reported just once.
    for (const Case c : {Case{"receive first", true}, Case{"send first", false}}) {
        SCOPED_TRACE(c.first);
        MemoryPeer* peer = nullptr;
        auto connection = Accept(peer);
        ASSERT_TRUE(connection);
        peer->Send(Bytes({1, 2, 3}));
        peer->Reset();
        std::vector<uint8_t> received;
        // Whichever call comes first takes the ECONNRESET. After it a send gives EPIPE and a
        // receive gives the end of the stream.
        if (c.receiveFirst) {
            EXPECT_EQ(Receive(*connection, received).error, ECONNRESET);
            EXPECT_EQ(connection->Send(Bytes({1})).error, EPIPE);
        } else {
            EXPECT_EQ(connection->Send(Bytes({1})).error, ECONNRESET);
            const IoResult later = Receive(*connection, received);
            EXPECT_EQ(later.error, 0);
            EXPECT_EQ(later.count, 0u);
        }
        // The three bytes were sent before the reset but not yet read, and neither order of calls
        // may deliver them.
        EXPECT_TRUE(received.empty());
    }
}

TEST_F(MemoryNetworkTest, PendingConnectionsAreAcceptedOneACallInTheOrderTheyCame) {
    const SocketAddress first = MakeSocketAddress({10, 0, 0, 7}, 40001);
    const SocketAddress second = MakeSocketAddress({10, 0, 0, 8}, 40002);
    MemoryPeer& a = m_network.Connect(SERVER, first);
    MemoryPeer& b = m_network.Connect(SERVER, second);
    EXPECT_EQ(m_network.PendingAccepts(SERVER), 2u);
    // The peer counts as accepted when the server takes it from the queue, not when it connects.
    EXPECT_FALSE(a.IsAccepted());

    const AcceptResult one = m_listener->Accept();
    ASSERT_TRUE(one.connection);
    // The address in the result is the one the peer connected from, which is how the order of the
    // queue is checked.
    EXPECT_EQ(AddressOctets(one.peer), AddressOctets(first));
    EXPECT_EQ(AddressPort(one.peer), 40001);
    EXPECT_TRUE(a.IsAccepted());
    EXPECT_FALSE(b.IsAccepted());
    const AcceptResult two = m_listener->Accept();
    ASSERT_TRUE(two.connection);
    EXPECT_EQ(AddressOctets(two.peer), AddressOctets(second));
    // With the queue empty, accept gives EWOULDBLOCK instead of waiting, although this listener
    // was not made non-blocking.
    EXPECT_EQ(m_listener->Accept().error, EWOULDBLOCK);

    // Bytes sent before the accept wait for it.
    MemoryPeer& early = m_network.Connect(SERVER);
    early.Send(Bytes({42}));
    const AcceptResult three = m_listener->Accept();
    ASSERT_TRUE(three.connection);
    std::vector<uint8_t> received;
    EXPECT_EQ(Receive(*three.connection, received).count, 1u);
    EXPECT_EQ(received, Bytes({42}));
}

TEST_F(MemoryNetworkTest, ConnectionsNobodyListensForOrThatAListenerLeavesBehindAreRefused) {
    // Nobody listens on port 8001, so the refusal is already there when Connect returns.
    MemoryPeer& elsewhere = m_network.Connect(MakeSocketAddress({10, 0, 0, 1}, 8001));
    EXPECT_TRUE(elsewhere.IsRefused());
    MemoryPeer& waiting = m_network.Connect(SERVER);
    EXPECT_FALSE(waiting.IsRefused());
    EXPECT_TRUE(m_network.IsListening(SERVER));
    // Destroying the listener refuses the connection still in its queue. The peer itself stays
    // valid, so the test can go on asking it.
    m_listener.reset();
    EXPECT_TRUE(waiting.IsRefused());
    EXPECT_FALSE(waiting.IsAccepted());
    EXPECT_FALSE(m_network.IsListening(SERVER));
    // The address is free of listeners now, so a new connection is refused like one to a port
    // never used.
    EXPECT_TRUE(m_network.Connect(SERVER).IsRefused());
}

TEST_F(MemoryNetworkTest, AListenerOnTheWildcardAddressTakesConnectionsToAnyAddress) {
    Opened<Listener> wildcard = m_network.OpenListener();
    ASSERT_TRUE(wildcard.socket);
    EXPECT_EQ(wildcard.socket->Bind(MakeSocketAddress({0, 0, 0, 0}, 8000)), EADDRINUSE);
    ASSERT_EQ(wildcard.socket->Bind(MakeSocketAddress({0, 0, 0, 0}, 9000)), 0);
    ASSERT_EQ(wildcard.socket->Listen(), 0);
    m_network.Connect(MakeSocketAddress({192, 168, 1, 5}, 9000));
    EXPECT_TRUE(wildcard.socket->Accept().connection);
}

TEST_F(MemoryNetworkTest, SendAndReceiveCallsAreCountedPerConnectionFailedOnesIncluded) {
    MemoryPeer* a = nullptr;
    MemoryPeer* b = nullptr;
    auto toA = Accept(a, MakeSocketAddress({10, 0, 0, 7}, 50001));
    auto toB = Accept(b, MakeSocketAddress({10, 0, 0, 8}, 50002));
    ASSERT_TRUE(toA && toB);
    // Three sends to the same peer end in three ways: the first is taken, the second is blocked by
    // the hold and the third fails with EINVAL. Each raises the count by one.
    toA->Send(Bytes({1}));
    a->Hold(Direction::FromServer);
    toA->Send(Bytes({2}));
    a->FailNextSend(EINVAL);
    toA->Send(Bytes({3}));
    toB->Send(Bytes({4}));
    std::vector<uint8_t> ignored;
    Receive(*toB, ignored);
    EXPECT_EQ(a->SendCalls(), 3u);
    EXPECT_EQ(b->SendCalls(), 1u);
    // The network's count is the sum over its connections: 3 for `a` and 1 for `b`.
    EXPECT_EQ(m_network.SendCalls(), 4u);
    EXPECT_EQ(a->ReceiveCalls(), 0u);
    // This receive found nothing to read and is counted all the same.
    EXPECT_EQ(b->ReceiveCalls(), 1u);
}

TEST_F(MemoryNetworkTest, ThePeerSeesWhatTheServerSetAndHowItEndedTheConnection) {
    MemoryPeer* peer = nullptr;
    auto connection = Accept(peer);
    ASSERT_TRUE(connection);
    // An accepted connection starts out blocking and without keepalive; the server has to set both
    // on each connection.
    EXPECT_FALSE(peer->IsNonBlocking());
    EXPECT_FALSE(peer->KeepAliveSet());
    ASSERT_EQ(connection->SetNonBlocking(), 0);
    // The three values differ, so idle seconds and probes stored in each other's place would show.
    ASSERT_EQ(connection->SetKeepAlive({7, 3, 2}), 0);
    EXPECT_TRUE(peer->IsNonBlocking());
    ASSERT_TRUE(peer->KeepAliveSet());
    EXPECT_EQ(peer->KeepAliveSet()->idleSeconds, 7);
    EXPECT_EQ(peer->KeepAliveSet()->probes, 2);

    // Shutdown and close are told apart: after a shutdown the stream takes no more sends, but the
    // socket stays open until the connection is destroyed.
    ASSERT_EQ(connection->ShutdownBoth(), 0);
    EXPECT_TRUE(peer->ServerShutDown());
    EXPECT_FALSE(peer->ServerClosed());
    EXPECT_EQ(connection->Send(Bytes({1})).error, EPIPE);

    MemoryPeer* dropped = nullptr;
    auto other = Accept(dropped);
    // The other way round: the connection is closed without a shutdown before it.
    other.reset();
    EXPECT_TRUE(dropped->ServerClosed()) << "destroying a connection closes it";
    EXPECT_FALSE(dropped->ServerShutDown());
}

TEST_F(MemoryNetworkTest, EachListenerAndDatagramCallCanBeFailedOnceWithTheChosenError) {
    using Step = std::function<int(MemoryNetwork&)>;
    const SocketAddress address = MakeSocketAddress({10, 0, 0, 1}, 8100);
    const SocketAddress peer = MakeSocketAddress({10, 0, 0, 9}, 8009);
    // Builds a step that opens a listener, brings it as far as setUpSteps says (1 is bound, 2 is
    // also listening) and then makes the call under test. The listener is destroyed when the step
    // ends, which frees the address for the second run.
    auto listenerCall = [address](std::function<int(Listener&)> call, int setUpSteps) -> Step {
        return [=](MemoryNetwork& network) {
            Opened<Listener> opened = network.OpenListener();
            // A failed open gives its error as the step's result, which is how the OpenListener
            // case sees its ENOBUFS.
            if (!opened.socket) {
                return opened.error;
            }
            Listener& listener = *opened.socket;
            if (setUpSteps >= 1 && listener.Bind(address) != 0) {
                // -1 is neither ENOBUFS nor a value in whenFine, so a failed set-up cannot pass
                // for the expected result.
                return -1;
            }
            if (setUpSteps >= 2 && listener.Listen() != 0) {
                return -1;
            }
            return call(listener);
        };
    };
    // The same for a datagram socket, where none of the calls needs a bind first.
    auto datagramCall = [](std::function<int(DatagramSocket&)> call) -> Step {
        return [=](MemoryNetwork& network) {
            Opened<DatagramSocket> opened = network.OpenDatagramSocket();
            if (!opened.socket) {
                return opened.error;
            }
            return call(*opened.socket);
        };
    };
    // The same for an outgoing connection. One set-up step begins the connect, and EINPROGRESS is
    // its good result, not a failure.
    auto connectCall = [address](std::function<int(OutgoingConnection&)> call,
                                 int setUpSteps) -> Step {
        return [=](MemoryNetwork& network) {
            Opened<OutgoingConnection> opened = network.OpenConnection();
            if (!opened.socket) {
                return opened.error;
            }
            if (setUpSteps >= 1 && opened.socket->StartConnect(address) != EINPROGRESS) {
                return -1;
            }
            return call(*opened.socket);
        };
    };
    const uint8_t datagram[44] = {8};
    struct Case {
        Call call;
        Step step;
        int whenFine; // what the step gives when nothing is failed
    };
    // Not every call gives 0 when it is left alone. Accept and ReceiveDatagram have nothing
    // waiting, StartConnect leaves the connect under way, and PollConnect finds that nobody serves
    // the address.
    const Case cases[] = {
        {Call::OpenListener, listenerCall([](Listener&) { return 0; }, 0), 0},
        {Call::ListenerSetNonBlocking,
         listenerCall([](Listener& l) { return l.SetNonBlocking(); }, 0), 0},
        {Call::ListenerSetReuseAddress,
         listenerCall([](Listener& l) { return l.SetReuseAddress(); }, 0), 0},
        {Call::ListenerBind, listenerCall([&](Listener& l) { return l.Bind(address); }, 0), 0},
        {Call::Listen, listenerCall([](Listener& l) { return l.Listen(); }, 1), 0},
        {Call::Accept, listenerCall([](Listener& l) { return l.Accept().error; }, 2), EWOULDBLOCK},
        {Call::OpenDatagramSocket, datagramCall([](DatagramSocket&) { return 0; }), 0},
        {Call::SetBroadcast, datagramCall([](DatagramSocket& s) { return s.SetBroadcast(); }), 0},
        {Call::DatagramBind, datagramCall([&](DatagramSocket& s) { return s.Bind(address); }), 0},
        {Call::SendDatagram,
         datagramCall([&](DatagramSocket& s) { return s.SendTo(datagram, peer).error; }), 0},
        {Call::DatagramSetNonBlocking,
         datagramCall([](DatagramSocket& s) { return s.SetNonBlocking(); }), 0},
        {Call::DatagramSetReuseAddress,
         datagramCall([](DatagramSocket& s) { return s.SetReuseAddress(); }), 0},
        {Call::ReceiveDatagram, datagramCall([](DatagramSocket& s) {
             uint8_t buffer[44];
             return s.ReceiveFrom(buffer).error;
         }),
         EWOULDBLOCK},
        {Call::OpenConnection, connectCall([](OutgoingConnection&) { return 0; }, 0), 0},
        {Call::StartConnect,
         connectCall([&](OutgoingConnection& c) { return c.StartConnect(address); }, 0),
         EINPROGRESS},
        {Call::PollConnect, connectCall([](OutgoingConnection& c) { return c.PollConnect(); }, 1),
         ECONNREFUSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.call));
        // A new network for each case, so a failure that was armed but not met cannot reach the
        // next one.
        MemoryNetwork network;
        // ENOBUFS is none of the values in whenFine, so the failed call and the plain one cannot
        // be mistaken for each other.
        network.FailNext(c.call, ENOBUFS);
        EXPECT_EQ(c.step(network), ENOBUFS);
        EXPECT_EQ(c.step(network), c.whenFine) << "only the next call fails";
    }
}

TEST_F(MemoryNetworkTest, DatagramsSentAreKeptWithTheirSourceAndDestination) {
    Opened<DatagramSocket> opened = m_network.OpenDatagramSocket();
    ASSERT_TRUE(opened.socket);
    DatagramSocket& socket = *opened.socket;
    const SocketAddress everyone = MakeSocketAddress({255, 255, 255, 255}, 8009);
    // As with real sockets, sending to the broadcast address without asking for broadcast first is
    // refused with EACCES.
    EXPECT_EQ(socket.SendTo(Bytes({8, 0, 0, 0}), everyone).error, EACCES);
    EXPECT_TRUE(m_network.Datagrams().empty()) << "a refused datagram is not sent";

    ASSERT_EQ(socket.SetBroadcast(), 0);
    // Bound to a fixed address but to port 0, so the source address below is known while the port
    // is the network's choice.
    ASSERT_EQ(socket.Bind(MakeSocketAddress({10, 0, 0, 1}, 0)), 0);
    EXPECT_EQ(socket.SendTo(Bytes({8, 0, 0, 0}), everyone).count, 4u);
    EXPECT_EQ(socket.SendTo(Bytes({9}), MakeSocketAddress({10, 0, 0, 9}, 7)).count, 1u);

    const auto& sent = m_network.Datagrams();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(AddressOctets(sent[0].from), (std::array<uint8_t, 4>{10, 0, 0, 1}));
    EXPECT_NE(AddressPort(sent[0].from), 0) << "a bind to port 0 gets a port";
    EXPECT_EQ(AddressOctets(sent[0].to), (std::array<uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(AddressPort(sent[0].to), 8009);
    // Datagrams are kept in the order they were sent, each with its own bytes, and are not joined
    // as in a stream.
    EXPECT_EQ(sent[0].bytes, Bytes({8, 0, 0, 0}));
    EXPECT_EQ(sent[1].bytes, Bytes({9}));
    m_network.ClearDatagrams();
    EXPECT_TRUE(m_network.Datagrams().empty());
}

// --- Connections the program opens.

const SocketAddress SERVED = MakeSocketAddress({10, 0, 0, 2}, 8000);

// A connection the program opened, begun to `to`.
std::unique_ptr<OutgoingConnection> StartConnect(MemoryNetwork& network, const SocketAddress& to) {
    // Gives null when the open fails, so callers check the result. The connection is returned with
    // its connect still under way; PollConnect has to report how it ends.
    Opened<OutgoingConnection> opened = network.OpenConnection();
    EXPECT_TRUE(opened.socket);
    if (opened.socket) {
        EXPECT_EQ(opened.socket->StartConnect(to), EINPROGRESS)
            << "a connect never completes at once";
    }
    return std::move(opened.socket);
}

// One way an address may answer a connect. The name becomes part of the test's name.
struct ServedCase {
    const char* name;
    std::optional<ServeMode> mode; // none: nobody serves the address
    int outcome;                   // what the polls report
};

class ServedAddresses : public testing::TestWithParam<ServedCase> {};

TEST_P(ServedAddresses, AnswerTheConnectAtTheFirstPollAsTheirModeSays) {
    const ServedCase& c = GetParam();
    MemoryNetwork network;
    if (c.mode) {
        network.Serve(SERVED, *c.mode);
    }
    auto connection = StartConnect(network, SERVED);
    ASSERT_TRUE(connection);
    // The far end is listed as soon as the connect has begun, before any poll has reported a
    // result.
    ASSERT_EQ(network.ConnectionsTo(SERVED).size(), 1u);
    MemoryPeer& far = *network.ConnectionsTo(SERVED).front();
    EXPECT_TRUE(far.IsConnecting());
    uint8_t buffer[8];
    // Until the connect is decided a receive gives EWOULDBLOCK, the same as on a connected stream
    // with nothing to read, and not ENOTCONN.
    EXPECT_EQ(connection->Receive(buffer).error, EWOULDBLOCK) << "while the connect goes on";

    // The result is not used up by reading it: each further poll reports the same outcome.
    for (int poll = 0; poll < 3; ++poll) {
        EXPECT_EQ(connection->PollConnect(), c.outcome) << "poll " << poll;
    }
    // The far end is in just one of the three states, and the outcome of the polls decides which
    // one.
    EXPECT_EQ(far.IsConnecting(), c.outcome == EINPROGRESS);
    EXPECT_EQ(far.IsAccepted(), c.outcome == 0);
    EXPECT_EQ(far.IsRefused(), c.outcome == ECONNREFUSED);
    if (c.outcome == ECONNREFUSED) {
        // After a refusal the two calls fail differently: there is no stream to read from, and a
        // send finds it broken.
        EXPECT_EQ(connection->Receive(buffer).error, ENOTCONN);
        EXPECT_EQ(connection->Send(Bytes({1})).error, EPIPE);
    }
}

// With the instance name left empty, the last part of each test's name comes from the case. gtest
// requires these names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(, ServedAddresses,
                         testing::Values(ServedCase{"Accepting", ServeMode::Accept, 0},
                                         ServedCase{"Refusing", ServeMode::Refuse, ECONNREFUSED},
                                         ServedCase{"Silent", ServeMode::Silent, EINPROGRESS},
                                         ServedCase{"NotServed", std::nullopt, ECONNREFUSED}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryNetworkConnect, ASilentConnectGoesOnUntilTheTestDecidesItOrTheProgramGivesUp) {
    struct Case {
        const char* name;
        // Runs on the far end after many polls, playing what the silent server or the network does
        // in the end.
        std::function<void(MemoryPeer&)> decide;
        int outcome;
    };
    const Case cases[] = {
        {"completed", [](MemoryPeer& far) { far.CompleteConnect(); }, 0},
        {"failed", [](MemoryPeer& far) { far.FailConnect(ETIMEDOUT); }, ETIMEDOUT},
        {"undecided", [](MemoryPeer&) {}, EINPROGRESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryNetwork network;
        network.Serve(SERVED, ServeMode::Silent);
        auto connection = StartConnect(network, SERVED);
        ASSERT_TRUE(connection);
        MemoryPeer& far = *network.ConnectionsTo(SERVED).front();
        // A hundred polls show that the number of polls does not end a silent connect.
        for (int poll = 0; poll < 100; ++poll) {
            ASSERT_EQ(connection->PollConnect(), EINPROGRESS);
        }
        // The decision is only stored here. The far end still counts as connecting until the next
        // poll reports the result to the program.
        c.decide(far);
        EXPECT_TRUE(far.IsConnecting()) << "decided, but not reported yet";
        EXPECT_EQ(connection->PollConnect(), c.outcome);
        EXPECT_EQ(connection->PollConnect(), c.outcome);
        // The undecided case is left out, because there a later FailConnect would still be in time
        // and change the outcome.
        if (c.outcome != EINPROGRESS) {
            far.FailConnect(EHOSTUNREACH); // too late for a connect already ended
            EXPECT_EQ(connection->PollConnect(), c.outcome);
        }
    }

    MemoryNetwork network;
    network.Serve(SERVED, ServeMode::Silent);
    auto abandoned = StartConnect(network, SERVED);
    ASSERT_TRUE(abandoned);
    MemoryPeer& far = *network.ConnectionsTo(SERVED).front();
    // Destroying the connection in the middle of its connect ends the connect. Although the
    // program is the client here, MemoryPeer still calls the program's end the server, so
    // ServerClosed tells of the program's socket.
    abandoned.reset();
    EXPECT_FALSE(far.IsConnecting());
    EXPECT_TRUE(far.ServerClosed()) << "the program closed the socket of the connect it gave up";
}

TEST(MemoryNetworkConnect, EveryConnectToAnAddressIsListedWhateverCameOfIt) {
    MemoryNetwork network;
    const SocketAddress other = MakeSocketAddress({10, 0, 0, 2}, 8001);
    network.Serve(SERVED, ServeMode::Refuse);
    auto first = StartConnect(network, SERVED);
    auto elsewhere = StartConnect(network, other);
    network.Serve(SERVED, ServeMode::Accept); // for the connects that come later
    auto second = StartConnect(network, SERVED);
    ASSERT_TRUE(first && second && elsewhere);
    // Polled after the switch to Accept and still refused: what counts is the mode in force when
    // the connect began, not when it is polled.
    EXPECT_EQ(first->PollConnect(), ECONNREFUSED);
    EXPECT_EQ(second->PollConnect(), 0);
    EXPECT_EQ(elsewhere->PollConnect(), ECONNREFUSED);

    // Peers are listed in the order their connects began, refused ones included, and connects to
    // other addresses are left out.
    const std::vector<MemoryPeer*> peers = network.ConnectionsTo(SERVED);
    ASSERT_EQ(peers.size(), 2u);
    EXPECT_TRUE(peers[0]->IsRefused());
    EXPECT_TRUE(peers[1]->IsAccepted());
    EXPECT_EQ(network.ConnectAttempts(SERVED), 2u);
    EXPECT_EQ(network.ConnectAttempts(other), 1u);
    // Asking about an address nobody has connected to gives 0.
    EXPECT_EQ(network.ConnectAttempts(MakeSocketAddress({10, 0, 0, 3}, 8000)), 0u);
}

// The program is the client and the test plays the server through m_far. The names on MemoryPeer
// stay as they are for accepted connections: ToServer leads to the program, and FromServer carries
// what the program sends.
class ServedConnection : public testing::Test {
protected:
    void SetUp() override {
        m_network.Serve(SERVED, ServeMode::Accept);
        m_connection = StartConnect(m_network, SERVED);
        ASSERT_TRUE(m_connection);
        // Set while the connect is still under way, so that a test can check that the setting
        // outlives the connect's completion.
        ASSERT_EQ(m_connection->SetKeepAlive(GAME_KEEPALIVE), 0);
        ASSERT_EQ(m_connection->PollConnect(), 0);
        m_far = m_network.ConnectionsTo(SERVED).front();
    }

    IoResult Receive(std::vector<uint8_t>& into, std::size_t size = 64) {
        std::vector<uint8_t> buffer(size);
        const IoResult result = m_connection->Receive(buffer);
        if (!result.Failed()) {
            into.insert(into.end(), buffer.begin(), buffer.begin() + result.count);
        }
        return result;
    }

    // Declared before the connection, so it outlives the connection opened from it.
    MemoryNetwork m_network;
    std::unique_ptr<OutgoingConnection> m_connection;
    // Points to a peer handed out by the network; the test does not delete it.
    MemoryPeer* m_far = nullptr;
};

TEST_F(ServedConnection, TheTestPlaysTheServerWithTheFaultsOfAnyConnection) {
    EXPECT_TRUE(m_far->IsNonBlocking()) << "non-blocking from the connect on";
    ASSERT_TRUE(m_far->KeepAliveSet()) << "set before the connect, kept for it";
    EXPECT_EQ(m_far->KeepAliveSet()->idleSeconds, GAME_KEEPALIVE.idleSeconds);

    std::vector<uint8_t> received;
    EXPECT_EQ(Receive(received).error, EWOULDBLOCK);
    m_far->Send(Bytes({1, 2, 3, 4, 5}));
    m_far->Hold(Direction::ToServer);
    EXPECT_EQ(Receive(received).error, EWOULDBLOCK) << "held";
    m_far->Release(Direction::ToServer);
    m_far->Dribble(Direction::ToServer, 2);
    // Two of the five bytes pass under the limit, and the other three stay for later calls.
    EXPECT_EQ(Receive(received).count, 2u);
    // The failure comes in the middle of the stream and must not cost any bytes: the next receive
    // still gets the remaining three.
    m_far->FailNextReceive(EINTR);
    EXPECT_EQ(Receive(received).error, EINTR);
    m_far->Dribble(Direction::ToServer, MemoryPeer::UNLIMITED);
    EXPECT_EQ(Receive(received).count, 3u);
    EXPECT_EQ(received, Bytes({1, 2, 3, 4, 5}));

    EXPECT_EQ(m_connection->Send(Bytes({9, 8})).count, 2u);
    m_far->Hold(Direction::FromServer);
    EXPECT_EQ(m_connection->Send(Bytes({7})).error, EWOULDBLOCK);
    m_far->Release(Direction::FromServer);
    m_far->FailNextSend(ENOBUFS);
    EXPECT_EQ(m_connection->Send(Bytes({7})).error, ENOBUFS);
    // The blocked send and the failed one left nothing behind; just the first send's bytes
    // arrived.
    EXPECT_EQ(m_far->Take(), Bytes({9, 8}));
    // Three sends, taken, blocked and failed. The five receives are two that gave EWOULDBLOCK, one
    // of two bytes, one failed with EINTR and one of three bytes.
    EXPECT_EQ(m_far->SendCalls(), 3u);
    EXPECT_EQ(m_far->ReceiveCalls(), 5u);
}

TEST_F(ServedConnection, TheServersCloseAndResetReachTheProgramsEnd) {
    m_far->Send(Bytes({1}));
    m_far->Close();
    std::vector<uint8_t> received;
    EXPECT_EQ(Receive(received).count, 1u);
    EXPECT_EQ(Receive(received).count, 0u) << "the end of the stream";

    // A second network with a connection of its own, because the fixture's connection has already
    // ended with a close and could not show a reset.
    MemoryNetwork network;
    network.Serve(SERVED, ServeMode::Accept);
    auto reset = StartConnect(network, SERVED);
    ASSERT_EQ(reset->PollConnect(), 0);
    network.ConnectionsTo(SERVED).front()->Reset();
    uint8_t buffer[8];
    // The program's own outgoing connection sees a reset as an accepted one does: ECONNRESET once,
    // then EPIPE on a send.
    EXPECT_EQ(reset->Receive(buffer).error, ECONNRESET);
    EXPECT_EQ(reset->Send(Bytes({1})).error, EPIPE);
}

TEST_F(ServedConnection, TheProgramsShutdownAndCloseShowAtTheServer) {
    EXPECT_EQ(m_connection->ShutdownBoth(), 0);
    EXPECT_TRUE(m_far->ServerShutDown());
    // The shutdown alone does not close the socket; that shows at the far end only when the
    // connection is destroyed.
    EXPECT_FALSE(m_far->ServerClosed());
    m_connection.reset();
    EXPECT_TRUE(m_far->ServerClosed());
}

// --- Both ends the program's, through a listener of the same network.

class ProgramToProgram : public testing::Test {
protected:
    void SetUp() override {
        Opened<Listener> opened = m_network.OpenListener();
        ASSERT_TRUE(opened.socket);
        m_listener = std::move(opened.socket);
        ASSERT_EQ(m_listener->Bind(MakeSocketAddress({0, 0, 0, 0}, 8000)), 0);
        ASSERT_EQ(m_listener->Listen(), 0);
        m_client = StartConnect(m_network, SERVER);
        ASSERT_TRUE(m_client);
    }

    // The client's connect reported done, and the server's accept.
    void Accept() {
        // An ASSERT leaves only this helper and not the test that called it, so callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE to stop there too.
        ASSERT_EQ(m_client->PollConnect(), 0);
        AcceptResult accepted = m_listener->Accept();
        ASSERT_TRUE(accepted.connection);
        m_peerAddress = accepted.peer;
        m_server = std::move(accepted.connection);
    }

    // Takes the stream type that both ends share, so one helper reads for the client and for the
    // server.
    static IoResult Receive(ByteStream& stream, std::vector<uint8_t>& into) {
        uint8_t buffer[64];
        const IoResult result = stream.Receive(buffer);
        if (!result.Failed()) {
            into.insert(into.end(), buffer, buffer + result.count);
        }
        return result;
    }

    // Members are destroyed in reverse order: both ends and the listener go before the network
    // they came from.
    MemoryNetwork m_network;
    std::unique_ptr<Listener> m_listener;
    std::unique_ptr<OutgoingConnection> m_client;
    std::unique_ptr<Connection> m_server;
    SocketAddress m_peerAddress{};
};

TEST_F(ProgramToProgram, TheConnectWaitsInTheAcceptQueueAndTheEndsTalkToEachOther) {
    // The connect is in the listener's queue from the moment it begins, before the client polls.
    EXPECT_EQ(m_network.PendingAccepts(SERVER), 1u);
    EXPECT_EQ(m_client->PollConnect(), 0) << "complete before any accept, as over TCP";
    ASSERT_NO_FATAL_FAILURE(Accept());
    // The client was not bound to an address, so the server sees it come from 127.0.0.1.
    EXPECT_EQ(AddressOctets(m_peerAddress), (std::array<uint8_t, 4>{127, 0, 0, 1}));
    ASSERT_EQ(m_network.ConnectionsTo(SERVER).size(), 1u);
    EXPECT_TRUE(m_network.ConnectionsTo(SERVER).front()->IsAccepted());

    std::vector<uint8_t> atServer;
    std::vector<uint8_t> atClient;
    // With nothing sent yet both ends get EWOULDBLOCK, so neither takes a quiet peer for the end
    // of the stream.
    EXPECT_EQ(Receive(*m_server, atServer).error, EWOULDBLOCK);
    EXPECT_EQ(Receive(*m_client, atClient).error, EWOULDBLOCK);
    // Different lengths each way, so that bytes handed back to their own sender would show in the
    // counts.
    EXPECT_EQ(m_client->Send(Bytes({1, 2, 3})).count, 3u);
    EXPECT_EQ(m_server->Send(Bytes({4, 5})).count, 2u);
    EXPECT_EQ(Receive(*m_server, atServer).count, 3u);
    EXPECT_EQ(Receive(*m_client, atClient).count, 2u);
    EXPECT_EQ(atServer, Bytes({1, 2, 3}));
    EXPECT_EQ(atClient, Bytes({4, 5}));

    // The test's faults still act on the server's end.
    m_network.ConnectionsTo(SERVER).front()->Hold(Direction::FromServer);
    EXPECT_EQ(m_server->Send(Bytes({6})).error, EWOULDBLOCK);
}

TEST_F(ProgramToProgram, TheClientsCloseEndsTheServersStreamAfterItsLastBytes) {
    ASSERT_NO_FATAL_FAILURE(Accept());
    m_client->Send(Bytes({7}));
    // Closed with one byte unread at the server. A close, unlike a reset, lets it arrive before
    // the stream ends.
    m_client.reset();
    std::vector<uint8_t> atServer;
    EXPECT_EQ(Receive(*m_server, atServer).count, 1u);
    EXPECT_EQ(Receive(*m_server, atServer).count, 0u);
    EXPECT_EQ(atServer, Bytes({7}));
}

TEST_F(ProgramToProgram, AListenerThatClosesBeforeTheAcceptResetsTheClient) {
    // The connect has completed although nobody accepted it. That is why the client learns of the
    // listener's end as a reset of a working connection and not as ECONNREFUSED.
    EXPECT_EQ(m_client->PollConnect(), 0);
    m_listener.reset();
    std::vector<uint8_t> atClient;
    EXPECT_EQ(Receive(*m_client, atClient).error, ECONNRESET);
    // The reset is reported once; later receives give the end of the stream and sends give EPIPE.
    EXPECT_EQ(Receive(*m_client, atClient).count, 0u);
    EXPECT_EQ(m_client->Send(Bytes({1})).error, EPIPE);
}

TEST_F(ProgramToProgram, AClientSendingToAServerThatHasGoneIsTakenOnceAndThenFails) {
    ASSERT_NO_FATAL_FAILURE(Accept());
    m_server.reset();
    std::vector<uint8_t> atClient;
    // The server left without sending anything, so its close reads as a plain end of the stream.
    EXPECT_EQ(Receive(*m_client, atClient).count, 0u);
    EXPECT_EQ(m_client->Send(Bytes({1})).count, 1u);
    // Already EPIPE, with no ECONNRESET in between, unlike the sends after the close of a peer
    // that the test plays itself.
    EXPECT_EQ(m_client->Send(Bytes({1})).error, EPIPE);
    EXPECT_EQ(Receive(*m_client, atClient).count, 0u);
}

// --- Datagrams in.

std::unique_ptr<DatagramSocket> BoundDatagramSocket(MemoryNetwork& network,
                                                    const SocketAddress& address) {
    Opened<DatagramSocket> opened = network.OpenDatagramSocket();
    EXPECT_TRUE(opened.socket);
    if (!opened.socket) {
        return nullptr;
    }
    // Asked for before the bind, since that is where a port already in use is refused. It lets
    // several of these sockets share one port.
    EXPECT_EQ(opened.socket->SetReuseAddress(), 0);
    EXPECT_EQ(opened.socket->SetNonBlocking(), 0);
    EXPECT_EQ(opened.socket->Bind(address), 0);
    return std::move(opened.socket);
}

// The first byte of each datagram waiting at the socket, in order.
std::vector<uint8_t> FirstBytes(DatagramSocket& socket) {
    std::vector<uint8_t> firsts;
    uint8_t buffer[64];
    DatagramResult result;
    // Takes datagrams until a receive fails, so the socket's queue is empty afterwards and a
    // second call would give an empty list.
    while (!(result = socket.ReceiveFrom(buffer)).Failed()) {
        // An empty datagram is listed as 0; the buffer would still hold the first byte of the one
        // before it.
        firsts.push_back(result.count > 0 ? buffer[0] : 0);
    }
    // Any error ends the loop, so this makes sure it was the empty queue and not some other
    // failure.
    EXPECT_EQ(result.error, EWOULDBLOCK);
    return firsts;
}

TEST(MemoryNetworkDatagrams, ADeliveredDatagramReachesEverySocketBoundToItsPortAndAddress) {
    MemoryNetwork network;
    auto anywhere = BoundDatagramSocket(network, MakeSocketAddress({0, 0, 0, 0}, 8009));
    auto hostOnly = BoundDatagramSocket(network, MakeSocketAddress({10, 0, 0, 5}, 8009));
    auto otherPort = BoundDatagramSocket(network, MakeSocketAddress({0, 0, 0, 0}, 9000));
    Opened<DatagramSocket> unbound = network.OpenDatagramSocket();
    ASSERT_TRUE(anywhere && hostOnly && otherPort && unbound.socket);
    const SocketAddress from = MakeSocketAddress({10, 0, 0, 9}, 40000);

    EXPECT_EQ(network.Deliver(MakeSocketAddress({10, 0, 0, 5}, 8009), Bytes({1}), from), 2u);
    EXPECT_EQ(network.Deliver(MakeSocketAddress({10, 0, 0, 6}, 8009), Bytes({2}), from), 1u);
    EXPECT_EQ(network.Deliver(MakeSocketAddress({255, 255, 255, 255}, 8009), Bytes({3}), from), 2u);
    EXPECT_EQ(network.Deliver(MakeSocketAddress({10, 0, 0, 5}, 8010), Bytes({4}), from), 0u);

    uint8_t buffer[8];
    // Taken by hand to look at its source address; the two left in this queue are checked next.
    const DatagramResult first = anywhere->ReceiveFrom(buffer);
    EXPECT_EQ(first.count, 1u);
    EXPECT_EQ(AddressOctets(first.from), AddressOctets(from));
    EXPECT_EQ(AddressPort(first.from), 40000);
    EXPECT_EQ(FirstBytes(*anywhere), Bytes({2, 3}));
    // Each socket has its own copy: taking datagram 1 from `anywhere` did not take it from here.
    // Datagram 2 was for another address.
    EXPECT_EQ(FirstBytes(*hostOnly), Bytes({1, 3}));
    EXPECT_TRUE(FirstBytes(*otherPort).empty());
    // A socket without a port hears nothing, not even the broadcast.
    EXPECT_EQ(unbound.socket->ReceiveFrom(buffer).error, EWOULDBLOCK);
}

TEST(MemoryNetworkDatagrams, ALongDatagramIsDroppedWithMsgSizeAndAFullQueueDropsTheNewest) {
    MemoryNetwork network;
    auto socket = BoundDatagramSocket(network, MakeSocketAddress({0, 0, 0, 0}, 8009));
    ASSERT_TRUE(socket);
    const SocketAddress to = MakeSocketAddress({10, 0, 0, 5}, 8009);
    const SocketAddress from = MakeSocketAddress({10, 0, 0, 9}, 40000);
    // One byte more than the buffer below holds, followed by one that fits it exactly.
    network.Deliver(to, std::vector<uint8_t>(45, 1), from);
    network.Deliver(to, std::vector<uint8_t>(44, 2), from);
    uint8_t buffer[44];
    // The long datagram is dropped whole and not cut to fit, so the next receive gets the second
    // one, whose bytes are all 2.
    EXPECT_EQ(socket->ReceiveFrom(buffer).error, EMSGSIZE);
    const DatagramResult fits = socket->ReceiveFrom(buffer);
    EXPECT_EQ(fits.count, 44u);
    EXPECT_EQ(buffer[0], 2);

    // Both datagrams above have been taken, so the queue is empty and this fills it exactly to its
    // limit.
    for (std::size_t i = 0; i < MemoryNetwork::DATAGRAM_QUEUE_LIMIT; ++i) {
        ASSERT_EQ(network.Deliver(to, Bytes({static_cast<uint8_t>(i)}), from), 1u);
    }
    EXPECT_EQ(network.Deliver(to, Bytes({0xEE}), from), 0u) << "the queue is full";
    const std::vector<uint8_t> firsts = FirstBytes(*socket);
    ASSERT_EQ(firsts.size(), MemoryNetwork::DATAGRAM_QUEUE_LIMIT);
    // The last one kept is the last that fitted, so the 0xEE was dropped and no older datagram
    // made room for it. The cast matches the one used when filling, where numbers above 255 wrap.
    EXPECT_EQ(firsts.back(), static_cast<uint8_t>(MemoryNetwork::DATAGRAM_QUEUE_LIMIT - 1));
}

TEST(MemoryNetworkDatagrams, ABroadcastSentOnTheNetworkIsHeardByItsSocketsWithItsSource) {
    MemoryNetwork network;
    auto hearing = BoundDatagramSocket(network, MakeSocketAddress({0, 0, 0, 0}, 8009));
    Opened<DatagramSocket> sender = network.OpenDatagramSocket();
    ASSERT_TRUE(hearing && sender.socket);
    ASSERT_EQ(sender.socket->SetBroadcast(), 0);
    // The network picks the port, so the test cannot name it and compares it with the recorded
    // datagram below.
    ASSERT_EQ(sender.socket->Bind(MakeSocketAddress({10, 0, 0, 1}, 0)), 0);
    ASSERT_EQ(
        sender.socket->SendTo(Bytes({8}), MakeSocketAddress({255, 255, 255, 255}, 8009)).error, 0);
    uint8_t buffer[8];
    const DatagramResult heard = hearing->ReceiveFrom(buffer);
    ASSERT_EQ(heard.count, 1u);
    EXPECT_EQ(AddressOctets(heard.from), (std::array<uint8_t, 4>{10, 0, 0, 1}));
    // Both sides hold the port in network byte order, so they can be compared without converting.
    EXPECT_EQ(heard.from.sin_port, network.Datagrams().front().from.sin_port);
    EXPECT_EQ(network.Datagrams().size(), 1u) << "and the test still sees it sent";
}

TEST(MemoryNetworkDatagrams, APortIsSharedOnlyBySocketsThatAllAskToShareIt) {
    MemoryNetwork network;
    const SocketAddress port = MakeSocketAddress({0, 0, 0, 0}, 8009);
    Opened<DatagramSocket> first = network.OpenDatagramSocket();
    Opened<DatagramSocket> second = network.OpenDatagramSocket();
    ASSERT_TRUE(first.socket && second.socket);
    ASSERT_EQ(first.socket->Bind(port), 0);
    ASSERT_EQ(second.socket->SetReuseAddress(), 0);
    EXPECT_EQ(second.socket->Bind(MakeSocketAddress({10, 0, 0, 5}, 8009)), EADDRINUSE)
        << "the first did not ask to share";
    // Destroying the socket gives up its port. The failed bind has not used up the second socket,
    // which now binds even to the wildcard address.
    first.socket.reset();
    EXPECT_EQ(second.socket->Bind(port), 0) << "free once the first is gone";
}

} // namespace
