// The board: the start of a game, the moves of both players, the keypad and
// the end of the game.

#include "ClientFixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <climits>

using namespace corvane;
using namespace corvane::test;
using namespace client;

namespace {

// Builds the expected record by hand instead of with the client's own encoder. All bytes but two
// are zero, so comparing it whole also checks that the client fills in nothing else. One byte is
// enough for the cells 0 to 8.
GameMessageBytes MoveRecord(int32_t cell) {
    GameMessageBytes record{};
    record[0] = static_cast<uint8_t>(CLIENT_MOVE);
    record[GameMessageLayout::CELL] = static_cast<uint8_t>(cell);
    return record;
}

// The digit codes follow each other in Qt, so Key_0 + 7 is Key_7. The keypad modifier is what
// tells this key from the same digit in the top row. sendEvent() returns only after the key has
// been handled.
void PressKeypad(QWidget* target, int digit) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + digit, Qt::KeypadModifier,
                    QString::number(digit));
    QApplication::sendEvent(target, &press);
}

} // namespace

class ClientBoard : public ClientTest {
protected:
    std::set<int> EnabledCells() const {
        std::set<int> cells;
        for (int cell = 0; cell < BOARD_CELLS; ++cell) {
            if (Enabled(CellId(cell))) {
                cells.insert(cell);
            }
        }
        return cells;
    }

    // Plays `cell` with a click and checks what the server got.
    void PlayCell(ScriptedServer& server, int cell) {
        // Needs the player's turn and a free cell, or no record arrives. Taking the record here
        // keeps later ReceivesNothing() checks free of this move.
        dialog.ClickDlgItem(CellId(cell));
        const auto record = server.Receive();
        ASSERT_TRUE(record) << "no move for cell " << cell;
        EXPECT_EQ(*record, MoveRecord(cell));
    }

    // Gives the cells that should be playable on the player's turn. `board` must hold an entry for
    // each cell, as BoardTexts() does.
    static std::set<int> EmptyCellsOf(const std::vector<std::string>& board) {
        std::set<int> empty;
        for (int cell = 0; cell < BOARD_CELLS; ++cell) {
            if (board[static_cast<std::size_t>(cell)].empty()) {
                empty.insert(cell);
            }
        }
        return empty;
    }

    // A game of its own on a fresh connection: a client plays one game per
    // connection, and takes no second START_GAME while one runs.
    void StartFreshGame(ScriptedServer& server, int32_t token, uint8_t yourTurn,
                        const std::string& opponent) {
        // Disconnecting during a game asks first. The tests that come here set no answer, so the
        // recorder's default, Yes, lets the disconnect go through.
        if (server.HasClient()) {
            dialog.ClickDlgItem(IDC_DISCONNECT);
        }
        RegisterWith(server, "me");
        DeliverStartGame(server, token, yourTurn, opponent);
    }

    const std::set<int> allCells{0, 1, 2, 3, 4, 5, 6, 7, 8};
};

