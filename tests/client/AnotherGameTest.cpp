// Leaving a running game, and another game after one ends: the question
// before "Done", "Disconnect", Escape or the close button end a game, "Play
// Again" after the outcome and after the opponent left, as the default of a
// box that ignores the keys of its first half second, and the cells of the
// deciding line.

#include "ClientFixture.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <chrono>

using namespace corvane;
using namespace corvane::test;
using namespace client;
using client::CellHighlight;
using namespace std::chrono_literals;

namespace {

// Boxes are compared whole, so the text, the title and the button set must all match. The text
// carries the alias of the opponent that PlayAgainst sets up.
const Box LEAVE_QUESTION{"Leave the game against opponent? It ends the game for both of you.",
                         "'Noughts and Crosses' Client", platform::BoxButtons::YesNo};

// Only the type and the result are set; the other fields keep the defaults of GameMessage.
GameMessage EndOfGame(int32_t result) {
    GameMessage end;
    end.messageType = END_OF_GAME;
    end.result = result;
    return end;
}

} // namespace

class ClientAnotherGame : public ClientTest {
protected:
    // Collects the cells that carry the Line highlight. The cursor is a separate highlight and is
    // not counted, so an empty set means that no line is marked, wherever the cursor stands.
    std::set<int> LineCells() const {
        std::set<int> cells;
        for (int cell = 0; cell < BOARD_CELLS; ++cell) {
            if (dialog.IsCellHighlighted(CellId(cell), CellHighlight::Line)) {
                cells.insert(cell);
            }
        }
        return cells;
    }

    // Takes the move off the server again, so a later ReceivesNothing() or ReceivedMessage() sees
    // only what followed it. It needs the player's turn and a free cell. A failed ASSERT ends only
    // this helper, not the test that called it.
    void Move(ScriptedServer& server, int cell) {
        dialog.ClickDlgItem(CellId(cell));
        ASSERT_EQ(ReceivedMessage(server).cell, cell);
    }
};

enum class Leave { Done, Disconnect, Escape, CloseButton };

// The two flags are independent: "Done" sets both, "Disconnect" only tells the server, and Escape
// and the close button only close.
struct LeaveCase {
    const char* name;
    Leave how;
    bool tellsTheServer; // "Done" and "Disconnect" leave the server; the others only close
    bool closes;         // all but "Disconnect" end the client
};

// GoogleTest finds this overload by the argument's type and prints the name instead of the bytes
// of the struct.
void PrintTo(const LeaveCase& c, std::ostream* out) {
    *out << c.name;
}

class ClientLeaving : public ClientAnotherGame, public ::testing::WithParamInterface<LeaveCase> {
protected:
    void LeaveTheWayOfTheCase() {
        switch (GetParam().how) {
        case Leave::Done:
            dialog.ClickDlgItem(IDC_DONE);
            break;
        case Leave::Disconnect:
            dialog.ClickDlgItem(IDC_DISCONNECT);
            break;
        case Leave::Escape:
            // The key goes to the player list and not to the window, so Escape has to work from
            // inside a control.
            PressKey(Widget(IDC_PLAYER_LIST), Qt::Key_Escape);
            break;
        case Leave::CloseButton:
            // Shown first, so that close() acts on a visible window, as a click on its close
            // button would.
            dialog.Window()->show();
            dialog.Window()->close();
            break;
        }
    }
};

