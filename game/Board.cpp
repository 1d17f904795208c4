/*
 * Judges a position by testing the lines in LINES. Holds checks one line for one mark; HasLine
 * asks it for a given mark, while Judge takes the mark from each line's first cell and reports the
 * winning line too. Nothing here changes the board.
 */
#include "Board.h"

#include <algorithm>

namespace game {

bool IsCell(int32_t cell) {
    return cell >= 0 && cell < CELLS;
}

Mark Opponent(Mark mark) {
    switch (mark) {
    case NOUGHT:
        return CROSS;
    case CROSS:
        return NOUGHT;
    default:
        return EMPTY;
    }
}

int FreeCells(const Board& board) {
    return static_cast<int>(std::count(board.begin(), board.end(), EMPTY));
}

bool IsFull(const Board& board) {
    return FreeCells(board) == 0;
}

namespace {

bool Holds(const Board& board, const Line& line, Mark mark) {
    return std::all_of(line.begin(), line.end(), [&](int cell) { return board[cell] == mark; });
}

} // namespace

bool HasLine(const Board& board, Mark mark) {
    return std::any_of(LINES.begin(), LINES.end(),
                       [&](const Line& line) { return Holds(board, line, mark); });
}

Mark Verdict::Winner() const {
    switch (outcome) {
    case Outcome::WonByCross:
        return CROSS;
    case Outcome::WonByNought:
        return NOUGHT;
    default:
        return EMPTY;
    }
}

Verdict Judge(const Board& board) {
    for (const Line& line : LINES) {
        const Mark mark = board[line[0]];
        // Without the check for a real mark, three empty cells would count as a win for nought.
        if ((mark == CROSS || mark == NOUGHT) && Holds(board, line, mark)) {
            return {mark == CROSS ? Outcome::WonByCross : Outcome::WonByNought, line};
        }
    }
    return {IsFull(board) ? Outcome::Drawn : Outcome::GoingOn, std::nullopt};
}

} // namespace game
