/*
 * Checks error classes and address layout without a connection, then runs a record channel over
 * real loopback TCP, and last looks at the connect timeout and the keepalive options. The channel
 * tests build a TcpPair: its client end is used directly to send, close or read, while its server
 * end goes through a SocketStream into the channel. Both ends are non-blocking, so loops that wait
 * for the other end poll with short sleeps and a cap on the tries. The tests that connect ask for
 * a private network first.
 */
#include "Socket.h"
#include "NetworkIsolation.h"
#include "PosixNetwork.h"
#include "RecordChannel.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;

TEST(SocketErrors, AreClassifiedAsWouldBlockLostOrOther) {
    struct Case {
        int error;
        SocketErrorKind kind;
    };
    // EWOULDBLOCK and EAGAIN are one number on some systems and two on others, so both are listed.
    // ENOTCONN counts as Other, not as a lost connection.
    const Case cases[] = {
        {EWOULDBLOCK, SocketErrorKind::WouldBlock},
        {EAGAIN, SocketErrorKind::WouldBlock},
        {ENETRESET, SocketErrorKind::ConnectionLost},
        {ECONNABORTED, SocketErrorKind::ConnectionLost},
        {ECONNRESET, SocketErrorKind::ConnectionLost},
        {ESHUTDOWN, SocketErrorKind::ConnectionLost},
        {ETIMEDOUT, SocketErrorKind::ConnectionLost},
        {EPIPE, SocketErrorKind::ConnectionLost},
        {EINVAL, SocketErrorKind::Other},
        {ENOTCONN, SocketErrorKind::Other},
        {EMSGSIZE, SocketErrorKind::Other},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifySocketError(c.error), c.kind) << "errno " << c.error;
    }
}

TEST(SocketAddresses, HoldTheOctetsFirstOctetFirstAndThePortInNetworkOrder) {
    const SocketAddress address = MakeSocketAddress({10, 0, 0, 7}, 8000);
    const auto* raw = reinterpret_cast<const uint8_t*>(&address.sin_addr);
    EXPECT_EQ(raw[0], 10);
    EXPECT_EQ(raw[3], 7);
    // Reading single bytes shows the order in memory whatever the machine's own byte order is:
    // 8000 is 0x1F40, and the high byte comes first.
    const auto* port = reinterpret_cast<const uint8_t*>(&address.sin_port);
    EXPECT_EQ(port[0], 0x1F);
    EXPECT_EQ(port[1], 0x40);
    EXPECT_EQ(AddressPort(address), 8000);
    EXPECT_EQ(AddressOctets(address), (std::array<uint8_t, 4>{10, 0, 0, 7}));
}

namespace {

// A connected pair over loopback TCP.
struct TcpPair {
    Socket listener;
    Socket client;
    Socket server;

    TcpPair() {
        listener = Socket::Create(Socket::Kind::Tcp);
        // Port 0 lets the system pick a free port, which LocalAddress reads back for the client to
        // connect to.
        SocketAddress any = MakeSocketAddress({127, 0, 0, 1}, 0);
        // EXPECT and not ASSERT, which returns from the function and cannot be used in a
        // constructor; a failed step is recorded and the rest still runs.
        EXPECT_EQ(listener.Bind(any), 0);
        EXPECT_EQ(listener.Listen(LISTEN_BACKLOG), 0);
        SocketAddress bound{};
        listener.LocalAddress(bound);
        client = Socket::Create(Socket::Kind::Tcp);
        // The system completes the handshake for a listening socket by itself, so one thread can
        // connect first and accept afterwards.
        EXPECT_EQ(client.Connect(bound, 3s), 0);
        SocketAddress peer{};
        server = listener.Accept(peer);
        EXPECT_TRUE(server.IsValid());
        server.SetNonBlocking(true);
        client.SetNonBlocking(true);
    }
};

corvane::GameMessageBytes Record(uint8_t fill) {
    corvane::GameMessageBytes record;
    record.fill(fill);
    return record;
}

} // namespace

TEST(RecordChannel, ReassemblesARecordThatArrivesOneByteAtATime) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    TcpPair pair;
    SocketStream server(pair.server);
    RecordChannel channel;
    const auto record = Record(0x5A);
    for (std::size_t i = 0; i < record.size(); ++i) {
        ASSERT_EQ(pair.client.Send(std::span(record).subspan(i, 1)), 1);
        RecordChannel::Received received{RecordChannel::ReceiveStatus::Nothing};
        // The byte may not have arrived yet, so Nothing is tried again, for about 100 ms; any
        // other status ends the wait.
        for (int tries = 0; tries < 100 && received.status == RecordChannel::ReceiveStatus::Nothing;
             ++tries) {
            received = channel.ReceiveOnce(server);
            if (received.status == RecordChannel::ReceiveStatus::Nothing) {
                std::this_thread::sleep_for(1ms);
            }
        }
        if (i + 1 < record.size()) {
            ASSERT_EQ(received.status, RecordChannel::ReceiveStatus::Partial) << "byte " << i;
        } else {
            ASSERT_EQ(received.status, RecordChannel::ReceiveStatus::Record);
            EXPECT_EQ(received.record, record);
        }
    }
}