// Token 0 gives the player "0" and the opponent "X". The case with token 2 shows that another
// value than 0 is treated like 1.
TEST_F(ClientBoard, ShowsTheMarksThatTheTokenGives) {
    ScriptedServer server(network);
    struct Case {
        int32_t token;
        const char* mine;
        const char* theirs;
    };
    const Case cases[] = {{1, "X", "0"}, {0, "0", "X"}, {2, "X", "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        StartFreshGame(server, c.token, 1, "opponent");
        EXPECT_EQ(Text(IDC_MY_TOKEN), c.mine);
        PlayCell(server, 0);
        EXPECT_EQ(Text(CellId(0)), c.mine);
        DeliverOpponentMove(server, 1);
        EXPECT_EQ(Text(CellId(1)), c.theirs);
    }
}

// Only the exact value 1 gives the player the first move; 2 counts as the opponent's turn, just
// like 0.
TEST_F(ClientBoard, OpensOnThePlayersMoveOnlyWhenYourTurnIsOne) {
    ScriptedServer server(network);
    struct Case {
        uint8_t yourTurn;
        const char* status;
        std::set<int> enabled;
    };
    const Case cases[] = {
        {1, "Your Move", allCells},
        {0, "Opponent's Move", {}},
        {2, "Opponent's Move", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.yourTurn});
        StartFreshGame(server, 1, c.yourTurn, "rival");
        EXPECT_EQ(Text(IDC_MOVE_STATUS), c.status);
        EXPECT_EQ(EnabledCells(), c.enabled);
        EXPECT_EQ(Text(IDC_OPPONENT_ALIAS), "rival");
        EXPECT_EQ(Text(IDC_GAME_STATUS), "Game In Progress");
        EXPECT_FALSE(Enabled(IDC_SELECT));
        EXPECT_TRUE(Enabled(IDC_PLAYER_LIST));
    }
}

// The turn shows in two places that must agree, the status text and the enabled cells. After the
// own move no cell is enabled; after the answer on cell 0, all but 0 and 4 are.
TEST_F(ClientBoard, AClickPlaysTheCellAndHandsTheMoveToTheOpponent) {
    ScriptedServer server(network);
    PlayAgainst(server, 1, 1);
    PlayCell(server, 4);
    EXPECT_EQ(Text(CellId(4)), "X");
    EXPECT_EQ(EnabledCells(), std::set<int>{});
    EXPECT_EQ(Text(IDC_MOVE_STATUS), "Opponent's Move");

    DeliverOpponentMove(server, 0);
    EXPECT_EQ(BoardTexts(), (std::vector<std::string>{"0", "", "", "", "X", "", "", "", ""}));
    EXPECT_EQ(EnabledCells(), (std::set<int>{1, 2, 3, 5, 6, 7, 8}));
    EXPECT_EQ(Text(IDC_MOVE_STATUS), "Your Move");
}

// A cell outside 0 to 8 is dropped, but the record still passes the turn, so the player can go on.
TEST_F(ClientBoard, AnOpponentMoveOffTheBoardChangesNoCellButStillHandsOverTheMove) {
    ScriptedServer server(network);
    PlayAgainst(server, 1, 1);
    PlayCell(server, 4);
    std::vector<std::string> board(9, "");
    board[4] = "X";
    // The player's next cells, which make no line.
    const int nextCells[] = {0, 5, 7, 2};
    int nextCell = 0;
    // Covers the first value past the board, one below it, one far off and the smallest integer.
    // The player answers each with a new mark, so the expected board grows from cell 4 to cells 0,
    // 2, 4, 5 and 7.
    for (int32_t cell : {9, -1, 100, INT_MIN}) {
        SCOPED_TRACE(cell);
        DeliverOpponentMove(server, cell);
        EXPECT_EQ(BoardTexts(), board);
        EXPECT_EQ(EnabledCells(), EmptyCellsOf(board));
        EXPECT_EQ(Text(IDC_MOVE_STATUS), "Your Move");
        PlayCell(server, nextCells[nextCell]);
        board[static_cast<std::size_t>(nextCells[nextCell++])] = "X";
    }
}

