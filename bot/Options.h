#pragma once

// The computer player's command line, and the aliases it registers under.

#include "Constants.h"
#include "ServerEndpoint.h"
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

// The alias of each level unless one is given, so the lobby shows which
// computer it is; each fits in 15 bytes.
std::string_view DefaultAlias(Level level);

using ServerAddress = client::ServerEndpoint;
using client::ParseServerAddress;

struct Options {
    // Connect here; without it the player listens for the server's
    // advertisement, as the client does.
    std::optional<ServerAddress> server;
    // Empty: the level's own alias.
    std::string alias;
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

// Why the server would refuse this alias, or nothing when it is fine: it
// must be 1 to 15 bytes of UTF-8 that the alias rules let pass.
std::optional<std::string> AliasProblem(std::string_view alias);

// The alias the player registers under first: the one given, or its level's.
std::string BaseAlias(const Options& options);

// The alias of the given attempt: base first, then base-2, base-3 and so on,
// with base cut (never inside a character) so that the suffix fits in 15
// bytes.
std::string CandidateAlias(std::string_view base, int attempt);

} // namespace bot
