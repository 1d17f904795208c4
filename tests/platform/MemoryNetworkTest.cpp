// The faults a test can put on the network in memory, and what it lets the
// test see of what the server did.

#include "MemoryNetwork.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace platform;
using Direction = MemoryPeer::Direction;
using Call = MemoryNetwork::Call;

namespace {

const SocketAddress SERVER = MakeSocketAddress({10, 0, 0, 1}, 8000);

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> bytes) {
    return bytes;
}

class MemoryNetworkTest : public testing::Test {
protected:
    void SetUp() override {
        Opened<Listener> opened = m_network.OpenListener();
        ASSERT_TRUE(opened.socket);
        m_listener = std::move(opened.socket);
        ASSERT_EQ(m_listener->Bind(SERVER), 0);
        ASSERT_EQ(m_listener->Listen(), 0);
    }

    // A connection from `from`, accepted by the server.
    std::unique_ptr<Connection> Accept(MemoryPeer*& peer, const SocketAddress& from) {
        peer = &m_network.Connect(SERVER, from);
        AcceptResult accepted = m_listener->Accept();
        EXPECT_EQ(accepted.error, 0);
        return std::move(accepted.connection);
    }

    std::unique_ptr<Connection> Accept(MemoryPeer*& peer) {
        return Accept(peer, MakeSocketAddress({10, 0, 0, 7}, 50000));
    }

    static IoResult Receive(Connection& connection, std::vector<uint8_t>& into,
                            std::size_t size = 64) {
        std::vector<uint8_t> buffer(size);
        const IoResult result = connection.Receive(buffer);
        if (!result.Failed()) {
            into.insert(into.end(), buffer.begin(), buffer.begin() + result.count);
        }
        return result;
    }

    MemoryNetwork m_network;
    std::unique_ptr<Listener> m_listener;
};

