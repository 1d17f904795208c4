// Polling the connection: one record per poll, whole records only, the end of
// the stream, a lost connection, and sends the socket cannot take at once.

#include "ClientFixture.h"

using namespace corvane;
using namespace corvane::test;
using namespace client;

namespace {

GameMessage Players(const std::string& aliasList) {
    GameMessage players;
    players.messageType = AVAILABLE_PLAYERS;
    players.aliasList = aliasList;
    return players;
}

// Joins the records into one run of bytes, so a single SendBytes makes them all available to the
// same poll.
std::vector<uint8_t> Concatenated(std::initializer_list<GameMessage> messages) {
    std::vector<uint8_t> stream;
    for (const GameMessage& message : messages) {
        const GameMessageBytes bytes = Bytes(message);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    return stream;
}

} // namespace

using ClientPolling = ClientTest;

TEST_F(ClientPolling, TakesEveryWholeRecordThatHasArrivedInOrderUpToSixtyFourAPoll) {
    ScriptedServer server(network);
    ConnectTo(server);
    // Six more records than one poll takes: of the 70 lists, p0 to p63 go in the first poll and
    // p64 to p69 in the second, which also meets the half record and must leave it waiting. Each
    // list replaces the one before, so the list shown names the last record acted on.
    constexpr int LISTS = CDizoverUzivariCLIENT::RECORDS_PER_POLL + 6;
    std::vector<uint8_t> stream;
    for (int i = 0; i < LISTS; ++i) {
        std::string alias = std::to_string(i);
        alias.insert(alias.begin(), 'p');
        const GameMessageBytes bytes = Bytes(Players(alias));
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    // Half of one more record: it waits for the rest.
    const GameMessageBytes last = Bytes(Players("last"));
    stream.insert(stream.end(), last.begin(), last.begin() + GAME_MESSAGE_SIZE / 2);
    server.SendBytes(stream);

    Poll();
    EXPECT_EQ(PlayerList(), std::vector<std::string>{"p63"});
    EXPECT_TRUE(dialog.IsTimerRunning(POLL_TIMER));
    Poll();
    EXPECT_EQ(PlayerList(), std::vector<std::string>{"p69"});
    server.SendBytes(std::span(last).subspan(GAME_MESSAGE_SIZE / 2));
    Poll();
    EXPECT_EQ(PlayerList(), std::vector<std::string>{"last"});
    EXPECT_TRUE(dialog.IsTimerRunning(POLL_TIMER));
}

TEST_F(ClientPolling, ActsOnEachRecordOfAPollInTheOrderTheyCame) {
    ScriptedServer server(network);
    RegisterWith(server, "me");
    GameMessage start;
    start.messageType = START_GAME;
    start.alias = "bob";
    start.token = 1;
    // The client holds token 1 and the opponent begins, so the move to cell 4 shows the opponent's
    // 0 there and passes the turn to the client. That result needs the start to be handled before
    // the move.
    start.yourTurn = 0;
    GameMessage move;
    move.messageType = OPPONENT_MOVE;
    move.cell = 4;
    server.SendBytes(Concatenated({Players("bob"), start, move, Players("carol")}));
    Poll();
    EXPECT_EQ(Text(IDC_OPPONENT_ALIAS), "bob");
    EXPECT_EQ(BoardTexts(), (std::vector<std::string>{"", "", "", "", "0", "", "", "", ""}));
    EXPECT_EQ(Text(IDC_MOVE_STATUS), "Your Move");
    EXPECT_EQ(PlayerList(), std::vector<std::string>{"carol"});
}

TEST_F(ClientPolling, ARecordThatEndsTheDialogEndsThePoll) {
    ScriptedServer server(network);
    PlayAgainst(server, 1, 1);
    GameMessage end;
    end.messageType = END_OF_GAME;
    end.result = RESULT_OPPONENT_LEFT;
    // The end and the list arrive together, so the list is already there when the dialog ends; a
    // poll that carried on would replace "opponent" with "after".
    server.SendBytes(Concatenated({end, Players("after")}));
    Poll();
    EXPECT_TRUE(dialog.IsEnded());
    EXPECT_EQ(PlayerList(), std::vector<std::string>{"opponent"})
        << "nothing after the end is acted on";
    EXPECT_FALSE(dialog.IsTimerRunning(POLL_TIMER));
}

TEST_F(ClientPolling, IgnoresRecordsOfTypesTheClientDoesNotActOnAndPollsOn) {
    ScriptedServer server(network);
    // It is the opponent's turn, so a record mistaken for a move would visibly mark cell 4 and
    // change the turn.
    PlayAgainst(server, 1, 0);
    const int32_t ignoredTypes[] = {REGISTER_ALIAS,
                                    CHOOSE_OPPONENT,
                                    CLIENT_MOVE,
                                    CLIENT_DISCONNECT,
                                    SERVER_ADVERTISEMENT,
                                    9,
                                    -1};
    for (int32_t type : ignoredTypes) {
        GameMessage message;
        message.messageType = type;
        // Fields that would show if the record were taken for another type.
        message.alias = "ghost";
        message.aliasList = "ghost";
        message.cell = 4;
        message.result = RESULT_WIN;
        message.token = 0;
        message.yourTurn = 1;
        Deliver(server, message);
        SCOPED_TRACE(type);
        EXPECT_EQ(PlayerList(), std::vector<std::string>{"opponent"});
        EXPECT_EQ(BoardTexts(), std::vector<std::string>(9, ""));
        EXPECT_EQ(Text(IDC_MOVE_STATUS), "Opponent's Move");
        EXPECT_EQ(Text(IDC_MY_TOKEN), "X");
        EXPECT_TRUE(dialog.IsTimerRunning(POLL_TIMER));
    }
    EXPECT_TRUE(Boxes().empty());
    EXPECT_FALSE(dialog.IsEnded());
    EXPECT_TRUE(server.ReceivesNothing());

    DeliverPlayers(server, "next");
    EXPECT_EQ(PlayerList(), std::vector<std::string>{"next"});
}

TEST_F(ClientPolling, DispatchesARecordOnlyOnceAllItsBytesHaveArrived) {
    ScriptedServer server(network);
    ConnectTo(server);
    const GameMessageBytes record = Bytes(Players("bob"));
    // Sends all bytes but the last, one for each poll, so a record split at any point must be held
    // without being acted on. The last byte alone then completes it.
    for (std::size_t i = 0; i + 1 < record.size(); ++i) {
        server.SendBytes(std::span(record).subspan(i, 1));
        Poll();
        ASSERT_EQ(dialog.ListGetCount(IDC_PLAYER_LIST), 0) << "after byte " << i;
        ASSERT_TRUE(dialog.IsTimerRunning(POLL_TIMER));
    }
    server.SendBytes(std::span(record).last(1));
    Poll();
    EXPECT_EQ(PlayerList(), std::vector<std::string>{"bob"});

    // The stream stays aligned on records.
    server.Send(Players("carol"));
    Poll();
    EXPECT_EQ(PlayerList(), std::vector<std::string>{"carol"});
}

// How the server's end of the connection goes, and what the client then
// tells its player: every ending is told in the same box, and the client
// lives until OK.
struct Ending {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    void (*end)(ScriptedServer&);
    bool saysGoodbye; // a close in order still gets CLIENT_DISCONNECT
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its reports, where it
// would otherwise show the raw bytes of the struct.
void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

class ClientEndings : public ClientTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(ClientEndings, TellTheLostConnectionAndOkEndsTheClient) {
    ScriptedServer server(network);
    RegisterWith(server, "me");
    GetParam().end(server);
    // Counted after the ending but before the poll, so the difference at the end is what the
    // client sent in reply to it.
    const std::size_t sendsBefore = server.Peer().SendCalls();
    // Starts as true, the wrong answer, so the test fails if no box ever comes to overwrite it.
    bool pollingBehindTheBox = true;
    std::string statusBehindTheBox;
    // Runs while the box is up, so it records the state before OK takes effect. An advertisement
    // and a tick are tried there too; the count of connection attempts below stays at 1 if neither
    // leads to a new connection.
    recorder->onBox = [&](const Box&) {
        pollingBehindTheBox = dialog.IsTimerRunning(POLL_TIMER);
        statusBehindTheBox = Text(IDC_CONNECTION_STATUS);
        // Behind the box no server is looked for.
        server.Advertise();
        Tick();
    };
    Poll();
    EXPECT_EQ(Boxes(), std::vector<Box>{LOST});
    EXPECT_FALSE(pollingBehindTheBox);
    EXPECT_EQ(statusBehindTheBox, "Disconnected");
    EXPECT_EQ(server.ConnectAttempts(), 1u);
    EXPECT_TRUE(dialog.IsEnded()) << "OK ends the client";
    EXPECT_EQ(dialog.Result(), platform::IDCANCEL);
    // A server that closed in order still gets the goodbye, which its
    // closed end can no longer read.
    EXPECT_EQ(server.Peer().SendCalls() - sendsBefore, GetParam().saysGoodbye ? 1u : 0u);
    EXPECT_TRUE(server.Peer().ServerClosed());
}

TEST_P(ClientEndings, TellTheGameIsOverAndReconnectGoesBackToTheSameServer) {
    ScriptedServer server(network);
    PlayAgainst(server, 1, 1);
    dialog.ClickDlgItem(CellId(4));
    ASSERT_TRUE(server.Receive());
    GetParam().end(server);
    std::vector<std::string> boardBehindTheBox;
    // Copies the board while the box is up: the position must stay visible until the player
    // answers, and be cleared after.
    recorder->onBox = [&](const Box&) { boardBehindTheBox = BoardTexts(); };
    recorder->answer = [](const Box&) { return client::IDRECONNECT; };
    Poll();
    EXPECT_EQ(Boxes(), std::vector<Box>{LOST_IN_GAME});
    EXPECT_EQ(boardBehindTheBox, (std::vector<std::string>{"", "", "", "", "X", "", "", "", ""}));
    EXPECT_FALSE(dialog.IsEnded());
    EXPECT_EQ(EnabledStateControls(), NOT_CONNECTED) << "Not connected";
    EXPECT_EQ(BoardTexts(), std::vector<std::string>(9, ""));
    EXPECT_EQ(Text(IDC_GAME_STATUS), "No active game");

    // Another server advertises; the next tick goes back to the first all
    // the same.
    ScriptedServer other(network, {127, 0, 0, 9});
    other.Advertise();
    Tick();
    Poll();
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Connected to Server");
    EXPECT_EQ(server.ConnectAttempts(), 2u);
    EXPECT_EQ(other.ConnectAttempts(), 0u);
}

// Each entry runs both tests above. Only the close in order expects one more send, the goodbye;
// after a reset or a timeout none is expected. The timeout is injected as an error of the client's
// next receive, since nothing happens at the server's end.
INSTANTIATE_TEST_SUITE_P(
    EachWay, ClientEndings,
    ::testing::Values(
        Ending{"ClosedInOrder", [](ScriptedServer& s) { s.Close(); }, true},
        Ending{"Reset", [](ScriptedServer& s) { s.Reset(); }, false},
        Ending{"TimedOut", [](ScriptedServer& s) { s.Peer().FailNextReceive(ETIMEDOUT); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientPolling, AReceiveErrorOtherThanALostConnectionIsIgnoredAndPollingGoesOn) {
    ScriptedServer server(network);
    ConnectTo(server);
    // What a receive reports when the network found the server unreachable.
    server.Peer().FailNextReceive(EHOSTUNREACH);
    Poll();
    EXPECT_FALSE(dialog.IsEnded());
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(dialog.IsTimerRunning(POLL_TIMER)) << "a client that stops polling never "
                                                      "learns that its server has gone";
    // So it still hears the end of the connection.
    server.Close();
    Poll();
    EXPECT_EQ(Boxes(), std::vector<Box>{LOST});
}

TEST_F(ClientPolling, ASendToAServerThatHasGoneIsToldAsALostConnection) {
    ScriptedServer server(network);
    RegisterWith(server, "me");
    DeliverPlayers(server, "bob");
    // The loss is met by the send inside the click; no poll follows, so the box has to come from
    // the send's own failure.
    server.Peer().FailNextSend(EPIPE);
    dialog.ClickDlgItem(IDC_SELECT);
    EXPECT_EQ(Boxes(), std::vector<Box>{LOST});
    EXPECT_TRUE(dialog.IsEnded());
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Disconnected");
}

TEST_F(ClientPolling, KeepsWhatTheSocketCannotTakeAndSendsItInOrderAtTheNextPolls) {
    ScriptedServer server(network);
    RegisterWith(server, "me");
    DeliverPlayers(server, "bob");
    // Holds the bytes the client sends, so the choices pile up on its side: the server gets none,
    // yet no box reports a loss.
    server.Peer().Hold(platform::MemoryPeer::Direction::FromServer);
    constexpr int CHOICES = 40;
    for (int i = 0; i < CHOICES; ++i) {
        dialog.ClickDlgItem(IDC_SELECT);
        // Each choice goes unanswered long enough for the player to make
        // another.
        clock.Advance(CClientCore::CHOICE_ANSWER_TIMEOUT);
    }
    EXPECT_TRUE(server.ReceivesNothing());
    EXPECT_TRUE(Boxes().empty());
    // The socket takes a few bytes a call: what it did not take goes out at
    // each poll, in order.
    server.Peer().Release(platform::MemoryPeer::Direction::FromServer);
    server.Peer().Dribble(platform::MemoryPeer::Direction::FromServer, 1000);
    int received = 0;
    // The limit of 100 polls ends the test with a failure instead of an endless loop if records go
    // missing.
    for (int poll = 0; poll < 100 && received < CHOICES; ++poll) {
        Poll();
        // Drains the whole records of this poll; a part of one stays with the server until later
        // bytes complete it. A gap or a swap of pieces would spoil the type or alias checked here.
        while (const auto record = server.Receive()) {
            ASSERT_EQ(DecodeGameMessage(*record).messageType, CHOOSE_OPPONENT);
            ASSERT_EQ(DecodeGameMessage(*record).alias, "bob");
            ++received;
        }
    }
    EXPECT_EQ(received, CHOICES);
    EXPECT_FALSE(dialog.IsEnded());
}

TEST_F(ClientPolling, TakesAServerThatStopsReadingForALostOne) {
    ScriptedServer server(network);
    RegisterWith(server, "me");
    DeliverPlayers(server, "bob");
    server.Peer().Hold(platform::MemoryPeer::Direction::FromServer);
    // Nothing is released here, unlike in the test before, so each click adds to what is unsent
    // until the client gives the server up. The loop makes no poll of its own, and 5000 rounds
    // only bound it, well above the 40 choices that must be survived.
    for (int i = 0; i < 5000 && !dialog.IsEnded(); ++i) {
        dialog.ClickDlgItem(IDC_SELECT);
        clock.Advance(CClientCore::CHOICE_ANSWER_TIMEOUT);
    }
    EXPECT_TRUE(dialog.IsEnded());
    EXPECT_EQ(Boxes(), std::vector<Box>{LOST});
}
