#pragma once

// The computer player's command line, and the aliases it registers under.

#include "Constants.h"
#include "Strategy.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bot {

using game::Level;

inline constexpr const char* DEFAULT_ALIAS = "Computer";

struct ServerAddress {
    std::array<uint8_t, 4> octets{};
    uint16_t port = corvane::DEFAULT_SERVER_PORT;

    bool operator==(const ServerAddress&) const = default;
};

struct Options {
    // Connect here; without it the player listens for the server's
    // advertisement, as the client does.
    std::optional<ServerAddress> server;
    std::string alias = DEFAULT_ALIAS;
    Level level = Level::Perfect;
    // The pause before each move is drawn evenly from this range.
    std::chrono::milliseconds pauseMin{300};
    std::chrono::milliseconds pauseMax{800};
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    std::optional<Options> options; // nothing when the command line is wrong
    std::string error;              // why, in a sentence
};

// The arguments after the program's name. Each option takes its value as the
// next argument or after "=" ("--alias Bob", "--alias=Bob").
ParsedOptions ParseOptions(std::span<const std::string_view> arguments);

std::string UsageText();

// "a.b.c.d" or "a.b.c.d:port"; the port defaults to 8000 and may not be 0.
std::optional<ServerAddress> ParseServerAddress(std::string_view text);

// Why the server would refuse this alias, or nothing when it is fine: it
// must be 1 to 15 bytes of UTF-8 with no comma and no control character.
std::optional<std::string> AliasProblem(std::string_view alias);

// The alias of the given attempt: base first, then base-2, base-3 and so on,
// with base cut (never inside a character) so that the suffix fits in 15
// bytes.
std::string CandidateAlias(std::string_view base, int attempt);

} // namespace bot
