// The keyboard and the focus as a player meets them: keys that must not end
// a game by accident, Enter on the default buttons, where the focus goes,
// and the board played with the arrow keys and Space.

#include "ClientFixture.h"

#include <QListWidget>
#include <QPushButton>

using namespace corvane;
using namespace corvane::test;
using namespace client;
using client::CellHighlight;

namespace {

// Gives the expected record as bytes. Comparing whole records also catches a field that the client
// filled in although this type of message should leave it at its default.
GameMessageBytes RecordWithAlias(int32_t type, const std::string& alias) {
    GameMessage message;
    message.messageType = type;
    message.alias = alias;
    return Bytes(message);
}

} // namespace

class ClientKeys : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        // A skip or a fatal failure in the base SetUp returns only from that function, so it has
        // to be checked here before the dialog is used.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // Keys reach the focused control only in a window that is shown.
        dialog.Window()->show();
        // Lets Qt handle the events that showing the window queued, so that focus is settled
        // before the first key.
        QApplication::processEvents();
    }

    void TypeAlias(const std::string& alias) {
        // The click gives the field the focus; the characters then go wherever the focus is. Each
        // is sent as text with no real key code, and the target is looked up anew for each one.
        ClickLikeAUser(Widget(IDC_ALIAS));
        for (const QChar c : QString::fromStdString(alias)) {
            PressKey(KeyboardTarget(), Qt::Key_unknown, Qt::NoModifier, QString(c));
        }
    }

    void Press(int key) { PressKey(KeyboardTarget(), key); }

    // Returns the highlighted cell, or -1 when there is none. The loop does not stop at the first
    // match, so that a second highlighted cell is reported as a failure.
    int CursorCell() const {
        int found = -1;
        for (int cell = 0; cell < BOARD_CELLS; ++cell) {
            if (dialog.IsCellHighlighted(CellId(cell), CellHighlight::Cursor)) {
                EXPECT_EQ(found, -1) << "two cells under the cursor";
                found = cell;
            }
        }
        return found;
    }

    bool FocusIsOnAPushButton() const {
        // The cast gives null both for another kind of widget and when nothing has the focus, so
        // either case counts as no push button.
        return qobject_cast<QPushButton*>(dialog.Window()->focusWidget()) != nullptr;
    }

    // Registered as "me", with "opponent" chosen by a click on Select, and
    // the game started with this player to move.
    void StartGameByMouse(ScriptedServer& server) {
        RegisterWith(server, "me");
        DeliverPlayers(server, "opponent");
        ClickLikeAUser(Widget(IDC_SELECT));
        // Also takes the choice off the server's side, so that the next message a test reads is
        // the player's move.
        ASSERT_EQ(ReceivedMessage(server).messageType, CHOOSE_OPPONENT);
        DeliverStartGame(server, 1, 1);
    }
};

// Clicking a cell must not leave the focus on a push button, where Space or Enter would press it.
// The three keys are then tried for real, and none may send a record, open a box or end the
// dialog.
TEST_F(ClientKeys, AfterAClickOnACellNoKeyEndsOrPlaysAnything) {
    ScriptedServer server(network);
    StartGameByMouse(server);
    ClickLikeAUser(Widget(CellId(4)));
    ASSERT_EQ(ReceivedMessage(server).cell, 4);
    EXPECT_FALSE(FocusIsOnAPushButton())
        << "the focus went to control " << dialog.FocusedControlId();

    for (int key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        Press(key);
    }
    EXPECT_FALSE(dialog.IsEnded());
    EXPECT_TRUE(server.ReceivesNothing());
    EXPECT_EQ(Text(IDC_GAME_STATUS), "Game In Progress");
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ClientKeys, TheFocusGoesToTheAliasOnConnectingAndToTheListOnRegistering) {
    ScriptedServer server(network);
    ConnectTo(server);
    EXPECT_EQ(dialog.FocusedControlId(), IDC_ALIAS);
    dialog.SetDlgItemText(IDC_ALIAS, "me");
    dialog.ClickDlgItem(IDC_REGISTER);
    ASSERT_TRUE(server.Receive());
    EXPECT_EQ(dialog.FocusedControlId(), IDC_PLAYER_LIST);
}

