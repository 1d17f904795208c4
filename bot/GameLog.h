#pragma once

// The one line the computer player writes for every game it plays.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace bot {

enum class GameResult {
    Won,
    Lost,
    Draw,
    OpponentLeft,
    Unfinished, // the connection or the program ended before the game did
};

// The result an END_OF_GAME record carries, seen from the player; a value
// the protocol does not know ends the game unfinished.
GameResult ResultOfEndOfGame(int32_t result);

std::string_view ResultName(GameResult result);

// "2026-12-21T13:04:49Z<TAB>ann<TAB>computer won": the time in UTC to the second, the
// opponent's alias with any control character shown as "?" (so a tab or a
// line break in it cannot split the line), and the result.
std::string FormatGameLine(std::chrono::system_clock::time_point when, std::string_view opponent,
                           GameResult result);

} // namespace bot
