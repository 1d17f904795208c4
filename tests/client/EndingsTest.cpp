// Every way a connection ends is told the player in one box, in the lobby
// and during a game, and the answer decides: OK ends the client, Reconnect
// returns to Not connected and goes back to the same server.

#include "CoreFixture.h"

using namespace corvane;
using namespace corvane::test;
using namespace client;
using namespace std::chrono_literals;

namespace {

constexpr platform::Ipv4 SERVER{10, 0, 0, 10};

// Sets the type alone and leaves the other fields at their defaults; callers fill in what their
// record carries.
GameMessage Record(int32_t type) {
    GameMessage message;
    message.messageType = type;
    return message;
}

// One way of losing the connection, paired with the state the client is in when it happens. Join
// reads inGame to set that state up, and the tests read it again to choose the expected text.
struct EndingCase {
    const char* name;
    bool inGame;
    // Ends the connection; the core learns of it at its next poll, or at the
    // player's next send.
    void (*end)(ScriptedServer& server, RecordingClient& core);
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of the struct's raw bytes.
void PrintTo(const EndingCase& c, std::ostream* out) {
    *out << c.name;
}

void ShutDownInOrder(ScriptedServer& server, RecordingClient&) {
    server.Close();
}
// An abrupt reset, where ShutDownInOrder closes the stream normally. The player is told the same
// in both cases.
void Killed(ScriptedServer& server, RecordingClient&) {
    server.Reset();
}
void CableCut(ScriptedServer& server, RecordingClient&) {
    // What the keepalive reports once the other end has been gone a while.
    server.Peer().FailNextReceive(ETIMEDOUT);
}
// Registers again only to make the client send something. The failure is armed first, so that very
// send meets EPIPE and the loss is found without waiting for a poll.
void GoneUnderASend(ScriptedServer& server, RecordingClient& core) {
    server.Peer().FailNextSend(EPIPE);
    core.OnRegisterAlias();
}
void StoppedReading(ScriptedServer& server, RecordingClient& core) {
    server.Peer().Hold(platform::MemoryPeer::Direction::FromServer);
    GameMessage choice = Record(CHOOSE_OPPONENT);
    choice.alias = "ann";
    // Records pile up while the server takes none, until the client gives the connection up and
    // IsConnected turns false. The count of 5000 only keeps the loop from running forever if that
    // never happens.
    for (int i = 0; i < 5000 && core.IsConnected(); ++i) {
        core.SendToServer(choice);
    }
}

class Endings : public CoreTest, public ::testing::WithParamInterface<EndingCase> {
protected:
    // Connected, registered, and in a game when the case says so.
    void Join(ScriptedServer& server) {
        core.StartUp();
        server.Advertise();
        // Long enough for both steps of joining: the advertisement timer hears the server and
        // starts the connect, then a poll completes it.
        Run(1100ms);
        ASSERT_TRUE(core.IsConnected());
        core.alias = "me";
        core.OnRegisterAlias();
        ASSERT_TRUE(server.Receive());
        GameMessage players = Record(AVAILABLE_PLAYERS);
        players.aliasList = "me,ann";
        server.Send(players);
        if (GetParam().inGame) {
            GameMessage start = Record(START_GAME);
            start.alias = "ann";
            start.token = 1;
            start.yourTurn = 1;
            server.Send(start);
        }
        Run(100ms);
        // Checks the start state both ways: a game case must have its game, and a lobby case must
        // have none, since the expected text depends on it.
        ASSERT_EQ(core.IsGameRunning(), GetParam().inGame);
    }