// Leaves twice in the same game. After No, each part of the game is checked to be still alive: the
// connection, the timer and the turn. After Yes, the outcome depends on the two flags of the case.
TEST_P(ClientLeaving, AsksFirstDuringAGameAndNoKeepsItGoing) {
    ScriptedServer server(network);
    PlayAgainst(server, 1, 1);
    Move(server, 4);
    recorder->answer = [](const Box&) { return platform::IDNO; };
    LeaveTheWayOfTheCase();
    EXPECT_EQ(Boxes(), std::vector<Box>{LEAVE_QUESTION});
    EXPECT_FALSE(dialog.IsEnded());
    // Move() has already taken the player's move, so any record found here would have been sent by
    // the refused attempt to leave.
    EXPECT_TRUE(server.ReceivesNothing());
    EXPECT_TRUE(dialog.IsTimerRunning(POLL_TIMER)) << "polling goes on after No";
    DeliverOpponentMove(server, 0);
    EXPECT_EQ(Text(IDC_MOVE_STATUS), "Your Move") << "the game goes on";

    recorder->answer = nullptr; // Yes
    LeaveTheWayOfTheCase();
    // The recorder keeps its boxes over the whole test, so the second attempt adds a second, equal
    // entry.
    EXPECT_EQ(Boxes(), (std::vector<Box>{LEAVE_QUESTION, LEAVE_QUESTION}));
    EXPECT_EQ(dialog.IsEnded(), GetParam().closes);
    if (GetParam().tellsTheServer) {
        EXPECT_EQ(ReceivedMessage(server).messageType, CLIENT_DISCONNECT);
        EXPECT_TRUE(server.SeesEndOfStream());
    } else {
        // Escape and the close button send no CLIENT_DISCONNECT record, even after Yes.
        EXPECT_TRUE(server.ReceivesNothing());
    }
    if (!GetParam().closes) {
        EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Disconnected");
        EXPECT_EQ(BoardTexts(), std::vector<std::string>(9, "")) << "the game is gone";
        EXPECT_FALSE(dialog.IsTimerRunning(POLL_TIMER));
    }
}

// The client is connected and registered, but no START_GAME has come. The question depends on a
// running game, not on a connection.
TEST_P(ClientLeaving, DoesNotAskWithoutAGame) {
    ScriptedServer server(network);
    RegisterWith(server, "me");
    LeaveTheWayOfTheCase();
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(dialog.IsEnded(), GetParam().closes);
}

TEST_P(ClientLeaving, PollingWaitsWhileThePlayerDecides) {
    ScriptedServer server(network);
    PlayAgainst(server, 1, 0);
    // Starts as true, so the test also fails when no question opens and the callback never runs.
    bool pollingBehindTheQuestion = true;
    recorder->answer = [&](const Box&) {
        // Read inside the callback, while the question is still unanswered. Afterwards is too
        // late, because No leaves the timer running again.
        pollingBehindTheQuestion = dialog.IsTimerRunning(POLL_TIMER);
        return platform::IDNO;
    };
    LeaveTheWayOfTheCase();
    EXPECT_FALSE(pollingBehindTheQuestion);
}

