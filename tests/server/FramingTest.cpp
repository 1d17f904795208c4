// The stream as records: however the bytes arrive, each record is handled
// whole and once, one per connection per poll; and whatever a peer does not
// read yet waits, in order, until it passes the limit.

#include "ServerFixture.h"

#include <sys/socket.h>

#include <vector>

using namespace servertest;
using corvane::GameMessage;

namespace {

// An alias per registration: "n0", "n1", ...
std::string Numbered(int i) {
    std::string alias = "n";
    alias += std::to_string(i);
    return alias;
}

class Framing : public EnabledServerTest {
protected:
    // Loopback buffers grow to megabytes, which a peer would have to leave
    // unread before the server's own queue came into play; a small fixed
    // buffer on the server's end of the connection brings that down to a few
    // records. The busy peer registers first, so the server sends the reader
    // its first list and the test learns which socket is the server's end.
    void ShrinkServerSendBuffer(TestPeer& reader, TestPeer& busy) {
        busy.Register(Numbered(0));
        Poll();
        ASSERT_TRUE(busy.Next());
        const int fd = SocketThatSentTo(reader.Port());
        ASSERT_GE(fd, 0);
        const int size = 4096;
        ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size), 0);
    }
};

corvane::GameMessageBytes Registration(const std::string& alias) {
    GameMessage message = Message(corvane::REGISTER_ALIAS);
    message.alias = alias;
    return corvane::EncodeGameMessage(message);
}

} // namespace

TEST_F(Framing, ARecordArrivingOneByteAtATimeIsHandledOnceAndWhole) {
    ConnectPeers(1);
    const auto first = Registration("first");
    for (std::size_t i = 0; i + 1 < first.size(); ++i) {
        peers[0].SendBytes(std::span(first).subspan(i, 1));
        Poll();
    }
    EXPECT_EQ(Events().size(), 1u) << "nothing is handled before the record is whole";

    // The last byte and a whole second record in one segment: the receive
    // takes only the byte the first record lacks.
    const auto second = Registration("second");
    std::vector<uint8_t> segment{first.back()};
    segment.insert(segment.end(), second.begin(), second.end());
    peers[0].SendBytes(segment);
    Poll();
    EXPECT_EQ(Events().back(), "Alias 'first' Registered");
    EXPECT_EQ(Events().size(), 2u);
    Poll();
    EXPECT_EQ(Events().back(), "Alias 'second' Registered");
    EXPECT_EQ(Events().size(), 3u);
}

TEST_F(Framing, TwoRecordsInOneSegmentAreHandledOnePerPoll) {
    ConnectPeers(1);
    std::vector<uint8_t> segment;
    for (const char* alias : {"one", "two"}) {
        const auto record = Registration(alias);
        segment.insert(segment.end(), record.begin(), record.end());
    }
    peers[0].SendBytes(segment);
    Poll();
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"Client 127.0.0.11 Connected", "Alias 'one' Registered"}));
    Poll();
    EXPECT_EQ(Events().back(), "Alias 'two' Registered");
    ExpectListEverywhere("one", {&peers[0]});
    ExpectListEverywhere("two", {&peers[0]});
}

TEST_F(Framing, ASlowReaderGetsTheListsItCouldTakeInOrderAndThenOnlyTheNewest) {
    TestPeer& slow = peers.emplace_back(11, port, 1024);
    ASSERT_TRUE(PollUntil([&] { return ConnectionCount() == 1; }));
    TestPeer& busy = Connect(12);
    ShrinkServerSendBuffer(slow, busy);

    constexpr int registrations = 300;
    for (int i = 1; i < registrations; ++i) {
        busy.Register(Numbered(i));
        Poll();
        ASSERT_TRUE(busy.Next()) << "registration " << i;
    }
    ASSERT_LT(BytesSentTo(slow.Port()), registrations * corvane::GAME_MESSAGE_SIZE)
        << "the slow reader's socket took everything; nothing was ever queued";
    EXPECT_EQ(ConnectionCount(), 2);

    // Lists that could not go out yet were replaced by newer ones, so the
    // reader sees ever newer lists and, last, the newest.
    std::vector<std::string> received;
    while (received.empty() || received.back() != Numbered(registrations - 1)) {
        auto list = slow.Next(20ms);
        for (int tries = 0; !list && tries < 200; ++tries) {
            Poll(); // each poll hands the socket what waits in the queue
            list = slow.Next(20ms);
        }
        ASSERT_TRUE(list) << "after " << received.size() << " lists the newest never arrived";
        ASSERT_EQ(list->messageType, corvane::AVAILABLE_PLAYERS);
        received.push_back(list->aliasList);
    }
    EXPECT_LT(received.size(), static_cast<std::size_t>(registrations)) << "no list was replaced";
    for (std::size_t i = 1; i < received.size(); ++i) {
        EXPECT_LT(std::stoi(received[i - 1].substr(1)), std::stoi(received[i].substr(1)))
            << "list " << i << " is older than the one before it";
    }
    Poll();
    EXPECT_FALSE(slow.Next(50ms)) << "a stale list came after the newest";
}

TEST_F(Framing, APeerThatStopsReadingIsLostOnceItsQueuePassesTheLimit) {
    TestPeer& asleep = peers.emplace_back(11, port, 1024);
    ASSERT_TRUE(PollUntil([&] { return ConnectionCount() == 1; }));
    TestPeer& busy = Connect(12);
    ShrinkServerSendBuffer(asleep, busy);

    // Lists replace each other, but every refusal of an alias is a record of
    // its own: a peer that keeps asking and never reads piles them up.
    std::size_t records = 1; // the list that busy's registration brought
    while (ConnectionCount() == 2 && records < 2000) {
        asleep.Register("a,b");
        Poll();
        ++records;
    }
    ASSERT_EQ(ConnectionCount(), 1);
    EXPECT_EQ(Events().back(), "127.0.0.11 Disconnected");
    const std::size_t queued = records * corvane::GAME_MESSAGE_SIZE - BytesSentTo(asleep.Port());
    EXPECT_GT(queued, corvane::OutgoingQueue::LIMIT) << "lost before the queue passed the limit";
    EXPECT_LE(queued - corvane::GAME_MESSAGE_SIZE, corvane::OutgoingQueue::LIMIT)
        << "kept after the queue passed the limit";
}
