/*
 * Checks the text of a game's log line and the mapping from end-of-game codes to result names. A
 * fixed time stands in for the clock, so each line can be compared whole.
 */
#include "GameLog.h"

#include "Constants.h"

#include <gtest/gtest.h>

namespace bot {
namespace {

using namespace std::chrono;

// The 700 ms show that the fraction is cut off, not rounded: the lines say 13:04:49, not 13:04:50.
const system_clock::time_point WHEN =
    sys_days{year{2026} / December / 21} + hours{13} + minutes{4} + seconds{49} + milliseconds{700};

TEST(GameLine, HoldsTheTimeInUtcTheOpponentAndTheResultSeparatedByTabs) {
    EXPECT_EQ(FormatGameLine(WHEN, "ann", GameResult::Won),
              "2026-12-21T13:04:49Z\tann\tcomputer won");
    EXPECT_EQ(FormatGameLine(WHEN, "Bob Smith", GameResult::OpponentLeft),
              "2026-12-21T13:04:49Z\tBob Smith\topponent left");
}

TEST(GameLine, ShowsControlCharactersOfTheAliasSoTheLineCannotBeSplit) {
    EXPECT_EQ(FormatGameLine(WHEN, "a\tb\nc", GameResult::Lost),
              "2026-12-21T13:04:49Z\ta?b?c\tcomputer lost");
}

TEST(GameLine, NamesEveryEndOfGameResult) {
    // 7 and -1 are none of the four named codes, so both must come out as unfinished.
    const std::pair<int32_t, const char*> results[] = {
        {corvane::RESULT_DRAW, "draw"},
        {corvane::RESULT_WIN, "computer won"},
        {corvane::RESULT_LOSE, "computer lost"},
        {corvane::RESULT_OPPONENT_LEFT, "opponent left"},
        {7, "unfinished"},
        {-1, "unfinished"}};
    for (const auto& [code, name] : results) {
        EXPECT_EQ(ResultName(ResultOfEndOfGame(code)), name) << "result " << code;
    }
}

} // namespace
} // namespace bot