// The last argument turns each name into a part of the test's name, so the names must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(EachWay, ClientLeaving,
                         ::testing::Values(LeaveCase{"Done", Leave::Done, true, true},
                                           LeaveCase{"Disconnect", Leave::Disconnect, true, false},
                                           LeaveCase{"Escape", Leave::Escape, false, true},
                                           LeaveCase{"CloseButton", Leave::CloseButton, false,
                                                     true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Follows "Play Again" through its two stages: first the client leaves the server and clears
// everything, then the next Tick() and Poll() bring it back, registered without any typing.
TEST_F(ClientAnotherGame, PlayAgainAfterTheOutcomeComesBackToTheSameServerUnderTheSameAlias) {
    ScriptedServer server(network);
    PlayAgainst(server, 1, 1);
    // A second server under the same name advertises meanwhile.
    ScriptedServer other(network, {127, 0, 0, 2});
    // Puts a mark on the board, so that the check for nine empty cells below has something to find
    // if clearing fails.
    Move(server, 4);
    recorder->answer = [](const Box&) { return client::IDPLAYAGAIN; };
    Deliver(server, EndOfGame(RESULT_LOSE));
    EXPECT_EQ(Boxes(), std::vector<Box>{GameOverBox("Unlucky - You lost")});
    EXPECT_FALSE(dialog.IsEnded());
    EXPECT_EQ(ReceivedMessage(server).messageType, CLIENT_DISCONNECT);
    EXPECT_TRUE(server.SeesEndOfStream());
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Disconnected");
    EXPECT_EQ(EnabledStateControls(), NOT_CONNECTED) << "Not connected";
    EXPECT_EQ(BoardTexts(), std::vector<std::string>(9, ""));
    EXPECT_EQ(LineCells(), std::set<int>{});
    EXPECT_EQ(Text(IDC_GAME_STATUS), "No active game");
    EXPECT_FALSE(dialog.IsTimerRunning(POLL_TIMER));

    // Only the second server advertises, yet the client must return to the first. That one ends
    // with two connection attempts, one for the old game and one for the return, and the other
    // with none.
    other.Advertise();
    Tick();
    Poll();
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Connected to Server");
    EXPECT_EQ(server.ConnectAttempts(), 2u);
    EXPECT_EQ(other.ConnectAttempts(), 0u);
    // Comparing the bytes checks the whole record: apart from the type and the alias, each field
    // must hold its default.
    EXPECT_EQ(Bytes(ReceivedMessage(server)), [] {
        GameMessage registration;
        registration.messageType = REGISTER_ALIAS;
        registration.alias = "me";
        return Bytes(registration);
    }());
    EXPECT_EQ(EnabledStateControls(), (std::set<int>{1068, 1071, 1072})) << "Registered";
    EXPECT_EQ(dialog.FocusedControlId(), IDC_PLAYER_LIST);

    DeliverPlayers(server, "me,rival");
    EXPECT_EQ(PlayerList(), std::vector<std::string>{"rival"});
    // This game gives token 0 where the first gave 1, so the "0" in the cell below shows that the
    // new token is used and not the old one.
    DeliverStartGame(server, 0, 1, "rival");
    EXPECT_EQ(Text(IDC_OPPONENT_ALIAS), "rival");
    Move(server, 0);
    EXPECT_EQ(Text(CellId(0)), "0");
}

TEST_F(ClientAnotherGame, PlayAgainToAServerThatHasGoneIsToldAndReconnectLooksForAnother) {
    ScriptedServer server(network);
    PlayAgainst(server, 1, 1);
    Move(server, 4);
    // Two different boxes come up in this test. The outcome box is told apart by its own button
    // "Play Again"; the box about the lost server gets the reconnect answer.
    recorder->answer = [](const Box& box) {
        return box.own == "Play Again" ? client::IDPLAYAGAIN : client::IDRECONNECT;
    };
    Deliver(server, EndOfGame(RESULT_WIN));
    // The server went down with the game.
    network.Serve(platform::MakeSocketAddress(server.Address(), server.Port()),
                  ScriptedServer::Mode::Refuse);
    Tick();
    Poll();
    // An ASSERT, because the next line reads the second entry, which must exist.
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1], LOST) << "the server played on cannot be reached";
    EXPECT_FALSE(dialog.IsEnded());

    // It is passed over now: the next server heard is joined.
    ScriptedServer other(network, {127, 0, 0, 2});
    // The refusing server advertises first, so joining simply the first one heard would pick it.
    // Its count stays at two: the connection of the game and the refused return.
    server.Advertise();
    other.Advertise();
    Tick();
    Poll();
    EXPECT_EQ(server.ConnectAttempts(), 2u);
    EXPECT_TRUE(other.HasClient());
    EXPECT_EQ(ReceivedMessage(other).alias, "me") << "registered again by itself";
}

// The box as the player meets it, not a recorded one: its default button,
// and the keys typed as it opens, by a player still busy with the board.
struct LiveBoxCase {
    const char* name;
    int32_t result;
    bool staysConnected; // the opponent left: the lobby goes on
};

void PrintTo(const LiveBoxCase& c, std::ostream* out) {
    *out << c.name;
}