TEST_F(MemoryNetworkTest, HoldingOneDirectionStopsOnlyThatDirectionUntilReleased) {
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
        peer->Hold(c.held);

        std::vector<uint8_t> received;
        const IoResult receive = Receive(*connection, received);
        const IoResult send = connection->Send(Bytes({9, 8}));
        EXPECT_EQ(receive.error, c.receiveBlocked ? EWOULDBLOCK : 0);
        EXPECT_EQ(send.error, c.sendBlocked ? EWOULDBLOCK : 0);
        EXPECT_EQ(peer->Unread(), c.sendBlocked ? 0u : 2u);

        peer->Release(c.held);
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
    for (int i = 0; i < 3; ++i) {
        counts.push_back(Receive(*connection, received).count);
    }
    EXPECT_EQ(counts, (std::vector<std::size_t>{3, 3, 1}));
    EXPECT_EQ(received, Bytes({1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(connection->Send(Bytes({1, 2, 3, 4, 5, 6})).count, 4u);

    peer->Dribble(Direction::Both, MemoryPeer::UNLIMITED);
    EXPECT_EQ(connection->Send(Bytes({5, 6})).count, 2u);
    EXPECT_EQ(peer->Take(), Bytes({1, 2, 3, 4, 5, 6}));
}

TEST_F(MemoryNetworkTest, AFailedCallFailsOnceWithTheChosenError) {
    using Arm = void (MemoryPeer::*)(int);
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
    EXPECT_EQ(Receive(*connection, received).count, 0u);
    EXPECT_EQ(received, Bytes({1, 2}));

    EXPECT_EQ(connection->Send(Bytes({4, 5})).count, 2u);
    EXPECT_EQ(peer->Unread(), 0u) << "a closed peer reads nothing";
    EXPECT_EQ(connection->Send(Bytes({4})).error, ECONNRESET);
    EXPECT_EQ(connection->Send(Bytes({4})).error, EPIPE);
    EXPECT_EQ(Receive(*connection, received).count, 0u);
}

TEST_F(MemoryNetworkTest, AResetDropsUnreadBytesAndFailsOnlyTheFirstCallWithConnReset) {
    struct Case {
        const char* first;
        bool receiveFirst;
    };
    for (const Case c : {Case{"receive first", true}, Case{"send first", false}}) {
        SCOPED_TRACE(c.first);
        MemoryPeer* peer = nullptr;
        auto connection = Accept(peer);
        ASSERT_TRUE(connection);
        peer->Send(Bytes({1, 2, 3}));
        peer->Reset();
        std::vector<uint8_t> received;
        if (c.receiveFirst) {
            EXPECT_EQ(Receive(*connection, received).error, ECONNRESET);
            EXPECT_EQ(connection->Send(Bytes({1})).error, EPIPE);
        } else {
            EXPECT_EQ(connection->Send(Bytes({1})).error, ECONNRESET);
            const IoResult later = Receive(*connection, received);
            EXPECT_EQ(later.error, 0);
            EXPECT_EQ(later.count, 0u);
        }
        EXPECT_TRUE(received.empty());
    }
}

TEST_F(MemoryNetworkTest, PendingConnectionsAreAcceptedOneACallInTheOrderTheyCame) {
    const SocketAddress first = MakeSocketAddress({10, 0, 0, 7}, 40001);
    const SocketAddress second = MakeSocketAddress({10, 0, 0, 8}, 40002);
    MemoryPeer& a = m_network.Connect(SERVER, first);
    MemoryPeer& b = m_network.Connect(SERVER, second);
    EXPECT_EQ(m_network.PendingAccepts(SERVER), 2u);
    EXPECT_FALSE(a.IsAccepted());

    const AcceptResult one = m_listener->Accept();
    ASSERT_TRUE(one.connection);
    EXPECT_EQ(AddressOctets(one.peer), AddressOctets(first));
    EXPECT_EQ(AddressPort(one.peer), 40001);
    EXPECT_TRUE(a.IsAccepted());
    EXPECT_FALSE(b.IsAccepted());
    const AcceptResult two = m_listener->Accept();
    ASSERT_TRUE(two.connection);
    EXPECT_EQ(AddressOctets(two.peer), AddressOctets(second));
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
    MemoryPeer& elsewhere = m_network.Connect(MakeSocketAddress({10, 0, 0, 1}, 8001));
    EXPECT_TRUE(elsewhere.IsRefused());
    MemoryPeer& waiting = m_network.Connect(SERVER);
    EXPECT_FALSE(waiting.IsRefused());
    EXPECT_TRUE(m_network.IsListening(SERVER));
    m_listener.reset();
    EXPECT_TRUE(waiting.IsRefused());
    EXPECT_FALSE(waiting.IsAccepted());
    EXPECT_FALSE(m_network.IsListening(SERVER));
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
    EXPECT_EQ(m_network.SendCalls(), 4u);
    EXPECT_EQ(a->ReceiveCalls(), 0u);
    EXPECT_EQ(b->ReceiveCalls(), 1u);
}

TEST_F(MemoryNetworkTest, ThePeerSeesWhatTheServerSetAndHowItEndedTheConnection) {
    MemoryPeer* peer = nullptr;
    auto connection = Accept(peer);
    ASSERT_TRUE(connection);
    EXPECT_FALSE(peer->IsNonBlocking());
    EXPECT_FALSE(peer->KeepAliveSet());
    ASSERT_EQ(connection->SetNonBlocking(), 0);
    ASSERT_EQ(connection->SetKeepAlive({7, 3, 2}), 0);
    EXPECT_TRUE(peer->IsNonBlocking());
    ASSERT_TRUE(peer->KeepAliveSet());
    EXPECT_EQ(peer->KeepAliveSet()->idleSeconds, 7);
    EXPECT_EQ(peer->KeepAliveSet()->probes, 2);

    ASSERT_EQ(connection->ShutdownBoth(), 0);
    EXPECT_TRUE(peer->ServerShutDown());
    EXPECT_FALSE(peer->ServerClosed());
    EXPECT_EQ(connection->Send(Bytes({1})).error, EPIPE);

    MemoryPeer* dropped = nullptr;
    auto other = Accept(dropped);
    other.reset();
    EXPECT_TRUE(dropped->ServerClosed()) << "destroying a connection closes it";
    EXPECT_FALSE(dropped->ServerShutDown());
}

TEST_F(MemoryNetworkTest, EachListenerAndDatagramCallCanBeFailedOnceWithTheChosenError) {
    using Step = std::function<int(MemoryNetwork&)>;
    const SocketAddress address = MakeSocketAddress({10, 0, 0, 1}, 8100);
    const SocketAddress peer = MakeSocketAddress({10, 0, 0, 9}, 8009);
    auto listenerCall = [address](std::function<int(Listener&)> call, int setUpSteps) -> Step {
        return [=](MemoryNetwork& network) {
            Opened<Listener> opened = network.OpenListener();
            if (!opened.socket) {
                return opened.error;
            }
            Listener& listener = *opened.socket;
            if (setUpSteps >= 1 && listener.Bind(address) != 0) {
                return -1;
            }
            if (setUpSteps >= 2 && listener.Listen() != 0) {
                return -1;
            }
            return call(listener);
        };
    };
    auto datagramCall = [](std::function<int(DatagramSocket&)> call) -> Step {
        return [=](MemoryNetwork& network) {
            Opened<DatagramSocket> opened = network.OpenDatagramSocket();
            if (!opened.socket) {
                return opened.error;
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.call));
        MemoryNetwork network;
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
    EXPECT_EQ(socket.SendTo(Bytes({8, 0, 0, 0}), everyone).error, EACCES);
    EXPECT_TRUE(m_network.Datagrams().empty()) << "a refused datagram is not sent";

    ASSERT_EQ(socket.SetBroadcast(), 0);
    ASSERT_EQ(socket.Bind(MakeSocketAddress({10, 0, 0, 1}, 0)), 0);
    EXPECT_EQ(socket.SendTo(Bytes({8, 0, 0, 0}), everyone).count, 4u);
    EXPECT_EQ(socket.SendTo(Bytes({9}), MakeSocketAddress({10, 0, 0, 9}, 7)).count, 1u);

    const auto& sent = m_network.Datagrams();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(AddressOctets(sent[0].from), (std::array<uint8_t, 4>{10, 0, 0, 1}));
    EXPECT_NE(AddressPort(sent[0].from), 0) << "a bind to port 0 gets a port";
    EXPECT_EQ(AddressOctets(sent[0].to), (std::array<uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(AddressPort(sent[0].to), 8009);
    EXPECT_EQ(sent[0].bytes, Bytes({8, 0, 0, 0}));
    EXPECT_EQ(sent[1].bytes, Bytes({9}));
    m_network.ClearDatagrams();
    EXPECT_TRUE(m_network.Datagrams().empty());
}

} // namespace
