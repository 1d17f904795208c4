/*
 * Checks the board rules from the outside: boards drawn as nine-character strings are turned into
 * cells and judged, and the verdict is compared with the outcome and line written beside each
 * drawing. One parameterised test runs over three tables: every line won by either mark, boards
 * without a line, and full boards with a winner. The remaining tests cover what those tables leave
 * out, such as a board with two lines, the range of cell numbers and the list of lines itself. No
 * state is shared between tests, so their order does not matter.
 */
#include "Board.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

namespace game {
namespace {

// A board drawn as nine characters, row by row: 'X' a cross, '0' a nought,
// '.' empty.
Board Draw(const std::string& cells) {
    // The string needs a character for each of the nine cells, since its length is not checked.
    // Any character other than 'X' and '0' gives an empty cell.
    Board board{};
    for (std::size_t i = 0; i < board.size(); ++i) {
        board[i] = cells[i] == 'X' ? CROSS : cells[i] == '0' ? NOUGHT : EMPTY;
    }
    return board;
}

// One row of the tables below. The line is nullopt unless somebody has won, which the test
// compares directly with the verdict's own optional line.
struct Position {
    const char* board;
    Outcome outcome;
    std::optional<Line> line;
};

// Outcomes are compared by these words, so a failed check prints "drawn" against "going on" rather
// than raw enum values. The final return serves a value outside the four enumerators.
std::string OutcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::GoingOn:
        return "going on";
    case Outcome::WonByCross:
        return "won by X";
    case Outcome::WonByNought:
        return "won by 0";
    case Outcome::Drawn:
        return "drawn";
    }
    return "?";
}

// GoogleTest finds this overload through the namespace of Position and uses it to show a failing
// parameter as its drawing instead of as raw bytes.
void PrintTo(const Position& p, std::ostream* out) {
    *out << p.board;
}

// The board as a test name: X, O for a nought, _ for an empty cell.
std::string BoardName(const ::testing::TestParamInfo<Position>& info) {
    // GoogleTest takes no dots in a test name and wants each name once per suite, so no board may
    // stand twice in one table. "0X..X.0X." becomes "OX__X_OX_".
    std::string name = info.param.board;
    for (char& c : name) {
        c = c == '.' ? '_' : c == '0' ? 'O' : c;
    }
    return name;
}

class Judged : public ::testing::TestWithParam<Position> {};

TEST_P(Judged, AsItsLinesAndFreeCellsSay) {
    const Position& p = GetParam();
    const Verdict verdict = Judge(Draw(p.board));
    EXPECT_EQ(OutcomeName(verdict.outcome), OutcomeName(p.outcome)) << p.board;
    EXPECT_EQ(verdict.line, p.line) << p.board;
    // Derived from the expected outcome, not from the verdict under test. A draw and an unfinished
    // game both expect EMPTY as the winner.
    const Mark winner = p.outcome == Outcome::WonByCross    ? CROSS
                        : p.outcome == Outcome::WonByNought ? NOUGHT
                                                            : EMPTY;
    EXPECT_EQ(verdict.Winner(), winner) << p.board;
    EXPECT_EQ(verdict.IsOver(), p.outcome != Outcome::GoingOn) << p.board;
    // Asking for both marks also proves that the loser has no line. This holds because no board in
    // the tables has a line of each mark; such a board needs its own test.
    EXPECT_EQ(HasLine(Draw(p.board), CROSS), p.outcome == Outcome::WonByCross) << p.board;
    EXPECT_EQ(HasLine(Draw(p.board), NOUGHT), p.outcome == Outcome::WonByNought) << p.board;
}

constexpr Outcome ON = Outcome::GoingOn;
constexpr Outcome X_WON = Outcome::WonByCross;
constexpr Outcome O_WON = Outcome::WonByNought;
constexpr Outcome DRAWN = Outcome::Drawn;

// The first eight boards give crosses each row, column and diagonal once, the next eight do the
// same for noughts. A line missing from the judge's list therefore fails under its own test name.
INSTANTIATE_TEST_SUITE_P(
    EachLine, Judged,
    ::testing::Values(
        Position{"XXX00....", X_WON, Line{0, 1, 2}}, Position{"00.XXX...", X_WON, Line{3, 4, 5}},
        Position{"0.0...XXX", X_WON, Line{6, 7, 8}}, Position{"X0.X0.X..", X_WON, Line{0, 3, 6}},
        Position{"0X..X.0X.", X_WON, Line{1, 4, 7}}, Position{"0.X0.X..X", X_WON, Line{2, 5, 8}},
        Position{"X0.0X...X", X_WON, Line{0, 4, 8}}, Position{"00X.X.X..", X_WON, Line{2, 4, 6}},
        Position{"000XX.X..", O_WON, Line{0, 1, 2}}, Position{"X.X000.X.", O_WON, Line{3, 4, 5}},
        Position{"XX.X..000", O_WON, Line{6, 7, 8}}, Position{"0XX0..0.X", O_WON, Line{0, 3, 6}},
        Position{"X0X.0..0X", O_WON, Line{1, 4, 7}}, Position{"XX0.X0..0", O_WON, Line{2, 5, 8}},
        Position{"0X.X0X..0", O_WON, Line{0, 4, 8}}, Position{"XX0X0.0..", O_WON, Line{2, 4, 6}}),
    BoardName);