TEST_F(ClientKeys, EnterInTheAliasRegistersAndEnterInTheListSelects) {
    ScriptedServer server(network);
    ConnectTo(server);
    TypeAlias("ann");
    Press(Qt::Key_Return);
    EXPECT_EQ(Bytes(ReceivedMessage(server)), RecordWithAlias(REGISTER_ALIAS, "ann"));

    DeliverPlayers(server, "bob,cat");
    ASSERT_EQ(dialog.FocusedControlId(), IDC_PLAYER_LIST);
    Press(Qt::Key_Down); // the list's own key: the highlight moves to cat
    // The keypad's Enter, where the alias above was sent with Return; both have to trigger the
    // default button. The highlight started on bob, so one Down makes the choice cat.
    Press(Qt::Key_Enter);
    EXPECT_EQ(Bytes(ReceivedMessage(server)), RecordWithAlias(CHOOSE_OPPONENT, "cat"));
}

TEST_F(ClientKeys, ADoubleClickOnAPlayerSelectsThatPlayer) {
    ScriptedServer server(network);
    RegisterWith(server, "me");
    DeliverPlayers(server, "bob,cat,dan");
    auto* list = qobject_cast<QListWidget*>(Widget(IDC_PLAYER_LIST));
    const QPoint at = list->visualItemRect(list->item(1)).center();
    // Qt delivers a double click after an ordinary click, so a plain one goes first. Both are sent
    // to the list's viewport, the widget that receives mouse events over the items.
    ClickLikeAUser(list->viewport(), at);
    const QPointF global(list->viewport()->mapToGlobal(at));
    QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(at), global, Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &twice);
    EXPECT_EQ(Bytes(ReceivedMessage(server)), RecordWithAlias(CHOOSE_OPPONENT, "cat"));
}

TEST_F(ClientKeys, AChoiceAwaitingItsAnswerTakesNoOtherByEnterDoubleClickOrSelect) {
    ScriptedServer server(network);
    RegisterWith(server, "me");
    DeliverPlayers(server, "bob,cat,dan");
    ASSERT_EQ(dialog.FocusedControlId(), IDC_PLAYER_LIST);
    Press(Qt::Key_Return);
    ASSERT_EQ(Bytes(ReceivedMessage(server)), RecordWithAlias(CHOOSE_OPPONENT, "bob"));

    auto* list = qobject_cast<QListWidget*>(Widget(IDC_PLAYER_LIST));
    // Tries Return, keypad Enter, a double click on cat and the Select button. With bob's choice
    // still open, each of them must send nothing.
    const auto tryEveryWay = [&] {
        Press(Qt::Key_Return);
        Press(Qt::Key_Enter);
        const QPoint at = list->visualItemRect(list->item(1)).center();
        const QPointF global(list->viewport()->mapToGlobal(at));
        QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(at), global, Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &twice);
        ClickLikeAUser(Widget(IDC_SELECT));
    };
    tryEveryWay();
    // One millisecond short of the limit, so the choice still blocks the others. The millisecond
    // added further down reaches the limit exactly, and from then on a new choice is allowed.
    clock.Advance(CClientCore::CHOICE_ANSWER_TIMEOUT - std::chrono::milliseconds(1));
    Poll();
    tryEveryWay();
    EXPECT_TRUE(server.ReceivesNothing()) << "the first choice still waits for its game";
    EXPECT_TRUE(Boxes().empty());

    // No game came of it: the server refused it, and the player may choose
    // again.
    clock.Advance(std::chrono::milliseconds(1));
    ClickLikeAUser(Widget(IDC_SELECT));
    EXPECT_EQ(ReceivedMessage(server).messageType, CHOOSE_OPPONENT);
    EXPECT_TRUE(server.ReceivesNothing());
}

TEST_F(ClientKeys, AGameThatAnsweredAChoiceLeavesTheNextChoiceFree) {
    ScriptedServer server(network);
    StartGameByMouse(server);
    // Play Again keeps the dialog open after the game, so that another choice can be made in it.
    recorder->answer = [](const Box&) { return client::IDPLAYAGAIN; };
    GameMessage left;
    left.messageType = END_OF_GAME;
    left.result = RESULT_OPPONENT_LEFT;
    Deliver(server, left);
    ASSERT_FALSE(dialog.IsEnded());
    // The player's own alias comes first in the list sent, yet Select picks cat without any
    // highlight being moved: the client leaves its own alias out.
    DeliverPlayers(server, "me,cat");
    ClickLikeAUser(Widget(IDC_SELECT));
    EXPECT_EQ(Bytes(ReceivedMessage(server)), RecordWithAlias(CHOOSE_OPPONENT, "cat"))
        << "at once, with no wait for an answer";
}

