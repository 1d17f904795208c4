#include "Strategy.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace bot {
namespace {

using corvane::EMPTY_CELL;

int32_t Other(int32_t mark) {
    return mark == 0 ? 1 : 0;
}

struct Tally {
    bool untilALoss = false; // stop once the bot has lost a game
    int games = 0;
    int botWins = 0;
    int botLosses = 0;
    std::vector<int> aLosingLine; // the moves of one game the bot lost
};

// Every cell the bot might play on this board.
using BotMoves = std::function<std::set<int>(const Board&, int32_t mark)>;

// Plays out every game from board: the bot plays each move BotMoves allows,
// its opponent every free cell in turn.
void PlayEveryGame(Board board, int32_t toMove, int32_t botMark, const BotMoves& botMoves,
                   std::vector<int>& moves, Tally& tally) {
    if (tally.untilALoss && tally.botLosses > 0) {
        return;
    }
    if (const auto winner = Winner(board); winner || IsFull(board)) {
        ++tally.games;
        if (winner == botMark) {
            ++tally.botWins;
        } else if (winner) {
            ++tally.botLosses;
            if (tally.aLosingLine.empty()) {
                tally.aLosingLine = moves;
            }
        }
        return;
    }
    std::set<int> cells;
    if (toMove == botMark) {
        cells = botMoves(board, botMark);
        ASSERT_FALSE(cells.empty()) << "the bot found no move on a board with a free cell";
    } else {
        for (int cell = 0; cell < corvane::BOARD_CELLS; ++cell) {
            if (board[cell] == EMPTY_CELL) {
                cells.insert(cell);
            }
        }
    }
    for (int cell : cells) {
        ASSERT_GE(cell, 0);
        ASSERT_LT(cell, corvane::BOARD_CELLS);
        ASSERT_EQ(board[cell], EMPTY_CELL) << "the bot played onto a taken cell";
        Board next = board;
        next[cell] = toMove;
        moves.push_back(cell);
        PlayEveryGame(next, Other(toMove), botMark, botMoves, moves, tally);
        moves.pop_back();
    }
}

Tally EveryGame(int32_t botMark, bool botFirst, const BotMoves& botMoves, bool untilALoss = false) {
    Tally tally;
    tally.untilALoss = untilALoss;
    std::vector<int> moves;
    PlayEveryGame(EMPTY_BOARD, botFirst ? botMark : Other(botMark), botMark, botMoves, moves,
                  tally);
    return tally;
}

std::set<int> PerfectOnly(const Board& board, int32_t mark) {
    return {PerfectMove(board, mark)};
}

// Every cell some roll makes the casual bot play: rolls 0, 3, ... 24 pick
// each free cell, roll 1 the perfect one.
std::set<int> EveryCasualMove(const Board& board, int32_t mark) {
    std::set<int> cells = {CasualMove(board, mark, 1)};
    for (uint32_t roll = 0; roll < 27; roll += 3) {
        cells.insert(CasualMove(board, mark, roll));
    }
    return cells;
}

struct Seat {
    int32_t mark;
    bool first;
};

class EverySeat : public ::testing::TestWithParam<Seat> {};

TEST_P(EverySeat, PerfectNeverLosesWhateverTheOpponentPlays) {
    const Tally tally = EveryGame(GetParam().mark, GetParam().first, PerfectOnly);
    EXPECT_EQ(tally.botLosses, 0) << "lost the game of moves "
                                  << ::testing::PrintToString(tally.aLosingLine);
    EXPECT_GT(tally.games, 0);
    // Never losing is not enough: a player who only ever draws would pass.
    EXPECT_GT(tally.botWins, 0) << "won no game, whatever mistakes the opponent made";
}

TEST_P(EverySeat, CasualLosesToSomeSequenceOfMoves) {
    const Tally tally = EveryGame(GetParam().mark, GetParam().first, EveryCasualMove, true);
    EXPECT_GT(tally.botLosses, 0);
}

INSTANTIATE_TEST_SUITE_P(FirstAndSecond, EverySeat,
                         ::testing::Values(Seat{1, true}, Seat{0, true}, Seat{1, false},
                                           Seat{0, false}),
                         [](const auto& info) {
                             return std::string(info.param.mark == 1 ? "X" : "Nought") +
                                    (info.param.first ? "MovingFirst" : "MovingSecond");
                         });

constexpr int32_t E = EMPTY_CELL;

struct Position {
    const char* name;
    Board board;
    int32_t mark;
    std::set<int> good; // the cells that keep the best result
};

class PerfectPositions : public ::testing::TestWithParam<Position> {};

TEST_P(PerfectPositions, PerfectPicksACellThatKeepsTheBestResult) {
    const Position& p = GetParam();
    EXPECT_TRUE(p.good.count(PerfectMove(p.board, p.mark)) == 1)
        << "played " << PerfectMove(p.board, p.mark);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, PerfectPositions,
    ::testing::Values(
        // Its own line beats blocking the opponent's.
        Position{"WinsRatherThanBlocks", {1, 1, E, 0, 0, E, E, E, E}, 1, {2}},
        Position{"BlocksALine", {0, 0, E, E, 1, E, E, E, E}, 1, {2}},
        // Against two opposite corners, a corner loses to a fork; only an
        // edge holds the draw.
        Position{"AnswersOppositeCornersOnAnEdge", {1, E, E, E, 0, E, E, E, 1}, 0, {1, 3, 5, 7}},
        Position{"TakesTheLastCell", {1, 0, 1, 1, 0, 0, 0, 1, E}, 1, {8}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PerfectMove, FindsNoCellOnAFullBoard) {
    const Board full = {1, 0, 1, 1, 0, 0, 0, 1, 1};
    EXPECT_EQ(PerfectMove(full, 0), -1);
    EXPECT_EQ(CasualMove(full, 0, 0), -1);
}

TEST(CasualMove, PlaysARandomFreeCellOneMoveInThreeAndThePerfectOneOtherwise) {
    // Only cell 2 stops the noughts' line; the free cells are 2, 3, 5, 6, 7, 8.
    const Board mustBlock = {0, 0, E, E, 1, E, E, E, E};
    ASSERT_EQ(PerfectMove(mustBlock, 1), 2);

    std::vector<int> counts(corvane::BOARD_CELLS, 0);
    int perfect = 0;
    constexpr uint32_t ROLLS = 3 * 6 * 100;
    for (uint32_t roll = 0; roll < ROLLS; ++roll) {
        const int cell = CasualMove(mustBlock, 1, roll);
        ASSERT_EQ(mustBlock[cell], E);
        if (roll % 3 != 0) {
            EXPECT_EQ(cell, 2) << "roll " << roll;
            ++perfect;
        } else {
            ++counts[cell];
        }
    }
    EXPECT_EQ(perfect, 2 * ROLLS / 3);
    for (int cell : {2, 3, 5, 6, 7, 8}) {
        EXPECT_EQ(counts[cell], 100) << "cell " << cell;
    }
}

} // namespace
} // namespace bot
