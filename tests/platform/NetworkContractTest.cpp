// What the server relies on from a network, checked against both
// implementations: real sockets on loopback and the network in memory. A
// case that passes on one and fails on the other shows where the memory
// network would let a test believe something untrue.

#include "MemoryNetwork.h"
#include "NetworkIsolation.h"
#include "PosixNetwork.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// The test's end of a connection.
class TestPeer {
public:
    virtual ~TestPeer() = default;
    virtual void Send(std::span<const uint8_t> bytes) = 0;
    // What has arrived from the server so far.
    virtual std::vector<uint8_t> Read() = 0;
    // Whether the server's end has ended the stream.
    virtual bool SeesEndOfStream() = 0;
    virtual void Close() = 0;
    virtual void Reset() = 0;
    virtual SocketAddress Address() const = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual Network& Net() = 0;
    virtual std::unique_ptr<TestPeer> Connect(const SocketAddress& server) = 0;
};

// --- Real sockets: the peer is a client socket on loopback.

class PosixPeer final : public TestPeer {
public:
    explicit PosixPeer(const SocketAddress& server) {
        m_socket = Socket::Create(Socket::Kind::Tcp);
        EXPECT_EQ(m_socket.Connect(server, 10s), 0) << "errno " << LastSocketError();
        m_socket.SetNonBlocking(true);
    }

    void Send(std::span<const uint8_t> bytes) override {
        EXPECT_EQ(m_socket.Send(bytes), static_cast<ssize_t>(bytes.size()));
    }

    std::vector<uint8_t> Read() override {
        std::vector<uint8_t> bytes;
        uint8_t buffer[4096];
        ssize_t n;
        while ((n = m_socket.Receive(buffer)) > 0) {
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        m_endOfStream = m_endOfStream || n == 0;
        return bytes;
    }

    bool SeesEndOfStream() override {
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
    bool SeesEndOfStream() override { return m_peer.ServerShutDown() || m_peer.ServerClosed(); }
    void Close() override { m_peer.Close(); }
    void Reset() override { m_peer.Reset(); }
    SocketAddress Address() const override { return m_peer.Address(); }

private:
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

enum class Kind { Posix, Memory };

std::string NameOf(Kind kind) {
    return kind == Kind::Posix ? "Posix" : "Memory";
}

void PrintTo(Kind kind, std::ostream* out) {
    *out << NameOf(kind);
}

bool WouldBlock(int error) {
    return ClassifySocketError(error) == SocketErrorKind::WouldBlock;
}

bool IsLost(int error) {
    return ClassifySocketError(error) == SocketErrorKind::ConnectionLost;
}

// Loopback delivers in the background: repeat a call that would block until
// it does something, as long as a loaded machine could possibly take. In
// memory the first call already answers.
template <typename Call> auto UntilItActs(Call call) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    auto result = call();
    while (WouldBlock(result.error) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
        result = call();
    }
    return result;
}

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
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    return bytes;
}

class NetworkContract : public testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        if (GetParam() == Kind::Posix) {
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
        if (!opened.socket) {
            return nullptr;
        }
        EXPECT_EQ(opened.socket->SetNonBlocking(), 0);
        EXPECT_EQ(opened.socket->SetReuseAddress(), 0);
        EXPECT_EQ(opened.socket->Bind(address), 0);
        EXPECT_EQ(opened.socket->Listen(), 0);
        return std::move(opened.socket);
    }

    std::unique_ptr<Listener> ListenOnLoopback() {
        return Listen(MakeSocketAddress({127, 0, 0, 1}, 0));
    }

    // A connection from a new peer, accepted and made non-blocking.
    std::unique_ptr<Connection> Accept(Listener& listener, std::unique_ptr<TestPeer>& peer) {
        peer = m_backend->Connect(listener.LocalAddress());
        AcceptResult accepted = UntilItActs([&] { return listener.Accept(); });
        EXPECT_EQ(accepted.error, 0);
        if (accepted.connection) {
            EXPECT_EQ(accepted.connection->SetNonBlocking(), 0);
        }
        return std::move(accepted.connection);
    }

    // Receives until `size` bytes have come or the stream stops giving any.
    std::vector<uint8_t> ReceiveUpTo(Connection& connection, std::size_t size) {
        std::vector<uint8_t> bytes;
        uint8_t buffer[512];
        while (bytes.size() < size) {
            const IoResult received = UntilItActs([&] { return connection.Receive(buffer); });
            if (received.Failed() || received.count == 0) {
                break;
            }
            bytes.insert(bytes.end(), buffer, buffer + received.count);
        }
        return bytes;
    }

    std::unique_ptr<Backend> m_backend;
};

TEST_P(NetworkContract, AnAcceptWithNobodyWaitingWouldBlock) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    auto listener = ListenOnLoopback();
    ASSERT_TRUE(listener);
    const AcceptResult accepted = listener->Accept();
    EXPECT_FALSE(accepted.connection);
    EXPECT_TRUE(WouldBlock(accepted.error)) << "errno " << accepted.error;
}

TEST_P(NetworkContract, AnAcceptedConnectionCarriesThePeersAddress) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    auto listener = ListenOnLoopback();
    ASSERT_TRUE(listener);
    EXPECT_NE(AddressPort(listener->LocalAddress()), 0) << "port 0 gets a port of its own";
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
        const auto more = peer->Read();
        arrived.insert(arrived.end(), more.begin(), more.end());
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
    const IoResult sent = connection->Send(Pattern(196));
    EXPECT_TRUE(IsLost(sent.error)) << "errno " << sent.error;
}

TEST_P(NetworkContract, ShuttingDownAndClosingEndsThePeersStream) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    auto listener = ListenOnLoopback();
    std::unique_ptr<TestPeer> peer;
    auto connection = Accept(*listener, peer);
    ASSERT_TRUE(connection);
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
    EXPECT_EQ(opened.socket->SendTo(datagram, everyone).error, EACCES);
    ASSERT_EQ(opened.socket->SetBroadcast(), 0);
    const IoResult sent = opened.socket->SendTo(datagram, everyone);
    EXPECT_EQ(sent.error, 0);
    EXPECT_EQ(sent.count, datagram.size());
}

// A queue of 128 fills within three seconds of a flood of 50 connections a
// second that a poll takes ten at a time; the real listener's holds the
// system's largest backlog.
TEST(PosixListener, QueuesFarMoreWaitingConnectionsThanAShortBacklogWould) {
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
    while (listener.Accept().connection) {
        ++accepted;
    }
    EXPECT_EQ(accepted, WAITING);
}

INSTANTIATE_TEST_SUITE_P(, NetworkContract, testing::Values(Kind::Posix, Kind::Memory),
                         [](const testing::TestParamInfo<Kind>& info) {
                             return NameOf(info.param);
                         });

} // namespace