TEST_F(ClientKeys, EnterPressesNothingWhereNoDefaultButtonFollowsAndAFocusedButtonItself) {
    ScriptedServer server(network);
    ConnectTo(server);
    // With an alias filled in, a Register pressed by mistake would send a record, so the server's
    // silence below shows that Enter pressed nothing.
    dialog.SetDlgItemText(IDC_ALIAS, "me");
    dialog.SetFocusTo(IDC_SERVER_NAME);
    Press(Qt::Key_Return);
    EXPECT_TRUE(server.ReceivesNothing());

    dialog.SetFocusTo(IDC_REGISTER);
    Press(Qt::Key_Return);
    EXPECT_EQ(ReceivedMessage(server).messageType, REGISTER_ALIAS);
    EXPECT_FALSE(dialog.IsEnded());
}

TEST_F(ClientKeys, TheArrowsMoveTheCursorOverTheBoardAndSpacePlaysItsCell) {
    ScriptedServer server(network);
    StartGameByMouse(server);
    EXPECT_EQ(CursorCell(), 4) << "the cursor starts in the centre";
    struct Step {
        int key;
        int cursor;
    };
    // Wherever the focus is, the arrows belong to the board during a game;
    // the cursor stops at the board's edges.
    dialog.SetFocusTo(IDC_PLAYER_LIST);
    // The cells are numbered by rows of three, so Up and Down change the number by 3, and Left and
    // Right by 1. From 4, Up gives 1 and a second Up stays at 1; Left gives 0 and stays there.
    // Stopping at the left edge matters from 3 or 6, where a plain subtraction would land in the
    // row above.
    const Step steps[] = {{Qt::Key_Up, 1},   {Qt::Key_Up, 1},    {Qt::Key_Left, 0},
                          {Qt::Key_Left, 0}, {Qt::Key_Down, 3},  {Qt::Key_Down, 6},
                          {Qt::Key_Down, 6}, {Qt::Key_Right, 7}, {Qt::Key_Right, 8},
                          {Qt::Key_Right, 8}};
    for (const Step& step : steps) {
        Press(step.key);
        EXPECT_EQ(CursorCell(), step.cursor);
    }
    EXPECT_EQ(dialog.ListGetCurSel(IDC_PLAYER_LIST), 0) << "the list kept its highlight";

    Press(Qt::Key_Space);
    EXPECT_EQ(ReceivedMessage(server).cell, 8);
    EXPECT_EQ(Text(CellId(8)), "X");

    // Off the player's move Space plays nothing, and presses no button.
    dialog.SetFocusTo(IDC_DONE);
    Press(Qt::Key_Up);
    Press(Qt::Key_Space);
    EXPECT_TRUE(server.ReceivesNothing());
    EXPECT_FALSE(dialog.IsEnded());
    DeliverOpponentMove(server, 5);
    EXPECT_EQ(CursorCell(), 5);
    Press(Qt::Key_Space);
    EXPECT_TRUE(server.ReceivesNothing()) << "the opponent's cell cannot be played";
    // Moves from the opponent's cell 5 to the free centre cell 4. The refused Space did not use up
    // the turn, so this one is played.
    Press(Qt::Key_Left);
    Press(Qt::Key_Space);
    EXPECT_EQ(ReceivedMessage(server).cell, 4);
}

TEST_F(ClientKeys, OutsideAGameTheArrowsAndSpaceAreTheControlsOwn) {
    ScriptedServer server(network);
    RegisterWith(server, "me");
    DeliverPlayers(server, "bob,cat");
    EXPECT_EQ(CursorCell(), -1) << "no cursor without a game";
    Press(Qt::Key_Down);
    EXPECT_EQ(dialog.ListGetCurSel(IDC_PLAYER_LIST), 1);
    EXPECT_EQ(CursorCell(), -1);
    // Without a game, Space goes to the focused control and presses Select, which sends the player
    // that Down highlighted just before.
    dialog.SetFocusTo(IDC_SELECT);
    Press(Qt::Key_Space);
    EXPECT_EQ(Bytes(ReceivedMessage(server)), RecordWithAlias(CHOOSE_OPPONENT, "cat"));
}
