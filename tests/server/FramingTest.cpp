// The stream as records: however the bytes arrive, each record is handled
// whole and once, one per connection per poll; and whatever a peer does not
// read yet waits, in order, until it passes the limit.

#include "ServerFixture.h"

#include <chrono>
#include <span>
#include <vector>

using namespace servertest;
using corvane::GameMessage;
using Direction = platform::MemoryPeer::Direction;

namespace {

// What the server lets pile up for a peer before it counts it as lost.
constexpr std::size_t QUEUE_LIMIT = 64 * 1024;

// An alias per registration: "n0", "n1", ...
std::string Numbered(int i) {
    std::string alias = "n";
    alias += std::to_string(i);
    return alias;
}

class Framing : public EnabledServerTest {};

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

    // The last byte and a whole second record at once: the receive takes
    // only the byte the first record lacks.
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

TEST_F(Framing, ARecordThatTheNetworkHandsOverAFewBytesPerCallIsHandledWhole) {
    ConnectPeers(1);
    peers[0].End().Dribble(Direction::ToServer, 7);
    peers[0].SendBytes(Registration("slow"));
    // 196 bytes at 7 a call take 28 receives, one per poll.
    Poll(27);
    EXPECT_EQ(Events().size(), 1u);
    Poll();
    EXPECT_EQ(Events().back(), "Alias 'slow' Registered");
    ExpectListEverywhere("slow", {&peers[0]});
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
    ExpectListEverywhere("one", {&peers[0]});
    Poll();
    EXPECT_EQ(Events().back(), "Alias 'two' Registered");
    ExpectListEverywhere("two", {&peers[0]});
}

TEST_F(Framing, ASlowReaderGetsTheListsItCouldTakeInOrderAndThenOnlyTheNewest) {
    TestPeer& slow = Connect(11);
    TestPeer& busy = Connect(12);
    // The network takes a third of a record per send call for the reader.
    slow.End().Dribble(Direction::FromServer, 64);

    constexpr int registrations = 300;
    for (int i = 0; i < registrations; ++i) {
        busy.Register(Numbered(i));
        Poll();
        ASSERT_TRUE(busy.Next()) << "registration " << i;
    }
    ASSERT_LT(slow.BytesReceived(), registrations * corvane::GAME_MESSAGE_SIZE)
        << "the slow reader took everything; nothing was ever queued";
    EXPECT_EQ(ConnectionCount(), 2);

    // Lists that could not go out yet were replaced by newer ones, so the
    // reader sees ever newer lists and, last, the newest.
    std::vector<std::string> received;
    while (received.empty() || received.back() != Numbered(registrations - 1)) {
        const auto list = PollFor(slow);
        ASSERT_TRUE(list) << "after " << received.size() << " lists the newest never arrived";
        ASSERT_EQ(list->messageType, corvane::AVAILABLE_PLAYERS);
        received.push_back(list->aliasList);
    }
    EXPECT_LT(received.size(), static_cast<std::size_t>(registrations)) << "no list was replaced";
    for (std::size_t i = 1; i < received.size(); ++i) {
        EXPECT_LT(std::stoi(received[i - 1].substr(1)), std::stoi(received[i].substr(1)))
            << "list " << i << " is older than the one before it";
    }
    Poll(4);
    EXPECT_FALSE(slow.Next()) << "a stale list came after the newest";
}

TEST_F(Framing, APeerThatStopsReadingIsLostOnceItsQueuePassesTheLimit) {
    TestPeer& asleep = Connect(11);
    Connect(12);
    asleep.End().Hold(Direction::FromServer);

    // Lists replace each other, but every refusal of an alias is a record of
    // its own: a peer that keeps asking and never reads piles them up.
    std::size_t records = 0;
    while (ConnectionCount() == 2 && records < 2000) {
        asleep.Register("a,b");
        Poll();
        ++records;
    }
    ASSERT_EQ(ConnectionCount(), 1);
    EXPECT_EQ(Events().back(), "127.0.0.11 Disconnected");
    EXPECT_EQ(asleep.BytesReceived(), 0u);
    const std::size_t queued = records * corvane::GAME_MESSAGE_SIZE;
    EXPECT_GT(queued, QUEUE_LIMIT) << "lost before the queue passed the limit";
    EXPECT_LE(queued - corvane::GAME_MESSAGE_SIZE, QUEUE_LIMIT)
        << "kept after the queue passed the limit";
}

namespace {

using namespace std::chrono_literals;

class SlowPeers : public GameTest {
protected:
    // All but the record's last byte.
    void SendAllButTheLastByte(TestPeer& peer, const corvane::GameMessageBytes& record) {
        peer.SendBytes(std::span(record).first(record.size() - 1));
    }
};

} // namespace

TEST_F(SlowPeers, APartialRecordUnfinishedForMoreThanTenSecondsLosesItsConnection) {
    ConnectPeers(2);
    RegisterAll({"ann", "bob"});
    SendAllButTheLastByte(peers[0], Registration("cat"));
    Poll();
    server.AdvanceClock(10s);
    const std::size_t mark = Events().size();
    Poll();
    EXPECT_EQ(ConnectionCount(), 2) << "ten seconds exactly are allowed";
    server.AdvanceClock(1ms);
    Poll();
    EXPECT_EQ(EventsSince(mark), (std::vector<std::string>{"127.0.0.11 Disconnected"}))
        << "lost as any connection is, with the same line";
    EXPECT_EQ(ConnectionCount(), 1);
    EXPECT_TRUE(peers[0].IsClosedByServer());
    ExpectListEverywhere("bob", {&peers[1]});
}

TEST_F(SlowPeers, TheTimeCountsFromTheRecordsFirstByteEvenWhileMoreTrickleIn) {
    ConnectPeers(1);
    const auto record = Registration("drip");
    // A byte a second: the record is never left alone for long, but it is
    // still unfinished eleven seconds after it began.
    for (int second = 0; second <= 10; ++second) {
        peers[0].SendBytes(std::span(record).subspan(second, 1));
        Poll();
        server.AdvanceClock(1s);
    }
    EXPECT_EQ(ConnectionCount(), 1);
    peers[0].SendBytes(std::span(record).subspan(11, 1));
    Poll();
    EXPECT_EQ(ConnectionCount(), 0);
    EXPECT_EQ(Events().back(), "127.0.0.11 Disconnected");
}

TEST_F(SlowPeers, EachRecordGetsTenSecondsOfItsOwnAndOneReadLateIsTakenWhole) {
    ConnectPeers(1);
    const auto first = Registration("first");
    SendAllButTheLastByte(peers[0], first);
    Poll();
    server.AdvanceClock(9s);
    peers[0].SendBytes(std::span(first).last(1));
    Poll();
    EXPECT_EQ(Events().back(), "Alias 'first' Registered");

    // The next record starts its own clock at its first byte.
    const auto second = Registration("second");
    server.AdvanceClock(9s);
    SendAllButTheLastByte(peers[0], second);
    Poll();
    server.AdvanceClock(9s);
    Poll();
    EXPECT_EQ(ConnectionCount(), 1);

    // Its peer sends the rest at once, but the server polls again only
    // after a long pause (behind a box): the rest is read before the record
    // is judged, so it is taken.
    peers[0].SendBytes(std::span(second).last(1));
    server.AdvanceClock(30s);
    Poll();
    EXPECT_EQ(Events().back(), "Alias 'second' Registered");
    EXPECT_EQ(ConnectionCount(), 1);
}

TEST_F(SlowPeers, APlayerWhoStallsMidRecordLeavesItsGameAndTheOpponentIsTold) {
    ConnectPeers(3);
    RegisterAll({"ann", "bob", "cat"});
    const StartedGame game = StartGame(peers[0], peers[1]);
    GameMessage move = Message(corvane::CLIENT_MOVE);
    move.cell = 4;
    SendAllButTheLastByte(*game.first, corvane::EncodeGameMessage(move));
    Poll();
    server.AdvanceClock(11s);
    const std::size_t mark = Events().size();
    Poll();
    EXPECT_EQ(EventsSince(mark),
              (std::vector<std::string>{game.first->AddressText() + " Disconnected"}));
    EXPECT_EQ(GameCount(), 0);
    const auto list = PollFor(*game.second);
    EXPECT_TRUE(list && list->messageType == corvane::AVAILABLE_PLAYERS) << Describe(list);
    const auto told = game.second->Next();
    EXPECT_TRUE(told && told->messageType == corvane::END_OF_GAME &&
                told->result == corvane::RESULT_OPPONENT_LEFT)
        << Describe(told);
}

TEST_F(SlowPeers, TenStalledPeersHoldingEverySlotLetAWaitingClientInOnceTheirTimeIsUp) {
    ConnectPeers(10);
    for (TestPeer& peer : peers) {
        SendAllButTheLastByte(peer, Registration("slow"));
    }
    Poll();
    TestPeer& honest = AddPeer(40);
    for (int i = 0; i < 100; ++i) { // ten seconds of polls
        server.AdvanceClock(100ms);
        Poll();
    }
    EXPECT_FALSE(honest.End().IsAccepted()) << "every slot is still held";
    server.AdvanceClock(100ms);
    Poll();
    EXPECT_EQ(ConnectionCount(), 0) << "all ten stalled past the limit at once";
    Poll();
    EXPECT_TRUE(honest.End().IsAccepted()) << "the freed slots take the waiting client";
    Register(honest, "honest");
    EXPECT_EQ(Events().back(), "Alias 'honest' Registered");
}
