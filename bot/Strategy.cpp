/*
 * Picks cells on a three-by-three board, numbered 0 to 8 row by row. PerfectMove tries each free
 * cell and lets Value play out what follows, both sides at their best; CasualMove uses the
 * caller's random number to choose between that and a random free cell. No state is kept between
 * calls.
 */
#include "Strategy.h"

#include <limits>

namespace bot {

namespace {

using corvane::EMPTY_CELL;

// Rows, then columns, then diagonals.
constexpr int LINES[8][3] = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {0, 3, 6},
                             {1, 4, 7}, {2, 5, 8}, {0, 4, 8}, {2, 4, 6}};

// The order a person tries cells in; it only decides between moves that are
// equally good.
constexpr int PREFERENCE[corvane::BOARD_CELLS] = {4, 0, 2, 6, 8, 1, 3, 5, 7};

bool HasLine(const Board& board, int32_t token) {
    for (const auto& line : LINES) {
        if (board[line[0]] == token && board[line[1]] == token && board[line[2]] == token) {
            return true;
        }
    }
    return false;
}

int FreeCells(const Board& board) {
    int free = 0;
    for (int32_t cell : board) {
        free += cell == EMPTY_CELL ? 1 : 0;
    }
    return free;
}

int32_t OtherMark(int32_t mark) {
    return mark == 0 ? 1 : 0;
}

// The value of the position for `mover`, who is to move: positive when it
// wins, the sooner the larger; negative when it loses, the later the
// smaller in size; 0 for a draw.
int Value(Board& board, int32_t mover) {
    const int free = FreeCells(board);
    // Only the side that just moved can have completed a line, so only its mark is checked. This
    // comes before the full-board test because the ninth move can win. A line made with 4 cells
    // left scores -5 here, and one made two moves later -3, so quick wins rank higher.
    if (HasLine(board, OtherMark(mover))) {
        return -(free + 1);
    }
    if (free == 0) {
        return 0;
    }
    int best = std::numeric_limits<int>::min();
    for (int cell : PREFERENCE) {
        if (board[cell] != EMPTY_CELL) {
            continue;
        }
        board[cell] = mover;
        const int value = -Value(board, OtherMark(mover));
        // The board is shared by the whole search, so each trial move must be undone.
        board[cell] = EMPTY_CELL;
        if (value > best) {
            best = value;
        }
    }
    return best;
}

} // namespace

std::optional<int32_t> Winner(const Board& board) {
    for (int32_t token : {0, 1}) {
        if (HasLine(board, token)) {
            return token;
        }
    }
    return std::nullopt;
}

bool IsFull(const Board& board) {
    return FreeCells(board) == 0;
}

int PerfectMove(const Board& board, int32_t mark) {
    const int32_t me = mark == 0 ? 0 : 1;
    // Value writes on the board it is given, so the search runs on a copy.
    Board scratch = board;
    int bestCell = -1;
    int bestValue = std::numeric_limits<int>::min();
    for (int cell : PREFERENCE) {
        if (scratch[cell] != EMPTY_CELL) {
            continue;
        }
        scratch[cell] = me;
        const int value = -Value(scratch, OtherMark(me));
        scratch[cell] = EMPTY_CELL;
        // Strictly greater, so among equals the earlier cell in PREFERENCE stays. A full board
        // leaves bestCell at -1.
        if (value > bestValue) {
            bestValue = value;
            bestCell = cell;
        }
    }
    return bestCell;
}

int CasualMove(const Board& board, int32_t mark, uint32_t roll) {
    const int free = FreeCells(board);
    if (free == 0) {
        return -1;
    }
    if (roll % 3 != 0) {
        return PerfectMove(board, mark);
    }
    // Only multiples of 3 get here, so the roll is divided by 3 first; taken directly, roll % 3
    // with three free cells would always be 0. A roll of 9 with 4 free cells gives pick 3, the
    // fourth free cell.
    int pick = static_cast<int>((roll / 3) % static_cast<uint32_t>(free));
    for (int cell = 0; cell < corvane::BOARD_CELLS; ++cell) {
        // pick counts down only on free cells, because the first test must hold before the second
        // runs.
        if (board[cell] == EMPTY_CELL && pick-- == 0) {
            return cell;
        }
    }
    return -1;
}

int ChooseMove(const Board& board, int32_t mark, Level level, uint32_t roll) {
    return level == Level::Perfect ? PerfectMove(board, mark) : CasualMove(board, mark, roll);
}

} // namespace bot
