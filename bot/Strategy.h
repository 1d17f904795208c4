#pragma once

// How the computer player picks its move: a pure function of the board and
// its own mark, with no I/O and no state, so every position can be checked.

#include "Constants.h"

#include <array>
#include <cstdint>
#include <optional>

namespace bot {

// Each cell holds a token (0 or 1) or corvane::EMPTY_CELL, numbered as on
// the wire: 0 1 2 the top row, 6 7 8 the bottom row.
using Board = std::array<int32_t, corvane::BOARD_CELLS>;

inline constexpr Board EMPTY_BOARD = {
    corvane::EMPTY_CELL, corvane::EMPTY_CELL, corvane::EMPTY_CELL,
    corvane::EMPTY_CELL, corvane::EMPTY_CELL, corvane::EMPTY_CELL,
    corvane::EMPTY_CELL, corvane::EMPTY_CELL, corvane::EMPTY_CELL};

enum class Level {
    Perfect, // never loses
    Casual,  // a random free cell one move in three, so it can be beaten
};

// The token that holds a line, if any.
std::optional<int32_t> Winner(const Board& board);
bool IsFull(const Board& board);

// The best cell for mark: it wins as soon as it can, and otherwise loses as
// late as it can, which against best play means never. Among equally good
// cells it prefers the centre, then the corners, then the edges. -1 when no
// cell is free.
int PerfectMove(const Board& board, int32_t mark);

// roll is a uniformly random number: when roll % 3 is 0 the move is the free
// cell number (roll / 3) % (free cells), counted in cell order; otherwise it
// is PerfectMove. -1 when no cell is free.
int CasualMove(const Board& board, int32_t mark, uint32_t roll);

int ChooseMove(const Board& board, int32_t mark, Level level, uint32_t roll);

} // namespace bot
