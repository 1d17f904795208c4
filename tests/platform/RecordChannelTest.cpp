// A record channel over connections that misbehave, on the network in
// memory: every byte boundary and every blocked send happens exactly where
// the test puts it.

#include "RecordChannel.h"
#include "MemoryNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace platform;
using Direction = MemoryPeer::Direction;
using Status = RecordChannel::ReceiveStatus;
using SendStatus = RecordChannel::SendStatus;

namespace {

// One byte value fills the whole record, so a byte that strays in from a neighbouring record shows
// up when two are compared.
corvane::GameMessageBytes Record(uint8_t fill) {
    corvane::GameMessageBytes record;
    record.fill(fill);
    return record;
}

class RecordChannelOverMemory : public testing::Test {
protected:
    void SetUp() override {
        Opened<Listener> opened = m_network.OpenListener();
        ASSERT_TRUE(opened.socket);
        m_listener = std::move(opened.socket);
        ASSERT_EQ(m_listener->Bind(SERVER), 0);
        ASSERT_EQ(m_listener->Listen(), 0);
        Reconnect();
    }

    // A fresh connection and channel.
    void Reconnect() {
        // The peer connects first, so that Accept, called on the same thread, has a connection
        // waiting to take.
        m_peer = &m_network.Connect(SERVER);
        m_connection = m_listener->Accept().connection;
        ASSERT_TRUE(m_connection);
        // The channel outlives the connections it serves. Part of a record kept from the last one
        // would shift the record boundaries of the new stream.
        m_channel.Reset();
    }

