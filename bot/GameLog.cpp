/*
 * Turns the outcome of a game into one line of tab-separated text. The protocol's result number
 * becomes a GameResult, which FormatGameLine spells out after the time and the opponent's alias.
 * Nothing here writes the line or keeps state between calls.
 */
#include "GameLog.h"

#include "Constants.h"
#include "Text.h"

#include <ctime>

namespace bot {

GameResult ResultOfEndOfGame(int32_t result) {
    switch (result) {
    case corvane::RESULT_WIN:
        return GameResult::Won;
    case corvane::RESULT_LOSE:
        return GameResult::Lost;
    case corvane::RESULT_DRAW:
        return GameResult::Draw;
    case corvane::RESULT_OPPONENT_LEFT:
        return GameResult::OpponentLeft;
    default:
        return GameResult::Unfinished;
    }
}

std::string_view ResultName(GameResult result) {
    switch (result) {
    case GameResult::Won:
        return "computer won";
    case GameResult::Lost:
        return "computer lost";
    case GameResult::Draw:
        return "draw";
    case GameResult::OpponentLeft:
        return "opponent left";
    case GameResult::Unfinished:
        return "unfinished";
    }
    // Reached only by a value that is no enumerator, since the switch has no default.
    return "unfinished";
}

std::string FormatGameLine(std::chrono::system_clock::time_point when, std::string_view opponent,
                           GameResult result) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    // With a four-digit year the stamp takes 20 characters and a terminator.
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string line = stamp;
    line += '\t';
    line += corvane::ShowControlCharacters(opponent);
    line += '\t';
    line += ResultName(result);
    // The line has no line break at its end; adding one is left to the caller.
    return line;
}

} // namespace bot