// Runs the real message box on a clock that the test sets by hand, so the guard time passes
// without any waiting.
class ClientGameOverBox : public ClientAnotherGame,
                          public ::testing::WithParamInterface<LiveBoxCase> {
protected:
    void SetUp() override {
        ClientAnotherGame::SetUp();
        platform::SetMessageBoxClock([this] { return now; });
    }
    void TearDown() override {
        // The installed clock captures this fixture, so it has to be taken out before the fixture
        // is destroyed.
        platform::SetMessageBoxClock(nullptr);
        ClientAnotherGame::TearDown();
    }

    // Sets the clock to the given time after opening and then sends the key: 150ms makes it
    // 5150ms. Only this method moves the clock, so the box opens at exactly `opened`.
    void Type(QMessageBox& box, int key, std::chrono::milliseconds at) {
        now = opened + at;
        // Space presses the button that has the focus, so it must go to that button. Enter and
        // Escape are handled by the box itself.
        QWidget* target = key == Qt::Key_Space && box.focusWidget() ? box.focusWidget() : &box;
        PressKey(target, key);
    }

    // Must stay declared before `now`, which is initialised from it.
    std::chrono::milliseconds opened{5000};
    std::chrono::milliseconds now = opened;
};

TEST_P(ClientGameOverBox, EnterPlaysAgainOnceTheFirstHalfSecondHasPassed) {
    ScriptedServer server(network);
    PlayAgainst(server, 1, 1);
    Move(server, 4);
    dialog.Window()->show();
    recorder.reset(); // the real box from here on

    QString defaultButton;
    bool openAfterEarlyKeys = false;
    bool closedByEnter = false;
    // Has to be queued before Deliver(), which does not return while the modal box is open. The
    // box runs its own event loop, and that loop fires this timer.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr) << "no box opened";
        defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        EXPECT_EQ(box->parentWidget(), dialog.Window()) << "the box belongs to the window";
        Type(*box, Qt::Key_Return, 0ms);
        Type(*box, Qt::Key_Space, 150ms);
        Type(*box, Qt::Key_Escape, 300ms);
        // Together with the last key this pins the limit: one millisecond before the guard ends a
        // key is ignored, and at exactly the guard time it counts.
        Type(*box, Qt::Key_Enter, platform::BOX_KEY_GUARD - 1ms);
        openAfterEarlyKeys = box->isVisible();
        Type(*box, Qt::Key_Return, platform::BOX_KEY_GUARD);
        closedByEnter = !box->isVisible();
        // If Enter did not close the box, it is closed here; otherwise Deliver() would wait
        // forever instead of letting the checks fail.
        if (box->isVisible()) {
            box->done(0);
        }
    });
    Deliver(server, EndOfGame(GetParam().result));

    EXPECT_EQ(defaultButton, "Play Again");
    EXPECT_TRUE(openAfterEarlyKeys) << "a key of the first half second closed the box";
    EXPECT_TRUE(closedByEnter);
    EXPECT_FALSE(dialog.IsEnded()) << "Enter played again";
    // When the opponent left, the connection is kept and nothing is sent. After a win or a draw
    // the client disconnects first and is back, registered as "me", after one Tick() and Poll().
    if (GetParam().staysConnected) {
        EXPECT_TRUE(server.ReceivesNothing());
        EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Connected to Server");
    } else {
        EXPECT_EQ(ReceivedMessage(server).messageType, CLIENT_DISCONNECT);
        Tick();
        Poll();
        EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Connected to Server") << "back for another";
        EXPECT_EQ(ReceivedMessage(server).alias, "me");
    }
}

