/*
 * Answers questions about a nine-cell board without changing it: whether an index lies on it,
 * whether a token holds a line, and whether every cell is taken. Lines are fixed triples of cell
 * indices, and a token holds one when all three cells carry it.
 */
#include "GameRules.h"

#include <algorithm>
#include <span>

namespace server {

namespace {

using Line = std::array<int, 3>;

constexpr int CENTRE = 4;
constexpr std::array<Line, 2> DIAGONALS = {{{0, 4, 8}, {2, 4, 6}}};
constexpr std::array<Line, 6> ROWS_AND_COLUMNS = {
    {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {0, 3, 6}, {1, 4, 7}, {2, 5, 8}}};

bool HoldsLine(const Board& board, const Line& line, int32_t token) {
    return std::all_of(line.begin(), line.end(), [&](int cell) { return board[cell] == token; });
}

bool HoldsAnyLine(const Board& board, std::span<const Line> lines, int32_t token) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const Line& line) { return HoldsLine(board, line, token); });
}

} // namespace

bool IsCellOnBoard(int32_t cell) {
    return cell >= 0 && cell < corvane::BOARD_CELLS;
}

bool HasLine(const Board& board, int32_t token) {
    // Both diagonals pass through the centre, so they need looking at only
    // when the centre is the token's.
    if (board[CENTRE] == token && HoldsAnyLine(board, DIAGONALS, token)) {
        return true;
    }
    // Reached even when the token has the centre: with cells 3, 4 and 5 held, both diagonals fail
    // and this finds the row.
    return HoldsAnyLine(board, ROWS_AND_COLUMNS, token);
}

bool IsBoardFull(const Board& board) {
    return std::none_of(board.begin(), board.end(),
                        [](int32_t cell) { return cell == corvane::EMPTY_CELL; });
}

} // namespace server
