#pragma once

// How the computer picks its move: a pure function of the board, its own mark
// and, for the levels that play by chance, a random roll passed in, so every
// position and every roll can be checked.

#include "Board.h"

#include <cstdint>

namespace game {

enum class Level {
    Perfect, // never loses
    Casual,  // a random free cell one move in three, so it can be beaten
    Easy,    // a random free cell, though it takes a win in one half the time
};

// The best cell for mark: it wins as soon as it can, and otherwise loses as
// late as it can, which against best play means never. Among equally good
// cells it prefers the centre, then the corners, then the edges. -1 when no
// cell is free.
int PerfectMove(const Board& board, Mark mark);

// roll is a uniformly random number: when roll % 3 is 0 the move is the free
// cell number (roll / 3) % (free cells), counted in cell order; otherwise it
// is PerfectMove. -1 when no cell is free.
int CasualMove(const Board& board, Mark mark, uint32_t roll);

// roll is a uniformly random number: when roll % 2 is 0 and mark can complete
// a line, the move is the winning cell number (roll / 2) % (winning cells);
// otherwise it is the free cell number (roll / 2) % (free cells). Both are
// counted in cell order. It never blocks on purpose. -1 when no cell is free.
int EasyMove(const Board& board, Mark mark, uint32_t roll);

int ChooseMove(const Board& board, Mark mark, Level level, uint32_t roll);

} // namespace game