INSTANTIATE_TEST_SUITE_P(EachEnding, ClientGameOverBox,
                         ::testing::Values(LiveBoxCase{"Won", RESULT_WIN, false},
                                           LiveBoxCase{"Drawn", RESULT_DRAW, false},
                                           LiveBoxCase{"OpponentLeft", RESULT_OPPONENT_LEFT, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Brings up three boxes from different places: the complaint about the missing alias, the question
// before leaving, and the outcome. Each must have the main window as its owner.
TEST_F(ClientAnotherGame, EveryBoxBelongsToTheWindow) {
    ScriptedServer server(network);
    ConnectTo(server);
    dialog.ClickDlgItem(IDC_REGISTER); // no alias typed: a box
    dialog.SetDlgItemText(IDC_ALIAS, "me");
    dialog.ClickDlgItem(IDC_REGISTER);
    DeliverPlayers(server, "opponent");
    DeliverStartGame(server, 1, 1);
    recorder->answer = [](const Box&) { return platform::IDNO; };
    dialog.ClickDlgItem(IDC_DONE); // the question, answered No
    recorder->answer = nullptr;
    Deliver(server, EndOfGame(RESULT_WIN));
    ASSERT_EQ(Boxes().size(), 3u);
    for (const QWidget* owner : recorder->owners) {
        EXPECT_EQ(owner, dialog.Window());
    }
}

TEST_F(ClientAnotherGame, PlayAgainWhenTheOpponentLeftGoesStraightBackToTheLobby) {
    ScriptedServer server(network);
    PlayAgainst(server, 1, 1);
    Move(server, 4);
    recorder->answer = [](const Box&) { return client::IDPLAYAGAIN; };
    Deliver(server, EndOfGame(RESULT_OPPONENT_LEFT));
    EXPECT_EQ(Boxes(), std::vector<Box>{GameOverBox("opponent left the game.")});
    EXPECT_FALSE(dialog.IsEnded());
    // Neither a CLIENT_DISCONNECT nor a second REGISTER_ALIAS goes out; the old registration still
    // holds.
    EXPECT_TRUE(server.ReceivesNothing()) << "the connection stays as it is";
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Connected to Server");
    EXPECT_EQ(EnabledStateControls(), (std::set<int>{1068, 1071, 1072})) << "Registered";
    EXPECT_EQ(BoardTexts(), std::vector<std::string>(9, ""));
    for (int id : {1082, 1083, 1084}) {
        EXPECT_EQ(Text(id), "") << id;
    }
    EXPECT_EQ(Text(IDC_GAME_STATUS), "No active game");
    EXPECT_TRUE(dialog.IsTimerRunning(POLL_TIMER));

    // The lobby takes the server's lists, and the next game, on this same
    // connection.
    DeliverPlayers(server, "me,cat");
    EXPECT_EQ(PlayerList(), std::vector<std::string>{"cat"});
    dialog.ClickDlgItem(IDC_SELECT);
    EXPECT_EQ(ReceivedMessage(server).messageType, CHOOSE_OPPONENT);
    DeliverStartGame(server, 0, 1, "cat");
    EXPECT_EQ(Text(IDC_OPPONENT_ALIAS), "cat");
    EXPECT_EQ(EnabledStateControls(),
              (std::set<int>{1068, 1071, 1073, 1074, 1075, 1076, 1077, 1078, 1079, 1080, 1081}));
}

// The alias comes from the server as it is. The line break in "a\nb" becomes one question mark, so
// it cannot split the text of the box.
TEST_F(ClientAnotherGame, TheOpponentWhoLeftIsNamedWithItsControlCharactersShown) {
    ScriptedServer server(network);
    RegisterWith(server, "me");
    DeliverPlayers(server, "x");
    DeliverStartGame(server, 1, 1, "a\nb");
    Deliver(server, EndOfGame(RESULT_OPPONENT_LEFT));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "a?b left the game.");
    EXPECT_TRUE(dialog.IsEnded()) << "OK ends the client as before";
}

TEST_F(ClientAnotherGame, TheDecidingLineIsHighlightedBehindTheOutcome) {
    ScriptedServer server(network);
    struct Case {
        // Played in turn, own move first: the first case runs 0, 1, 4, 2, 8 and the second 0, 2,
        // 1, 4, 5, 6. The side that completes the line therefore makes the last move.
        std::vector<int> mine, theirs; // the opponent's moves come between the own
        int32_t result;
        std::set<int> line;
    };
    const Case cases[] = {
        {{0, 4, 8}, {1, 2}, RESULT_WIN, {0, 4, 8}},
        {{0, 1, 5}, {2, 4, 6}, RESULT_LOSE, {2, 4, 6}},
        {{0, 2, 3, 7, 8}, {1, 4, 5, 6}, RESULT_DRAW, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // The cases share one client and one server, so a connection left by the previous case is
        // ended before the next game is set up.
        if (server.HasClient()) {
            dialog.ClickDlgItem(IDC_DISCONNECT);
        }
        PlayAgainst(server, 1, 1);
        for (std::size_t i = 0; i < c.mine.size(); ++i) {
            Move(server, c.mine[i]);
            if (i < c.theirs.size()) {
                DeliverOpponentMove(server, c.theirs[i]);
            }
        }
        std::set<int> behindTheBox;
        // Starts as true, so a box that never opens fails the check. The callback clears it and
        // then sets it again if any of the nine cells shows the cursor.
        bool cursorBehindTheBox = true;
        recorder->onBox = [&](const Box&) {
            behindTheBox = LineCells();
            cursorBehindTheBox = false;
            for (int cell = 0; cell < BOARD_CELLS; ++cell) {
                cursorBehindTheBox |= dialog.IsCellHighlighted(CellId(cell), CellHighlight::Cursor);
            }
        };
        recorder->answer = [](const Box&) { return client::IDPLAYAGAIN; };
        Deliver(server, EndOfGame(c.result));
        EXPECT_EQ(behindTheBox, c.line);
        EXPECT_FALSE(cursorBehindTheBox) << "only the line stands out";
        EXPECT_EQ(LineCells(), std::set<int>{}) << "Play Again clears the board";
        // The callback refers to variables of this round, so it must be gone before they are.
        recorder->onBox = nullptr;
    }
}

// AlertsRaised() counts up over the whole test. It must rise only when the turn comes to the
// player while the window is inactive, and not through the player's own move.
TEST_F(ClientAnotherGame, AsksForAttentionWhenItBecomesThePlayersMoveInAnInactiveWindow) {
    ScriptedServer server(network);
    RegisterWith(server, "me");
    DeliverPlayers(server, "opponent");
    ASSERT_FALSE(dialog.Window()->isActiveWindow());
    DeliverStartGame(server, 1, 0);
    EXPECT_EQ(dialog.AlertsRaised(), 0) << "the opponent moves first";
    DeliverOpponentMove(server, 4);
    EXPECT_EQ(dialog.AlertsRaised(), 1);
    Move(server, 0);
    EXPECT_EQ(dialog.AlertsRaised(), 1);

    dialog.Window()->show();
    dialog.Window()->activateWindow();
    QApplication::processEvents();
    // Activation depends on the window system. Where it does not happen, only the last check is
    // skipped; the ones above have already run.
    if (!dialog.Window()->isActiveWindow()) {
        GTEST_SKIP() << "this window system does not activate windows";
    }
    DeliverOpponentMove(server, 8);
    EXPECT_EQ(dialog.AlertsRaised(), 1) << "an active window already has the player's eye";
}

// Here the START_GAME record itself hands over the turn, with no opponent move before it.
TEST_F(ClientAnotherGame, AsksForAttentionWhenAGameStartsOnThePlayersMove) {
    ScriptedServer server(network);
    RegisterWith(server, "me");
    DeliverPlayers(server, "opponent");
    DeliverStartGame(server, 1, 1);
    EXPECT_EQ(dialog.AlertsRaised(), 1);
}
