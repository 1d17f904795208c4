#pragma once

// The server keeps each game's board as the game's rules define it, and asks
// those rules which cells exist, when a token holds a line and when the board
// is full.

#include "Board.h"
#include "Constants.h"

namespace server {

using Board = game::Board;

// The records' tokens are the board's marks.
static_assert(game::EMPTY == corvane::EMPTY_CELL && game::CELLS == corvane::BOARD_CELLS);
static_assert(game::NOUGHT == 0 && game::CROSS == 1);

} // namespace server