// Near misses: two in a row, a row or diagonal blocked by the other mark, and marks scattered over
// several lines. "X0XX0X0X." and "X0XX0X0X0" differ in the last cell alone, which turns a game
// still going on into a draw.
INSTANTIATE_TEST_SUITE_P(NoLine, Judged,
                         ::testing::Values(Position{".........", ON, std::nullopt},
                                           Position{"XX.......", ON, std::nullopt},
                                           Position{"X0X......", ON, std::nullopt},
                                           Position{"X...0...X", ON, std::nullopt},
                                           Position{"..X.X.0..", ON, std::nullopt},
                                           Position{"XX0..X..0", ON, std::nullopt},
                                           // Nearly full, short of any line.
                                           Position{"X0X0X0.X0", ON, std::nullopt},
                                           Position{"X0XX0X0X.", ON, std::nullopt},
                                           Position{"X0XX0X0X0", DRAWN, std::nullopt},
                                           Position{"XX00XXX00", DRAWN, std::nullopt}),
                         BoardName);

// The move that fills the board and completes a line wins.
INSTANTIATE_TEST_SUITE_P(FullBoards, Judged,
                         ::testing::Values(Position{"XX00X0X0X", X_WON, Line{0, 4, 8}},
                                           Position{"0XX00XXX0", O_WON, Line{0, 4, 8}}),
                         BoardName);

TEST(Board, ABoardWhereBothMarksHoldALineIsJudgedByTheFirstLine) {
    // No game gets here, but a referee fed such a board must still decide.
    EXPECT_EQ(Judge(Draw("000XXX...")).outcome, Outcome::WonByNought);
    // The parentheses around the Line keep the preprocessor from splitting its commas into extra
    // macro arguments.
    EXPECT_EQ(Judge(Draw("000XXX...")).line, (Line{0, 1, 2}));
    // Swapping the two rows swaps the winner, so it is the place of the line that decides and not
    // a preference for one mark.
    EXPECT_EQ(Judge(Draw("XXX000...")).outcome, Outcome::WonByCross);
}

TEST(Board, EmptyCellsAreCountedAndAFullBoardHasNone) {
    EXPECT_EQ(FreeCells(EMPTY_BOARD), CELLS);
    EXPECT_EQ(FreeCells(Draw("X0XX0X0X.")), 1);
    EXPECT_TRUE(IsFull(Draw("X0XX0X0X0")));
    EXPECT_FALSE(IsFull(Draw("X0XX0X0X.")));
    EXPECT_FALSE(IsFull(Draw(".........")));
}

TEST(Board, TheCellsAreZeroToEight) {
    for (int cell : {0, 4, 8}) {
        EXPECT_TRUE(IsCell(cell)) << cell;
    }
    // The values just outside the range are joined by the extremes of a 32-bit integer, which a
    // check of one bound alone would let through on one side.
    for (int cell : {-1, 9, 100, INT32_MIN, INT32_MAX}) {
        EXPECT_FALSE(IsCell(cell)) << cell;
    }
}

TEST(Board, EachMarksOpponentIsTheOtherMark) {
    EXPECT_EQ(Opponent(CROSS), NOUGHT);
    EXPECT_EQ(Opponent(NOUGHT), CROSS);
    // EMPTY has no opponent and maps to itself.
    EXPECT_EQ(Opponent(EMPTY), EMPTY);
}

TEST(Board, TheLinesAreTheRowsColumnsAndDiagonalsEachOnce) {
    // Every pair of cells that lie in a line lies in exactly one.
    int pairs[CELLS][CELLS] = {};
    for (const Line& line : LINES) {
        for (int a : line) {
            for (int b : line) {
                // Each pair is counted in both directions and a cell is never paired with itself,
                // so the row 0, 1, 2 adds one to six entries.
                pairs[a][b] += a != b ? 1 : 0;
            }
        }
    }
    // Works out from rows and columns alone whether two cells share a line, so that the
    // expectation does not lean on LINES. Cells 2 and 6 lie at row 0, column 2 and row 2, column
    // 0: both sums are 2, which puts them on the same diagonal.
    auto inLine = [](int a, int b) {
        const int ra = a / 3, ca = a % 3, rb = b / 3, cb = b % 3;
        const bool diagonal = (ra == ca && rb == cb) || (ra + ca == 2 && rb + cb == 2);
        return a != b && (ra == rb || ca == cb || diagonal);
    };
    for (int a = 0; a < CELLS; ++a) {
        for (int b = 0; b < CELLS; ++b) {
            // A missing line leaves a 0 where 1 is expected, a repeated one gives 2, and a line
            // that is not straight puts a count where 0 is expected.
            EXPECT_EQ(pairs[a][b], inLine(a, b) ? 1 : 0) << a << "-" << b;
        }
    }
}

} // namespace
} // namespace game
