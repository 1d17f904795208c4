#include "Strategy.h"

#include <limits>
#include <vector>

namespace game {

namespace {

// The order a person tries cells in; it only decides between moves that are
// equally good.
constexpr int PREFERENCE[CELLS] = {4, 0, 2, 6, 8, 1, 3, 5, 7};

// The value of the position for `mover`, who is to move: positive when it
// wins, the sooner the larger; negative when it loses, the later the
// smaller in size; 0 for a draw.
int Value(Board& board, Mark mover) {
    const int free = FreeCells(board);
    if (HasLine(board, Opponent(mover))) {
        return -(free + 1);
    }
    if (free == 0) {
        return 0;
    }
    int best = std::numeric_limits<int>::min();
    for (int cell : PREFERENCE) {
        if (board[cell] != EMPTY) {
            continue;
        }
        board[cell] = mover;
        const int value = -Value(board, Opponent(mover));
        board[cell] = EMPTY;
        if (value > best) {
            best = value;
        }
    }
    return best;
}

std::vector<int> FreeCellList(const Board& board) {
    std::vector<int> cells;
    for (int cell = 0; cell < CELLS; ++cell) {
        if (board[cell] == EMPTY) {
            cells.push_back(cell);
        }
    }
    return cells;
}

std::vector<int> WinningCells(const Board& board, Mark mark) {
    std::vector<int> cells;
    Board scratch = board;
    for (int cell : FreeCellList(board)) {
        scratch[cell] = mark;
        if (HasLine(scratch, mark)) {
            cells.push_back(cell);
        }
        scratch[cell] = EMPTY;
    }
    return cells;
}

int Pick(const std::vector<int>& cells, uint32_t number) {
    return cells.empty() ? -1 : cells[number % static_cast<uint32_t>(cells.size())];
}

// Anything but a nought plays crosses, as the records' tokens do.
Mark AsMark(Mark mark) {
    return mark == NOUGHT ? NOUGHT : CROSS;
}

} // namespace

int PerfectMove(const Board& board, Mark mark) {
    const Mark me = AsMark(mark);
    Board scratch = board;
    int bestCell = -1;
    int bestValue = std::numeric_limits<int>::min();
    for (int cell : PREFERENCE) {
        if (scratch[cell] != EMPTY) {
            continue;
        }
        scratch[cell] = me;
        const int value = -Value(scratch, Opponent(me));
        scratch[cell] = EMPTY;
        if (value > bestValue) {
            bestValue = value;
            bestCell = cell;
        }
    }
    return bestCell;
}

int CasualMove(const Board& board, Mark mark, uint32_t roll) {
    if (IsFull(board)) {
        return -1;
    }
    if (roll % 3 != 0) {
        return PerfectMove(board, mark);
    }
    return Pick(FreeCellList(board), roll / 3);
}

int EasyMove(const Board& board, Mark mark, uint32_t roll) {
    if (roll % 2 == 0) {
        const std::vector<int> wins = WinningCells(board, AsMark(mark));
        if (!wins.empty()) {
            return Pick(wins, roll / 2);
        }
    }
    return Pick(FreeCellList(board), roll / 2);
}

int ChooseMove(const Board& board, Mark mark, Level level, uint32_t roll) {
    switch (level) {
    case Level::Perfect:
        break;
    case Level::Casual:
        return CasualMove(board, mark, roll);
    case Level::Easy:
        return EasyMove(board, mark, roll);
    }
    return PerfectMove(board, mark);
}

} // namespace game
