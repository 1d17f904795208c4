/*
 * Checks the rules of the board without a server or a network: each test draws a position as text,
 * Draw turns it into a Board, and the rule functions are asked about it.
 */
#include "GameRules.h"

#include <gtest/gtest.h>

#include <string>

using namespace server;
using corvane::EMPTY_CELL;

namespace {

// A board drawn as nine characters, row by row: 'X' token 1, '0' token 0,
// '.' empty.
Board Draw(const std::string& cells) {
    Board board{};
    for (std::size_t i = 0; i < board.size(); ++i) {
        // The text needs nine characters, since each cell reads its own. Anything but 'X' and the
        // digit '0' becomes an empty cell, a letter O included.
        board[i] = cells[i] == 'X' ? 1 : cells[i] == '0' ? 0 : EMPTY_CELL;
    }
    return board;
}

} // namespace

TEST(GameRules, EachOfTheEightLinesWinsForItsTokenOnly) {
    const char* lines[] = {
        "XXX......", "...XXX...", "......XXX", // rows
        "X..X..X..", ".X..X..X.", "..X..X..X", // columns
        "X...X...X", "..X.X.X..",              // diagonals
    };
    for (const char* line : lines) {
        EXPECT_TRUE(HasLine(Draw(line), 1)) << line;
        EXPECT_FALSE(HasLine(Draw(line), 0)) << line;
    }
    // Token 0 has to win as well, so a line must be told apart by its token's value and not by
    // being nonzero.
    EXPECT_TRUE(HasLine(Draw("0X.X0X..0"), 0)) << "the diagonal of noughts";
}

TEST(GameRules, BrokenAndMixedLinesDoNotWin) {
    const char* boards[] = {
        ".........",
        "XX.......",
        "X0X......",
        "X...0...X",
        "..X.X.0..",
        "XX0..X..0",
        "X0X0X0.X0" /* nearly full, short of any line */,
        "X0XX0X0X0",
    };
    for (const char* board : boards) {
        EXPECT_FALSE(HasLine(Draw(board), 1)) << board;
    }
    EXPECT_FALSE(HasLine(Draw("X0XX0X0X0"), 0)) << "a drawn board has no line of noughts";
}

TEST(GameRules, ABoardIsFullOnlyWithoutAnEmptyCell) {
    EXPECT_TRUE(IsBoardFull(Draw("X0XX0X0X0")));
    EXPECT_FALSE(IsBoardFull(Draw("X0XX0X0X.")));
    EXPECT_FALSE(IsBoardFull(Draw(".........")));
}

TEST(GameRules, TheCellsAreZeroToEight) {
    for (int cell : {0, 4, 8}) {
        EXPECT_TRUE(IsCellOnBoard(cell)) << cell;
    }
    // Covers the nearest cell outside on either side and values far beyond.
    for (int cell : {-1, 9, 100, INT32_MIN}) {
        EXPECT_FALSE(IsCellOnBoard(cell)) << cell;
    }
}
