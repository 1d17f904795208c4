// The server core and clients of its own program on one network in memory:
// the clients open their connections through the network like any program,
// the server accepts them from its listener, and the records go between the
// two in memory, with no socket anywhere. This is how a game against the
// computer can run inside one process.

#include "ServerFixture.h"

#include "GameMessage.h"
#include "MemoryNetwork.h"
#include "RecordChannel.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace servertest {
namespace {

using corvane::GameMessage;
using platform::RecordChannel;

// A client on the program's side of the network: an OutgoingConnection
// with the record framing both programs use.
class InProcessClient {
public:
    explicit InProcessClient(platform::Network& network) {
        platform::Opened<platform::OutgoingConnection> opened = network.OpenConnection();
        EXPECT_EQ(opened.error, 0);
        m_connection = std::move(opened.socket);
    }

    // The outcome of the connect, polled a bounded number of times.
    int Connect(const platform::SocketAddress& server) {
        int outcome = m_connection->StartConnect(server);
        for (int poll = 0; poll < 3 && outcome == EINPROGRESS; ++poll) {
            outcome = m_connection->PollConnect();
        }
        return outcome;
    }

    void Send(const GameMessage& message) {
        const auto sent = m_channel.Send(*m_connection, corvane::EncodeGameMessage(message));
        EXPECT_EQ(sent.status, RecordChannel::SendStatus::Sent) << "errno " << sent.error;
    }

    // The next whole record, or nothing when none has come.
    std::optional<GameMessage> Next() {
        while (true) {
            const RecordChannel::Received received = m_channel.ReceiveOnce(*m_connection);
            switch (received.status) {
            case RecordChannel::ReceiveStatus::Record:
                return corvane::DecodeGameMessage(received.record);
            case RecordChannel::ReceiveStatus::Partial:
                continue;
            case RecordChannel::ReceiveStatus::Closed:
                m_closed = true;
                return std::nullopt;
            case RecordChannel::ReceiveStatus::Nothing:
            case RecordChannel::ReceiveStatus::Failed:
                return std::nullopt;
            }
        }
    }

    // Every record that has come, up to the end of the stream or what the
    // network holds now.
    std::vector<GameMessage> Drain() {
        std::vector<GameMessage> records;
        while (auto record = Next()) {
            records.push_back(*record);
        }
        return records;
    }

    bool SawTheEnd() const { return m_closed; }

private:
    std::unique_ptr<platform::OutgoingConnection> m_connection;
    RecordChannel m_channel;
    bool m_closed = false;
};

GameMessage AliasRecord(int32_t type, const std::string& alias) {
    GameMessage message = Message(type);
    message.alias = alias;
    return message;
}

class OneProcess : public EnabledServerTest {
protected:
    // Polls the server until the client has a record, a bounded number of
    // times.
    std::optional<GameMessage> PollFor(InProcessClient& client) {
        for (int i = 0; i < 4; ++i) {
            if (auto record = client.Next()) {
                return record;
            }
            Poll();
        }
        return std::nullopt;
    }
};

TEST_F(OneProcess, AServerCoreAndTwoClientsOfTheSameProgramPlayAGameToItsEnd) {
    InProcessClient ann(network);
    InProcessClient bob(network);
    ASSERT_EQ(ann.Connect(ServerAddress()), 0);
    ASSERT_EQ(bob.Connect(ServerAddress()), 0);
    EXPECT_TRUE(PollUntil([&] { return ConnectionCount() == 2; }));
    EXPECT_TRUE(network.ConnectionsTo(ServerAddress()).front()->IsAccepted());

    ann.Send(AliasRecord(corvane::REGISTER_ALIAS, "ann"));
    const auto annList = PollFor(ann);
    ASSERT_TRUE(annList);
    EXPECT_EQ(annList->messageType, corvane::AVAILABLE_PLAYERS);
    bob.Send(AliasRecord(corvane::REGISTER_ALIAS, "bob"));
    Poll();
    for (InProcessClient* client : {&ann, &bob}) {
        const std::vector<GameMessage> lists = client->Drain();
        ASSERT_FALSE(lists.empty());
        EXPECT_EQ(lists.back().messageType, corvane::AVAILABLE_PLAYERS);
        EXPECT_EQ(lists.back().aliasList, "ann,bob");
    }

    bob.Send(AliasRecord(corvane::CHOOSE_OPPONENT, "ann"));
    Poll();
    std::optional<GameMessage> annStart;
    std::optional<GameMessage> bobStart;
    for (InProcessClient* client : {&ann, &bob}) {
        while (auto record = client->Next()) {
            if (record->messageType == corvane::START_GAME) {
                (client == &ann ? annStart : bobStart) = record;
            }
        }
    }
    ASSERT_TRUE(annStart && bobStart);
    EXPECT_EQ(annStart->alias, "bob");
    EXPECT_EQ(bobStart->alias, "ann");
    ASSERT_NE(annStart->yourTurn, bobStart->yourTurn);

    // The first mover takes the top row while the other plays the middle one.
    InProcessClient& first = annStart->yourTurn == 1 ? ann : bob;
    InProcessClient& second = annStart->yourTurn == 1 ? bob : ann;
    const int32_t firstCells[] = {0, 1, 2};
    const int32_t secondCells[] = {3, 4};
    for (int move = 0; move < 3; ++move) {
        GameMessage mine = Message(corvane::CLIENT_MOVE);
        mine.cell = firstCells[move];
        first.Send(mine);
        const auto relayed = PollFor(second);
        ASSERT_TRUE(relayed);
        EXPECT_EQ(relayed->messageType, corvane::OPPONENT_MOVE);
        EXPECT_EQ(relayed->cell, firstCells[move]);
        if (move == 2) {
            break;
        }
        GameMessage theirs = Message(corvane::CLIENT_MOVE);
        theirs.cell = secondCells[move];
        second.Send(theirs);
        const auto back = PollFor(first);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->cell, secondCells[move]);
    }

    const auto won = PollFor(first);
    const auto lost = PollFor(second);
    ASSERT_TRUE(won && lost);
    EXPECT_EQ(won->messageType, corvane::END_OF_GAME);
    EXPECT_EQ(won->result, corvane::RESULT_WIN);
    EXPECT_EQ(lost->result, corvane::RESULT_LOSE);
    // The server ends both connections with the game; the lists it sends
    // on the way may still arrive.
    Poll();
    for (InProcessClient* client : {&first, &second}) {
        for (const GameMessage& record : client->Drain()) {
            EXPECT_EQ(record.messageType, corvane::AVAILABLE_PLAYERS) << Describe(record);
        }
    }
    EXPECT_TRUE(first.SawTheEnd());
    EXPECT_TRUE(second.SawTheEnd());
    EXPECT_EQ(ConnectionCount(), 0);
    EXPECT_EQ(GameCount(), 0);
}

} // namespace
} // namespace servertest