    const SocketAddress SERVER = MakeSocketAddress({10, 0, 0, 1}, 8000);
    // Declared before the listener and the connection, so destroyed after them; m_peer is a plain
    // pointer into it and owns nothing.
    MemoryNetwork m_network;
    std::unique_ptr<Listener> m_listener;
    MemoryPeer* m_peer = nullptr;
    std::unique_ptr<Connection> m_connection;
    RecordChannel m_channel;
};

TEST_F(RecordChannelOverMemory, ReassemblesRecordsDribbledOneByteAtATimeWithoutTakingTheNext) {
    const auto first = Record(0x5A);
    const auto second = Record(0xA5);
    m_peer->Send(first);
    m_peer->Send(second);
    m_peer->Dribble(Direction::ToServer, 1);
    // A record is 196 bytes: 195 receives of one byte each give Partial, and the one after the
    // loop completes it.
    for (std::size_t i = 0; i + 1 < first.size(); ++i) {
        ASSERT_EQ(m_channel.ReceiveOnce(*m_connection).status, Status::Partial) << "byte " << i;
    }
    const auto received = m_channel.ReceiveOnce(*m_connection);
    ASSERT_EQ(received.status, Status::Record);
    EXPECT_EQ(received.record, first);

    // With the limit gone a receive could run on past a record. The second one is still whole only
    // if the receives above took nothing of it.
    m_peer->Dribble(Direction::ToServer, MemoryPeer::UNLIMITED);
    const auto next = m_channel.ReceiveOnce(*m_connection);
    ASSERT_EQ(next.status, Status::Record) << "the rest of the stream is one whole record";
    EXPECT_EQ(next.record, second);
    EXPECT_EQ(m_channel.ReceiveOnce(*m_connection).status, Status::Nothing);
}

TEST_F(RecordChannelOverMemory, ReportsEachKindOfReceiveOutcome) {
    struct Case {
        const char* what;
        // A lambda without captures converts to this plain function pointer; it gets the peer of a
        // connection made just for its case.
        void (*arrange)(MemoryPeer&);
        Status status;
        // Stays 0 unless the status is Failed: a receive that would block gives Nothing, and its
        // EAGAIN is not passed on.
        int error;
    };
    const Case cases[] = {
        {"nothing sent", [](MemoryPeer&) {}, Status::Nothing, 0},
        {"held",
         [](MemoryPeer& p) {
             p.Send(Record(1));
             p.Hold();
         },
         Status::Nothing, 0},
        {"would block", [](MemoryPeer& p) { p.FailNextReceive(EAGAIN); }, Status::Nothing, 0},
        {"closed", [](MemoryPeer& p) { p.Close(); }, Status::Closed, 0},
        {"reset", [](MemoryPeer& p) { p.Reset(); }, Status::Failed, ECONNRESET},
        {"other error", [](MemoryPeer& p) { p.FailNextReceive(EINVAL); }, Status::Failed, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reconnect();
        c.arrange(*m_peer);
        const auto received = m_channel.ReceiveOnce(*m_connection);
        EXPECT_EQ(received.status, c.status);
        EXPECT_EQ(received.error, c.error);
    }
}

TEST_F(RecordChannelOverMemory, KeepsWhatABlockedSendLeftAndSendsItFirstInOrder) {
    m_peer->Dribble(Direction::FromServer, 50);
    m_peer->Hold(Direction::FromServer);
    // Sent means that the channel took the record, not that the peer has it: all 196 bytes are
    // still queued.
    EXPECT_EQ(m_channel.Send(*m_connection, Record(1)).status, SendStatus::Sent);
    EXPECT_EQ(m_channel.QueuedBytes(), corvane::GAME_MESSAGE_SIZE);
    EXPECT_EQ(m_peer->Unread(), 0u);

    m_peer->Release(Direction::FromServer);
    const std::size_t callsBefore = m_peer->SendCalls();
    // The 50 bytes of this call come from the front of the queue, so from the first record, and
    // leave 196 + 196 - 50 = 342.
    EXPECT_EQ(m_channel.Send(*m_connection, Record(2)).status, SendStatus::Sent);
    EXPECT_EQ(m_peer->SendCalls() - callsBefore, 1u) << "one call a send";
    EXPECT_EQ(m_channel.QueuedBytes(), 2 * corvane::GAME_MESSAGE_SIZE - 50);
    while (m_channel.QueuedBytes() > 0) {
        // A failed flush ends the test here; a queue that no longer shrinks would keep the loop
        // going for ever.
        ASSERT_EQ(m_channel.Flush(*m_connection).status, SendStatus::Sent);
    }
    // The 342 bytes take seven flushes, six of 50 and one of 42, and the send before them makes
    // eight.
    EXPECT_EQ(m_peer->SendCalls() - callsBefore, 8u) << "392 bytes at 50 a call";

    const auto bytes = m_peer->Take();
    ASSERT_EQ(bytes.size(), 2 * corvane::GAME_MESSAGE_SIZE);
    EXPECT_TRUE(
        std::equal(bytes.begin(), bytes.begin() + corvane::GAME_MESSAGE_SIZE, Record(1).begin()));
    EXPECT_TRUE(
        std::equal(bytes.begin() + corvane::GAME_MESSAGE_SIZE, bytes.end(), Record(2).begin()));
}

TEST_F(RecordChannelOverMemory, ReportsAFailedSendWithItsError) {
    m_peer->FailNextSend(ENOBUFS);
    const auto sent = m_channel.Send(*m_connection, Record(1));
    EXPECT_EQ(sent.status, SendStatus::Failed);
    EXPECT_EQ(sent.error, ENOBUFS);
}

TEST_F(RecordChannelOverMemory, OverrunsOnceAPeerThatStoppedReadingLetsTheQueuePassItsLimit) {
    m_peer->Hold(Direction::FromServer);
    // Rounds down, so this many records stay within the limit and one more is past it, whether or
    // not the limit is a whole number of records.
    const std::size_t fitting = corvane::OutgoingQueue::LIMIT / corvane::GAME_MESSAGE_SIZE;
    for (std::size_t i = 0; i < fitting; ++i) {
        ASSERT_EQ(m_channel.Send(*m_connection, Record(1)).status, SendStatus::Sent) << i;
    }
    EXPECT_EQ(m_channel.Send(*m_connection, Record(1)).status, SendStatus::Overrun);
    EXPECT_EQ(m_peer->Unread(), 0u);
}

} // namespace