// Sends a move and an end of game in two states, connected and then registered. In both the board
// stays empty, no box opens and polling goes on.
TEST_F(ClientBoard, IgnoresGameRecordsThatComeWhileNoGameRuns) {
    ScriptedServer server(network);
    ConnectTo(server);
    GameMessage end;
    end.messageType = END_OF_GAME;
    end.result = RESULT_WIN;
    // Before registering and after: neither opens the board or ends anything.
    for (bool registered : {false, true}) {
        SCOPED_TRACE(registered);
        if (registered) {
            dialog.SetDlgItemText(IDC_ALIAS, "me");
            dialog.ClickDlgItem(IDC_REGISTER);
            // Takes the registration off the server, so that the check after the loop finds
            // nothing unless the client has answered one of the stray records.
            ASSERT_TRUE(server.Receive());
        }
        DeliverOpponentMove(server, 4);
        Deliver(server, end);
        EXPECT_EQ(BoardTexts(), std::vector<std::string>(9, ""));
        EXPECT_EQ(EnabledCells(), std::set<int>{});
        EXPECT_EQ(Text(IDC_MOVE_STATUS), "");
        EXPECT_EQ(Text(IDC_GAME_STATUS), "No active game");
        EXPECT_TRUE(dialog.IsTimerRunning(POLL_TIMER));
    }
    EXPECT_TRUE(Boxes().empty());
    EXPECT_FALSE(dialog.IsEnded());
    EXPECT_TRUE(server.ReceivesNothing()) << "no CLIENT_DISCONNECT";

    // The game that does start is played as usual.
    DeliverStartGame(server, 1, 1, "bob");
    EXPECT_EQ(EnabledCells(), allCells);
}

// The second record differs in token, alias and turn, so accepting any part of it would show in
// one of the checks below.
TEST_F(ClientBoard, IgnoresASecondStartWhileAGameRuns) {
    ScriptedServer server(network);
    PlayAgainst(server, 1, 1);
    PlayCell(server, 4);
    DeliverStartGame(server, 0, 1, "eve");
    EXPECT_EQ(Text(IDC_OPPONENT_ALIAS), "opponent");
    EXPECT_EQ(Text(IDC_MY_TOKEN), "X");
    EXPECT_EQ(Text(IDC_MOVE_STATUS), "Opponent's Move");
    EXPECT_EQ(EnabledCells(), std::set<int>{});
    // The first game's token 1 makes the opponent's mark "0"; the second record's token 0 would
    // have made it "X".
    DeliverOpponentMove(server, 0);
    EXPECT_EQ(Text(CellId(0)), "0") << "the opponent's mark is the first game's";
}

// An opponent's move is not checked against the marks already there. The cell changes hands but
// stays disabled, so the other eight are the playable ones.
TEST_F(ClientBoard, AnOpponentMoveOntoTheOwnMarkReplacesIt) {
    ScriptedServer server(network);
    PlayAgainst(server, 1, 1);
    PlayCell(server, 2);
    DeliverOpponentMove(server, 2);
    EXPECT_EQ(Text(CellId(2)), "0");
    EXPECT_FALSE(Enabled(CellId(2)));
    EXPECT_EQ(EnabledCells(), (std::set<int>{0, 1, 3, 4, 5, 6, 7, 8}));
}

TEST_F(ClientBoard, TheKeypadPlaysTheCellThatLiesWhereItsKeyLies) {
    ScriptedServer server(network);
    // The key goes to the "Done" button, so the keypad must play even while the focus is away from
    // the board.
    QWidget* focus = dialog.ControlWidget(IDC_DONE);
    // Indexed by digit. The keypad has 7, 8, 9 at the top and the board has cells 0, 1, 2 there,
    // so 7 plays cell 0 and 1 plays cell 6. Entry 0 only fills the place, as the loop starts at 1.
    const int cellOfDigit[] = {-1, 6, 7, 8, 3, 4, 5, 0, 1, 2};
    for (int digit = 1; digit <= 9; ++digit) {
        SCOPED_TRACE(digit);
        // A game of its own for each key, so no line is ever made.
        StartFreshGame(server, 0, 1, "opponent");
        const int cell = cellOfDigit[digit];
        PressKeypad(focus, digit);
        const auto record = server.Receive();
        ASSERT_TRUE(record);
        EXPECT_EQ(*record, MoveRecord(cell));
        EXPECT_EQ(Text(CellId(cell)), "0");
        EXPECT_EQ(Text(IDC_MOVE_STATUS), "Opponent's Move");

        // Off the player's move, a key does nothing.
        PressKeypad(focus, digit == 9 ? 1 : digit + 1);
        EXPECT_TRUE(server.ReceivesNothing());
        DeliverOpponentMove(server, -1);
    }
}

