#pragma once

// The board of noughts and crosses and the judge of a position, apart from
// any connection or window.
//
// A mark is a player's token as the records carry it: 1 plays "X", 0 plays
// "0" (the digit zero). Cells are numbered as on the wire: 0 1 2 the top row,
// 6 7 8 the bottom row.

#include <array>
#include <cstdint>
#include <optional>

namespace game {

using Mark = int32_t;
inline constexpr Mark NOUGHT = 0;
inline constexpr Mark CROSS = 1;
inline constexpr Mark EMPTY = -1; // a cell nobody has played

inline constexpr int CELLS = 9;
using Board = std::array<Mark, CELLS>;
inline constexpr Board EMPTY_BOARD = {EMPTY, EMPTY, EMPTY, EMPTY, EMPTY,
                                      EMPTY, EMPTY, EMPTY, EMPTY};

using Line = std::array<int, 3>;
// The three rows, the three columns and the two diagonals.
inline constexpr std::array<Line, 8> LINES = {{
    {0, 1, 2},
    {3, 4, 5},
    {6, 7, 8},
    {0, 3, 6},
    {1, 4, 7},
    {2, 5, 8},
    {0, 4, 8},
    {2, 4, 6},
}};

bool IsCell(int32_t cell);
// The other player's mark; EMPTY for anything that is no mark.
Mark Opponent(Mark mark);
int FreeCells(const Board& board);
bool IsFull(const Board& board);
// True when mark holds all three cells of at least one line.
bool HasLine(const Board& board, Mark mark);

enum class Outcome {
    GoingOn,
    WonByCross,
    WonByNought,
    Drawn,
};

struct Verdict {
    Outcome outcome = Outcome::GoingOn;
    std::optional<Line> line; // the line that won, when one did

    bool IsOver() const { return outcome != Outcome::GoingOn; }
    // The mark that won; EMPTY unless the board was won.
    Mark Winner() const;
};

// A completed line wins even when it fills the board. No game reaches a board
// where both marks hold a line; on one, the first complete line in LINES is
// the one reported.
Verdict Judge(const Board& board);

} // namespace game
