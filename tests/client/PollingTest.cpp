// Polling the connection: one record per poll, whole records only, the end of
// the stream, a lost connection, and sends the socket cannot take at once.

#include "ClientFixture.h"
#include "ReceiveFaults.h"

#include <sys/socket.h>

#include <thread>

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
    ScriptedServer server;
    ConnectTo(server);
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
    ScriptedServer server;
    RegisterWith(server, "me");
    GameMessage start;
    start.messageType = START_GAME;
    start.alias = "bob";
    start.token = 1;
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
    ScriptedServer server;
    PlayAgainst(server, 1, 1);
    GameMessage end;
    end.messageType = END_OF_GAME;
    end.result = RESULT_OPPONENT_LEFT;
    server.SendBytes(Concatenated({end, Players("after")}));
    Poll();
    EXPECT_TRUE(dialog.IsEnded());
    EXPECT_EQ(PlayerList(), std::vector<std::string>{"opponent"})
        << "nothing after the end is acted on";
    EXPECT_FALSE(dialog.IsTimerRunning(POLL_TIMER));
}

TEST_F(ClientPolling, IgnoresRecordsOfTypesTheClientDoesNotActOnAndPollsOn) {
    ScriptedServer server;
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
    EXPECT_TRUE(server.ReceivesNothingFor(50ms));

    DeliverPlayers(server, "next");
    EXPECT_EQ(PlayerList(), std::vector<std::string>{"next"});
}

TEST_F(ClientPolling, DispatchesARecordOnlyOnceAllItsBytesHaveArrived) {
    ScriptedServer server;
    ConnectTo(server);
    const GameMessageBytes record = Bytes(Players("bob"));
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

TEST_F(ClientPolling, TheEndOfTheStreamLeavesTheServerAndCloses) {
    ScriptedServer server;
    ConnectTo(server);
    server.CloseWriting();
    for (int i = 0; i < 100 && !dialog.IsEnded(); ++i) {
        Poll();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(dialog.IsEnded());
    EXPECT_EQ(Bytes(ReceivedMessage(server)), Bytes(Message(CLIENT_DISCONNECT)));
    EXPECT_TRUE(server.SeesEndOfStream());
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Disconnected");
    EXPECT_FALSE(dialog.IsTimerRunning(POLL_TIMER));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ClientPolling, ALostConnectionClosesTheDialogWithoutAWord) {
    ScriptedServer server;
    ConnectTo(server);
    server.Reset();
    for (int i = 0; i < 100 && !dialog.IsEnded(); ++i) {
        Poll();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(dialog.IsEnded());
    EXPECT_EQ(dialog.Result(), platform::IDCANCEL);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Connected to Server") << "no OnDisconnect";
    EXPECT_FALSE(dialog.IsTimerRunning(POLL_TIMER));
}

TEST_F(ClientPolling, AReceiveErrorOtherThanALostConnectionIsIgnoredAndPollingGoesOn) {
    ScriptedServer server;
    ConnectTo(server);
    // What a receive reports when the network found the server unreachable.
    clienttest::FailNextReceiveFrom(server.Port(), EHOSTUNREACH);
    Poll();
    EXPECT_FALSE(dialog.IsEnded());
    EXPECT_TRUE(dialog.IsTimerRunning(POLL_TIMER)) << "a client that stops polling never "
                                                      "learns that its server has gone";
    // So it still hears the end of the connection.
    server.Close();
    for (int i = 0; i < 100 && !dialog.IsEnded(); ++i) {
        Poll();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(dialog.IsEnded());
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ClientPolling, ASendToAServerThatHasGoneClosesTheDialogWithoutAWord) {
    ScriptedServer server;
    RegisterWith(server, "me");
    DeliverPlayers(server, "bob");
    server.Close();
    // The first send after the close draws the server's reset; a later one
    // fails with a lost connection (EPIPE).
    for (int i = 0; i < 100 && !dialog.IsEnded(); ++i) {
        dialog.ClickDlgItem(IDC_SELECT);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(dialog.IsEnded());
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Connected to Server") << "no OnDisconnect";
}

namespace {

void ShrinkSendBuffer(int socket) {
    int small = 4096;
    ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
}

} // namespace

TEST_F(ClientPolling, KeepsWhatTheSocketCannotTakeAndSendsItInOrderAtTheNextPolls) {
    ScriptedServer server;
    server.ShrinkReceiveBuffer();
    PlayAgainst(server, 1, 1);
    ShrinkSendBuffer(server.ClientSocket());

    constexpr int MOVES = 250;
    for (int i = 0; i < MOVES; ++i) {
        dialog.OnCellClicked(i % BOARD_CELLS);
        ASSERT_EQ(Text(IDC_MOVE_STATUS), "Opponent's Move")
            << "the send of move " << i << " failed";
    }
    const int inTheSockets =
        BytesUnacknowledged(server.ClientSocket()) + BytesWaiting(server.ConnectionSocket());
    ASSERT_LT(inTheSockets, MOVES * static_cast<int>(GAME_MESSAGE_SIZE))
        << "the sockets took every move: nothing was left to keep";

    int received = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (received < MOVES && std::chrono::steady_clock::now() < deadline) {
        Poll();
        while (const auto record = server.Receive(20ms)) {
            const GameMessage move = DecodeGameMessage(*record);
            ASSERT_EQ(move.messageType, CLIENT_MOVE) << "record " << received;
            ASSERT_EQ(move.cell, received % BOARD_CELLS) << "record " << received;
            ++received;
        }
    }
    EXPECT_EQ(received, MOVES);
    EXPECT_FALSE(dialog.IsEnded());
}

TEST_F(ClientPolling, TakesAServerThatStopsReadingForALostOne) {
    ScriptedServer server;
    server.ShrinkReceiveBuffer();
    PlayAgainst(server, 1, 1);
    ShrinkSendBuffer(server.ClientSocket());
    for (int i = 0; i < 5000 && !dialog.IsEnded(); ++i) {
        dialog.OnCellClicked(i % BOARD_CELLS);
    }
    EXPECT_TRUE(dialog.IsEnded());
    EXPECT_TRUE(Boxes().empty());
}
