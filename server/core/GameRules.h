#pragma once

// The rules of the board, apart from any connection or window: which cells
// exist, when a token holds a line, and when the board is full.

#include "Constants.h"

#include <array>
#include <cstdint>

namespace server {

using Board = std::array<int32_t, corvane::BOARD_CELLS>;

bool IsCellOnBoard(int32_t cell);

// True when all three cells of at least one of the eight lines hold token.
bool HasLine(const Board& board, int32_t token);

// True when no cell is EMPTY_CELL.
bool IsBoardFull(const Board& board);

} // namespace server