TEST(RecordChannel, ReportsAnOrderlyCloseAndThenEpipeAsLost) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    TcpPair pair;
    SocketStream server(pair.server);
    RecordChannel channel;
    pair.client.Close();
    RecordChannel::Received received{RecordChannel::ReceiveStatus::Nothing};
    for (int tries = 0; tries < 1000 && received.status == RecordChannel::ReceiveStatus::Nothing;
         ++tries) {
        received = channel.ReceiveOnce(server);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(received.status, RecordChannel::ReceiveStatus::Closed);
    // The first send after the peer closed is accepted by the stack; a later
    // one fails with a lost-connection error, never with a signal.
    RecordChannel::SendResult sent{RecordChannel::SendStatus::Sent};
    // Keeps sending until the peer's reset has come back and a send fails. ECONNRESET and EPIPE
    // both pass the check below.
    for (int tries = 0; tries < 100 && sent.status == RecordChannel::SendStatus::Sent; ++tries) {
        sent = channel.Send(server, Record(1));
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(sent.status, RecordChannel::SendStatus::Failed);
    EXPECT_EQ(ClassifySocketError(sent.error), SocketErrorKind::ConnectionLost);
}

TEST(RecordChannel, QueuesWhatAPeerDoesNotReadAndOverrunsPastTheLimit) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    TcpPair pair;
    SocketStream server(pair.server);
    RecordChannel channel;
    // A small send buffer makes the system stop taking data early, so the channel's own queue
    // starts to fill sooner.
    int small = 4096;
    ::setsockopt(pair.server.Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    RecordChannel::SendResult sent{RecordChannel::SendStatus::Sent};
    int records = 0;
    while (sent.status == RecordChannel::SendStatus::Sent && records < 100000) {
        // The fill is the index modulo 256, so record 300 carries 44. The record that overran is
        // counted in records too.
        sent = channel.Send(server, Record(static_cast<uint8_t>(records)));
        ++records;
    }
    EXPECT_EQ(sent.status, RecordChannel::SendStatus::Overrun);
    EXPECT_GT(channel.QueuedBytes(), corvane::OutgoingQueue::LIMIT);

    // Everything accepted before the overrun reaches the peer in order.
    std::size_t expectedIndex = 0;
    corvane::GameMessageBytes buffer;
    std::size_t filled = 0;
    // The record that overran is left out: with records at 300, indexes 0 to 298 are expected.
    // idle adds up over the whole loop and is not reset by progress.
    for (int idle = 0; idle < 200 && expectedIndex + 1 < static_cast<std::size_t>(records);) {
        // Each read by the client makes room for more; without a flush here the bytes in the
        // channel's queue would never leave it.
        channel.Flush(server);
        // Asks for no more than the rest of the current record. filled goes back to 0 once the
        // buffer is full, so the span is never empty.
        const ssize_t n = pair.client.Receive(std::span(buffer).subspan(filled));
        if (n <= 0) {
            ++idle;
            std::this_thread::sleep_for(1ms);
            continue;
        }
        filled += static_cast<std::size_t>(n);
        if (filled == buffer.size()) {
            ASSERT_EQ(buffer, Record(static_cast<uint8_t>(expectedIndex)));
            ++expectedIndex;
            filled = 0;
        }
    }
    EXPECT_EQ(expectedIndex + 1, static_cast<std::size_t>(records));
}

TEST(Socket, AConnectToAnAddressNobodyAnswersGivesUpAtItsBound) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    // In the private namespace every route leads to loopback, so a TEST-NET
    // address is simply dropped: the connect can only time out.
    Socket socket = Socket::Create(Socket::Kind::Tcp);
    const auto started = std::chrono::steady_clock::now();
    const int result = socket.Connect(MakeSocketAddress({192, 0, 2, 1}, 8000), 300ms);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(result, -1);
    // Much wider than the 300 ms asked for, to allow for a slow machine, yet far below the time
    // the system would go on trying by default.
    EXPECT_LT(took, 3s);
    EXPECT_NE(LastSocketError(), 0);
}

TEST(Socket, TheGamesKeepaliveProbesASilentPeerAndBoundsAnUnacknowledgedRecord) {
    // Setting options sends nothing, so no private network is needed.
    Socket socket = Socket::Create(Socket::Kind::Tcp);
    ASSERT_TRUE(socket.IsValid());
    ASSERT_EQ(socket.SetKeepAlive(GAME_KEEPALIVE), 0);
    auto option = [&](int level, int name) {
        // Stays -1 if getsockopt fails, which matches none of the expected values.
        int value = -1;
        socklen_t length = sizeof value;
        ::getsockopt(socket.Handle(), level, name, &value, &length);
        return value;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    // Idle time and interval are in seconds: 10 + 3 * 5 = 25 s of silence until the peer is given
    // up. The user timeout below is the same span in milliseconds.
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 10);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 5);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
    // A record still unacknowledged when the peer vanished waits no longer
    // than the probes would.
    EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 25000);
}
