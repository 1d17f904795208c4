#include "Strategy.h"

#include "Board.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace game {
namespace {

struct Tally {
    bool untilALoss = false; // stop once the bot has lost a game
    int games = 0;
    int botWins = 0;
    int botLosses = 0;
    std::vector<int> aLosingLine; // the moves of one game the bot lost
};

// Every cell the bot might play on this board.
using BotMoves = std::function<std::set<int>(const Board&, Mark mark)>;

// Plays out every game from board: the bot plays each move BotMoves allows,
// its opponent every free cell in turn.
void PlayEveryGame(Board board, Mark toMove, Mark botMark, const BotMoves& botMoves,
                   std::vector<int>& moves, Tally& tally) {
    if (tally.untilALoss && tally.botLosses > 0) {
        return;
    }
    if (const Verdict verdict = Judge(board); verdict.IsOver()) {
        ++tally.games;
        if (verdict.Winner() == botMark) {
            ++tally.botWins;
        } else if (verdict.Winner() != EMPTY) {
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
        for (int cell = 0; cell < CELLS; ++cell) {
            if (board[cell] == EMPTY) {
                cells.insert(cell);
            }
        }
    }
    for (int cell : cells) {
        ASSERT_GE(cell, 0);
        ASSERT_LT(cell, CELLS);
        ASSERT_EQ(board[cell], EMPTY) << "the bot played onto a taken cell";
        Board next = board;
        next[cell] = toMove;
        moves.push_back(cell);
        PlayEveryGame(next, Opponent(toMove), botMark, botMoves, moves, tally);
        moves.pop_back();
    }
}

Tally EveryGame(Mark botMark, bool botFirst, const BotMoves& botMoves, bool untilALoss = false) {
    Tally tally;
    tally.untilALoss = untilALoss;
    std::vector<int> moves;
    PlayEveryGame(EMPTY_BOARD, botFirst ? botMark : Opponent(botMark), botMark, botMoves, moves,
                  tally);
    return tally;
}

std::set<int> PerfectOnly(const Board& board, Mark mark) {
    return {PerfectMove(board, mark)};
}

// Every cell some roll makes the casual bot play: rolls 0, 3, ... 24 pick
// each free cell, roll 1 the perfect one.
std::set<int> EveryCasualMove(const Board& board, Mark mark) {
    std::set<int> cells = {CasualMove(board, mark, 1)};
    for (uint32_t roll = 0; roll < 27; roll += 3) {
        cells.insert(CasualMove(board, mark, roll));
    }
    return cells;
}

struct Seat {
    Mark mark;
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

constexpr int32_t E = EMPTY;

struct Position {
    const char* name;
    Board board;
    Mark mark;
    std::set<int> good; // the cells that keep the best result
};

void PrintTo(const Position& p, std::ostream* out) {
    *out << p.name;
}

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
    EXPECT_EQ(EasyMove(full, 0, 0), -1);
    EXPECT_EQ(EasyMove(full, 0, 1), -1);
}

TEST(CasualMove, PlaysARandomFreeCellOneMoveInThreeAndThePerfectOneOtherwise) {
    // Only cell 2 stops the noughts' line; the free cells are 2, 3, 5, 6, 7, 8.
    const Board mustBlock = {0, 0, E, E, 1, E, E, E, E};
    ASSERT_EQ(PerfectMove(mustBlock, 1), 2);

    std::vector<int> counts(CELLS, 0);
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

// How often each cell is played over the rolls first, first + step, ...
std::vector<int> CellCounts(const Board& board, Mark mark, uint32_t first, uint32_t step,
                            uint32_t rolls) {
    std::vector<int> counts(CELLS, 0);
    for (uint32_t n = 0; n < rolls; ++n) {
        const int cell = EasyMove(board, mark, first + n * step);
        EXPECT_TRUE(IsCell(cell) && board[cell] == EMPTY) << "played " << cell;
        if (IsCell(cell)) {
            ++counts[cell];
        }
    }
    return counts;
}

struct EasyPosition {
    const char* name;
    Board board;
    Mark mark;
    std::set<int> wins; // the cells that complete a line of mark
};

void PrintTo(const EasyPosition& p, std::ostream* out) {
    *out << p.name;
}

class EasyPositions : public ::testing::TestWithParam<EasyPosition> {};

TEST_P(EasyPositions, TakesEachWinInOneOnAnEvenRollAndAnyFreeCellAlikeOnAnOddOne) {
    const EasyPosition& p = GetParam();
    const int free = FreeCells(p.board);
    const int rounds = 420; // a multiple of every count of cells here

    // Even rolls: the winning cells by turns, or every free cell by turns when
    // none wins. Odd rolls: every free cell by turns, win or not.
    const std::vector<int> even = CellCounts(p.board, p.mark, 0, 2, rounds);
    const std::vector<int> odd = CellCounts(p.board, p.mark, 1, 2, rounds * free);
    for (int cell = 0; cell < CELLS; ++cell) {
        const bool isFree = p.board[cell] == EMPTY;
        int wanted = isFree ? rounds / free : 0;
        if (!p.wins.empty()) {
            wanted = p.wins.count(cell) == 1 ? rounds / static_cast<int>(p.wins.size()) : 0;
        }
        EXPECT_EQ(even[cell], wanted) << "cell " << cell << " on even rolls";
        EXPECT_EQ(odd[cell], isFree ? rounds : 0) << "cell " << cell << " on odd rolls";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Positions, EasyPositions,
    ::testing::Values(
        EasyPosition{"NoWinInOne", {1, E, E, E, 0, E, E, E, E}, 1, {}},
        // It would lose next move and still does not block.
        EasyPosition{"OnlyTheOpponentThreatens", {0, 0, E, E, 1, E, E, E, E}, 1, {}},
        EasyPosition{"OneWinningCellBesideAThreat", {1, 1, E, 0, 0, E, E, E, E}, 1, {2}},
        EasyPosition{"TwoWinningCellsForNoughts", {0, 1, 1, 0, 0, 1, E, E, E}, 0, {6, 8}},
        EasyPosition{"TheLastCellWins", {1, 0, 1, 0, 1, 0, 0, 1, E}, 1, {8}},
        EasyPosition{"TheLastCellDraws", {1, 0, 1, 1, 0, 0, 0, 1, E}, 1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EasyMove, LosesSomeGamesToAPlayerOfRandomMovesAndWinsSomeToo) {
    std::mt19937 random(17);
    int easyWins = 0;
    int easyLosses = 0;
    constexpr int GAMES = 400;
    for (int game = 0; game < GAMES; ++game) {
        Board board = EMPTY_BOARD;
        const Mark easy = game % 2 == 0 ? CROSS : NOUGHT;
        Mark toMove = game % 4 < 2 ? easy : Opponent(easy);
        while (!Judge(board).IsOver()) {
            int cell;
            if (toMove == easy) {
                cell = EasyMove(board, easy, static_cast<uint32_t>(random()));
            } else {
                std::vector<int> free;
                for (int c = 0; c < CELLS; ++c) {
                    if (board[c] == EMPTY) {
                        free.push_back(c);
                    }
                }
                cell = free[std::uniform_int_distribution<std::size_t>(0, free.size() - 1)(random)];
            }
            ASSERT_TRUE(IsCell(cell) && board[cell] == EMPTY);
            board[cell] = toMove;
            toMove = Opponent(toMove);
        }
        const Mark winner = Judge(board).Winner();
        easyWins += winner == easy ? 1 : 0;
        easyLosses += winner == Opponent(easy) ? 1 : 0;
    }
    EXPECT_GT(easyLosses, 0);
    // Half the wins in one it could take are enough to beat chance.
    EXPECT_GT(easyWins, easyLosses);
}

TEST(ChooseMove, PlaysByTheLevelAsked) {
    // Noughts threaten 2, crosses can win at 5: the levels differ on some rolls.
    const Board board = {0, 0, E, 1, 1, E, E, E, E};
    for (uint32_t roll = 0; roll < 12; ++roll) {
        EXPECT_EQ(ChooseMove(board, 1, Level::Perfect, roll), PerfectMove(board, 1)) << roll;
        EXPECT_EQ(ChooseMove(board, 1, Level::Casual, roll), CasualMove(board, 1, roll)) << roll;
        EXPECT_EQ(ChooseMove(board, 1, Level::Easy, roll), EasyMove(board, 1, roll)) << roll;
    }
}

} // namespace
} // namespace game