    static std::string ExpectedText(bool inGame) {
        return inGame ? "The connection to the server was lost.\nThe game is over."
                      : "The connection to the server was lost.";
    }
};

} // namespace

TEST_P(Endings, AreToldInABoxAndOkEndsTheClient) {
    ScriptedServer server(network, SERVER);
    Join(server);
    GetParam().end(server, core);
    // Needed for the endings that only a poll discovers. Those that act by sending may already
    // have been noticed inside end, and then this run must not add a second box.
    Run(100ms);
    ASSERT_EQ(core.boxes.size(), 1u) << core.BoxTexts().size();
    const BoxRequest& box = core.boxes[0];
    EXPECT_EQ(box.kind, BoxKind::ConnectionLost);
    EXPECT_EQ(box.text, ExpectedText(GetParam().inGame));
    EXPECT_EQ(box.caption, "'Noughts and Crosses' Client");
    EXPECT_EQ(box.buttons, BoxButtons::OkReconnect);
    EXPECT_TRUE(core.closed) << "OK ends the client";
    EXPECT_TRUE(server.Peer().ServerClosed());
}

TEST_P(Endings, ReconnectReturnsToNotConnectedAndGoesBackToTheSameServer) {
    ScriptedServer server(network, SERVER);
    ScriptedServer other(network, {10, 0, 0, 11});
    Join(server);
    core.answer = [](const BoxRequest&) { return BoxAnswer::Reconnect; };
    // Behind the box no server is looked for, and nothing is polled.
    bool pollingBehindTheBox = true;
    // Tempts the client while the box is open: another server advertises and the advertisement
    // timer is fired by hand. The attempt count of 0 below shows that the client did not take it.
    core.onBox = [&](const BoxRequest&) {
        pollingBehindTheBox = core.polling;
        other.Advertise();
        core.OnTimer(ADVERTISEMENT_TIMER);
    };
    GetParam().end(server, core);
    // Short enough to see the client in its Not connected state, before the longer run below takes
    // it back to the server.
    Run(100ms);
    ASSERT_EQ(core.BoxTexts(), std::vector<std::string>{ExpectedText(GetParam().inGame)});
    EXPECT_FALSE(pollingBehindTheBox);
    EXPECT_EQ(other.ConnectAttempts(), 0u);
    EXPECT_FALSE(core.closed);
    EXPECT_FALSE(core.IsConnected());
    EXPECT_EQ(core.CurrentGame(), GameState::NoGame);
    EXPECT_TRUE(core.enabled[Item::ServerFields]) << "Not connected";
    EXPECT_FALSE(core.enabled[Item::Disconnect]);

    // The other server is the only one advertising now, so a client that merely resumed discovery
    // would join it. The client returns to the server it lost instead: its count of 2 is the
    // connect in Join plus this one.
    other.Advertise();
    Run(1s);
    EXPECT_TRUE(core.IsConnected());
    EXPECT_EQ(core.Server(), (ServerEndpoint{SERVER, DEFAULT_SERVER_PORT}));
    EXPECT_EQ(server.ConnectAttempts(), 2u);
    EXPECT_EQ(other.ConnectAttempts(), 0u);
}

// The last argument makes each case's name part of its test's name, so the names have to be unique
// and made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    EachWay, Endings,
    ::testing::Values(EndingCase{"ShutDownInOrderInTheLobby", false, &ShutDownInOrder},
                      EndingCase{"ShutDownInOrderDuringAGame", true, &ShutDownInOrder},
                      EndingCase{"KilledInTheLobby", false, &Killed},
                      EndingCase{"KilledDuringAGame", true, &Killed},
                      EndingCase{"CableCutInTheLobby", false, &CableCut},
                      EndingCase{"CableCutDuringAGame", true, &CableCut},
                      EndingCase{"GoneUnderASend", false, &GoneUnderASend},
                      EndingCase{"StoppedReadingInTheLobby", false, &StoppedReading},
                      EndingCase{"StoppedReadingDuringAGame", true, &StoppedReading}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreTest, PlayAgainToAServerThatCannotBeReachedIsToldAsALostConnection) {
    ScriptedServer server(network, SERVER);
    core.StartUp();
    server.Advertise();
    Run(1100ms);
    core.alias = "me";
    core.OnRegisterAlias();
    GameMessage start = Record(START_GAME);
    start.alias = "ann";
    start.token = 1;
    start.yourTurn = 0;
    server.Send(start);
    GameMessage end = Record(END_OF_GAME);
    end.result = RESULT_LOSE;
    server.Send(end);
    // The two boxes need different answers: PlayAgain on the game's end sets off the reconnect,
    // and Ok on the lost connection ends the client.
    core.answer = [](const BoxRequest& box) {
        return box.kind == BoxKind::GameOver ? BoxAnswer::PlayAgain : BoxAnswer::Ok;
    };
    // The server goes with the game; its address stays silent.
    network.Serve(platform::MakeSocketAddress(SERVER, DEFAULT_SERVER_PORT),
                  ScriptedServer::Mode::Silent);
    // Has to outlast the time-out of the unanswered connect, which is 3 s, as well as the end of
    // the game before it.
    Run(5s);
    ASSERT_EQ(core.boxes.size(), 2u);
    EXPECT_EQ(core.boxes[0].kind, BoxKind::GameOver);
    // The text has no line about the game, since that ended before the connection was found to be
    // lost.
    EXPECT_EQ(core.boxes[1].text, "The connection to the server was lost.");
    EXPECT_EQ(core.boxes[1].buttons, BoxButtons::OkReconnect);
    EXPECT_EQ(server.ConnectAttempts(), 2u) << "the same server, and only once";
    EXPECT_TRUE(core.closed);
}

TEST_F(CoreTest, PlayAgainToANamedServerThatHasGoneIsToldTheSameWay) {
    ScriptedServer server(network, SERVER);
    // Has to come before StartUp, which connects to a named server straight away. That is why no
    // advertisement is sent here and a run of 100 ms is enough.
    core.SetNamedServer({SERVER, DEFAULT_SERVER_PORT});
    core.StartUp();
    Run(100ms);
    ASSERT_TRUE(core.IsConnected());
    core.alias = "me";
    core.OnRegisterAlias();
    GameMessage start = Record(START_GAME);
    start.alias = "ann";
    start.yourTurn = 0;
    server.Send(start);
    GameMessage end = Record(END_OF_GAME);
    end.result = RESULT_DRAW;
    server.Send(end);
    core.answer = [](const BoxRequest& box) {
        return box.kind == BoxKind::GameOver ? BoxAnswer::PlayAgain : BoxAnswer::Ok;
    };
    // A refused connect fails without waiting for a time-out, so a shorter run than in the Silent
    // test suffices.
    network.Serve(platform::MakeSocketAddress(SERVER, DEFAULT_SERVER_PORT),
                  ScriptedServer::Mode::Refuse);
    Run(2s);
    ASSERT_EQ(core.boxes.size(), 2u);
    EXPECT_EQ(core.boxes[1].text, "The connection to the server was lost.");
    EXPECT_TRUE(core.closed);
}