// It is the player's turn here, so it is the taken cell, and not the turn, that stops the key. The
// turn must also stay with the player.
TEST_F(ClientBoard, AKeypadKeyOnATakenCellDoesNothing) {
    ScriptedServer server(network);
    PlayAgainst(server, 1, 1);
    PlayCell(server, 0);
    DeliverOpponentMove(server, 4);
    QWidget* focus = dialog.ControlWidget(IDC_DONE);
    PressKeypad(focus, 7); // cell 0, the player's own
    PressKeypad(focus, 5); // cell 4, the opponent's
    PressKeypad(focus, 0); // no cell at all
    EXPECT_TRUE(server.ReceivesNothing());
    EXPECT_EQ(Text(IDC_MOVE_STATUS), "Your Move");
    EXPECT_EQ(Text(CellId(0)), "X");
    EXPECT_EQ(Text(CellId(4)), "0");
}

struct EndOfGameCase {
    const char* name;
    int32_t result;
    const char* box; // none when null
};

void PrintTo(const EndOfGameCase& c, std::ostream* out) {
    *out << c.name;
}

class ClientEndOfGame : public ClientBoard, public ::testing::WithParamInterface<EndOfGameCase> {};

// The order matters: the box opens over the finished board, and only after it closes does the
// client send CLIENT_DISCONNECT, drop the connection and end.
TEST_P(ClientEndOfGame, ShowsTheOutcomeAndOnOkLeavesTheServerAndCloses) {
    ScriptedServer server(network);
    PlayAgainst(server, 1, 1);
    PlayCell(server, 0);
    DeliverOpponentMove(server, 8);

    std::vector<std::string> boardBehindTheBox;
    bool leftBeforeTheBoxClosed = false;
    recorder->onBox = [&](const Box&) {
        boardBehindTheBox = BoardTexts();
        // True if a record reached the server while the box was still open. PlayCell() has already
        // taken the player's move, so that cannot be mistaken for one.
        leftBeforeTheBoxClosed = !server.ReceivesNothing();
    };
    GameMessage end;
    end.messageType = END_OF_GAME;
    end.result = GetParam().result;
    Deliver(server, end);

    if (GetParam().box != nullptr) {
        EXPECT_EQ(Boxes(), std::vector<Box>{GameOverBox(GetParam().box)});
        EXPECT_EQ(boardBehindTheBox,
                  (std::vector<std::string>{"X", "", "", "", "", "", "", "", "0"}));
        EXPECT_FALSE(leftBeforeTheBoxClosed);
    } else {
        EXPECT_TRUE(Boxes().empty());
    }
    EXPECT_EQ(Bytes(ReceivedMessage(server)), Bytes(Message(CLIENT_DISCONNECT)));
    EXPECT_TRUE(server.SeesEndOfStream());
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Disconnected");
    EXPECT_TRUE(dialog.IsEnded());
    EXPECT_FALSE(dialog.IsTimerRunning(POLL_TIMER));
}

// The result 7 matches none of the known outcomes. It brings up no box, but the client still
// leaves the server and closes as for the others.
INSTANTIATE_TEST_SUITE_P(EachResult, ClientEndOfGame,
                         ::testing::Values(EndOfGameCase{"Draw", RESULT_DRAW,
                                                         "The game was a draw"},
                                           EndOfGameCase{"Win", RESULT_WIN, "Well done! You won"},
                                           EndOfGameCase{"Lose", RESULT_LOSE, "Unlucky - You lost"},
                                           EndOfGameCase{"OpponentLeft", RESULT_OPPONENT_LEFT,
                                                         "opponent left the game."},
                                           EndOfGameCase{"UnknownResult", 7, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });
