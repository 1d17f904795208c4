/*
 * Turns the command line into an Options, or into one sentence saying what is wrong with it.
 * ParseOptions walks the arguments, pairs each name that TakesValue accepts with its value and
 * hands both to Apply, which checks the value and stores it. The first error ends the parse and
 * drops what was gathered. BaseAlias and CandidateAlias then supply the names to register under,
 * the second numbering a base name and shortening it to fit.
 */
#include "Options.h"

#include "AliasRules.h"
#include "Text.h"

#include <charconv>
#include <utility>

namespace bot {

namespace {

// Reads a plain decimal number from 0 to max, or gives nothing. Leading zeros count toward the ten
// characters allowed.
std::optional<unsigned long> ReadNumber(std::string_view text, unsigned long max) {
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so the end must be checked too:
    // "12x" would otherwise pass as 12. It takes no sign for an unsigned type, and reports a
    // number too large for the type as an error.
    if (error != std::errc() || end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

// "MS" or "MIN-MAX", in milliseconds, at most a minute.
bool ParsePause(std::string_view text, Options& options) {
    constexpr unsigned long LONGEST_MS = 60000;
    const std::size_t dash = text.find('-');
    // Without a dash, find gives npos and substr takes the whole text, so "500" sets both ends to
    // 500. "300-800" splits into 300 and 800. "-5" and "5-" leave one side empty, which ReadNumber
    // refuses, and "1-2-3" fails on "2-3".
    const auto low = ReadNumber(text.substr(0, dash), LONGEST_MS);
    const auto high =
        dash == std::string_view::npos ? low : ReadNumber(text.substr(dash + 1), LONGEST_MS);
    if (!low || !high || *low > *high) {
        return false;
    }
    options.pauseMin = std::chrono::milliseconds(*low);
    options.pauseMax = std::chrono::milliseconds(*high);
    return true;
}

// In UTF-8, every byte of a character after its first has 10 as its top two bits.
bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Cuts text to at most room bytes without splitting a UTF-8 character, so the result may be
// shorter than room.
std::string CutToBytes(std::string_view text, std::size_t room) {
    if (text.size() <= room) {
        return std::string(text);
    }
    // text[room] is the first byte to be dropped. If it continues a character, the cut would fall
    // inside that character, so it moves back to the character's first byte. A two-byte character
    // cut at room 1 is dropped whole. The size check above keeps this index in range.
    while (room > 0 && IsContinuation(static_cast<unsigned char>(text[room]))) {
        --room;
    }
    return std::string(text.substr(0, room));
}

ParsedOptions Wrong(std::string error) {
    return {std::nullopt, std::move(error)};
}

// Applies one option and its value; an error sentence when it is wrong.
std::optional<std::string> Apply(std::string_view name, std::string_view value, Options& options) {
    if (name == "--server") {
        options.server = ParseServerAddress(value);
        if (!options.server) {
            return "--server takes an IPv4 address and an optional port, such as "
                   "192.168.1.20 or 192.168.1.20:8000, not '" +
                   std::string(value) + "'";
        }
    } else if (name == "--alias") {
        // An empty value is refused here, so an empty options.alias can only mean that no alias
        // was given; BaseAlias relies on that.
        if (auto problem = AliasProblem(value)) {
            return "--alias: " + *problem;
        }
        options.alias = std::string(value);
    } else if (name == "--level") {
        if (value == "perfect") {
            options.level = Level::Perfect;
        } else if (value == "casual") {
            options.level = Level::Casual;
        } else if (value == "easy") {
            options.level = Level::Easy;
        } else {
            return "--level is perfect, casual or easy, not '" + std::string(value) + "'";
        }
    } else if (name == "--pause") {
        if (!ParsePause(value, options)) {
            return "--pause takes milliseconds, MS or MIN-MAX up to 60000, not '" +
                   std::string(value) + "'";
        }
    }
    // Also reached by a name no branch handles, which would then be ignored without an error. A
    // name added to TakesValue therefore needs a branch here.
    return std::nullopt;
}

bool TakesValue(std::string_view name) {
    return name == "--server" || name == "--alias" || name == "--level" || name == "--pause";
}

} // namespace

std::string_view DefaultAlias(Level level) {
    switch (level) {
    case Level::Easy:
        return "Easy Computer";
    case Level::Casual:
        return "Casual Computer";
    case Level::Perfect:
        break;
    }
    // Kept outside the switch so that a value that is no enumerator still gets a name.
    return "Perfect Machine";
}

std::string BaseAlias(const Options& options) {
    return options.alias.empty() ? std::string(DefaultAlias(options.level)) : options.alias;
}

std::optional<std::string> AliasProblem(std::string_view alias) {
    if (alias.empty()) {
        return "an alias cannot be blank";
    }
    // The limit counts bytes, not characters, so an accented letter stored in two bytes uses up
    // two.
    if (alias.size() > corvane::MAX_ALIAS_LENGTH) {
        return "an alias has at most 15 bytes, and '" + std::string(alias) + "' has " +
               std::to_string(alias.size());
    }
    // The server's own rules, so that the player never stands refused in a
    // lobby it cannot see.
    switch (corvane::FindAliasProblem(alias)) {
    case corvane::AliasProblem::None:
        return std::nullopt;
    case corvane::AliasProblem::NotUtf8:
        return "an alias must be UTF-8 text";
    case corvane::AliasProblem::Comma:
    case corvane::AliasProblem::ControlCharacter:
        return "an alias cannot contain a comma or a control character";
    case corvane::AliasProblem::EdgeWhiteSpace:
        return "an alias cannot begin or end with a blank";
    case corvane::AliasProblem::OtherWhiteSpace:
        return "an alias cannot contain white space other than a plain blank";
    case corvane::AliasProblem::Invisible:
        return "an alias cannot contain an invisible character";
    case corvane::AliasProblem::LeadingCombiningMark:
        return "an alias cannot begin with a combining mark";
    }
    // A problem without a case above would come out here as no problem, so a new enumerator of
    // corvane::AliasProblem needs its own case.
    return std::nullopt;
}

std::string CandidateAlias(std::string_view base, int attempt) {
    if (attempt <= 1) {
        return CutToBytes(base, corvane::MAX_ALIAS_LENGTH);
    }
    const std::string number = std::to_string(attempt);
    // The 1 is for the dash. With "Perfect Machine", 15 bytes, attempt 2 leaves room for 13 and
    // gives "Perfect Machi-2"; attempt 10 leaves 12 and gives "Perfect Mach-10". "Easy Computer"
    // has 13 bytes and stays whole at attempt 2.
    std::string alias = CutToBytes(base, corvane::MAX_ALIAS_LENGTH - 1 - number.size());
    alias += '-';
    alias += number;
    return alias;
}

ParsedOptions ParseOptions(std::span<const std::string_view> arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        // Parsing goes on after this, so a mistake later on the command line is still reported
        // instead of the help.
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            continue;
        }
        if (argument == "--version") {
            options.version = true;
            continue;
        }
        // Only the first "=" separates, so "--alias=a=b" gives the value "a=b". Without one, npos
        // makes the whole argument the name.
        const std::size_t equals = argument.find('=');
        const std::string_view name = argument.substr(0, equals);
        if (!TakesValue(name)) {
            return Wrong("unknown option '" + std::string(argument) + "'");
        }
        std::string_view value;
        if (equals != std::string_view::npos) {
            value = argument.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken whatever it looks like, even if it begins with dashes,
            // and i moves past it so that it is not read as an option itself.
            value = arguments[++i];
        } else {
            return Wrong(std::string(name) + " needs a value");
        }
        // An option given twice is applied twice, and the later value replaces the earlier.
        if (auto error = Apply(name, value, options)) {
            return Wrong(*error);
        }
    }
    return {options, {}};
}

// The default pause repeats pauseMin and pauseMax in Options, and the names of the levels repeat
// DefaultAlias; they must be changed together.
std::string UsageText() {
    return "Usage: corvane-bot [OPTION]...\n"
           "A computer player for Corvane. It joins the server's lobby like any\n"
           "player, waits to be chosen, plays the game, and comes back to the lobby\n"
           "after every game.\n"
           "\n"
           "  --server ADDRESS[:PORT]  play on this server (an IPv4 address; port 8000\n"
           "                           unless given) instead of the one that announces\n"
           "                           itself on the network\n"
           "  --alias NAME             the name in the player list (by default the\n"
           "                           level's: \"Perfect Machine\", \"Casual Computer\" or\n"
           "                           \"Easy Computer\"); when it is taken, NAME-2, NAME-3,\n"
           "                           ... are tried\n"
           "  --level perfect|casual|easy\n"
           "                           perfect never loses (the default); casual plays a\n"
           "                           random free cell one move in three; easy plays a\n"
           "                           random free cell, though it takes a win in one half\n"
           "                           the time\n"
           "  --pause MS|MIN-MAX       wait before each move, in milliseconds (default\n"
           "                           300-800; 0 answers at once)\n"
           "  --help                   show this help and exit\n"
           "  --version                show the version and exit\n"
           "\n"
           "Every game is one line on standard output, its fields separated by tabs: the\n"
           "time (UTC, ISO 8601), the opponent, and the result: computer won, computer\n"
           "lost, draw, opponent left or unfinished. SIGINT or SIGTERM leaves the server\n"
           "and ends the program.\n";
}

} // namespace bot
