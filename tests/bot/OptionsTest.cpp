/*
 * Pins down how a command line becomes options, which lines are refused, and how the alias is
 * derived. Parsing yields either options or an error text, so the tests assert that the options
 * exist before they look inside, and print the error if not. The alias comes in two steps:
 * BaseAlias picks the name, and CandidateAlias numbers it for attempts after the first.
 */
#include "Options.h"

#include "Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bot {
namespace {

using namespace std::chrono_literals;

// Lets a test write its arguments as a braced list. The views point at string literals, which
// outlive the call.
ParsedOptions Parse(std::vector<std::string_view> arguments) {
    return ParseOptions(arguments);
}

TEST(Options, WithoutArgumentsThePlayerIsAPerfectComputerThatLooksForTheServer) {
    const ParsedOptions parsed = Parse({});
    ASSERT_TRUE(parsed.options) << parsed.error;
    // Without --server this stays empty rather than holding a default address.
    EXPECT_FALSE(parsed.options->server);
    EXPECT_EQ(BaseAlias(*parsed.options), "Perfect Machine");
    EXPECT_EQ(parsed.options->level, Level::Perfect);
    EXPECT_EQ(parsed.options->pauseMin, 300ms);
    EXPECT_EQ(parsed.options->pauseMax, 800ms);
    EXPECT_FALSE(parsed.options->help);
    EXPECT_FALSE(parsed.options->version);
}

TEST(Options, EachOptionTakesItsValueNextOrAfterAnEqualsSign) {
    // Mixes both spellings in one line; the two flags at the end take no value. The address names
    // no port, so the 8000 expected below is the default.
    const ParsedOptions parsed = Parse({"--server", "10.0.0.7", "--alias=Robo", "--level", "casual",
                                        "--pause=120-450", "--version", "--help"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    const Options& o = *parsed.options;
    ASSERT_TRUE(o.server);
    EXPECT_EQ(o.server->address, (std::array<uint8_t, 4>{10, 0, 0, 7}));
    EXPECT_EQ(o.server->port, 8000);
    EXPECT_EQ(o.alias, "Robo");
    EXPECT_EQ(o.level, Level::Casual);
    EXPECT_EQ(o.pauseMin, 120ms);
    EXPECT_EQ(o.pauseMax, 450ms);
    EXPECT_TRUE(o.help);
    EXPECT_TRUE(o.version);
}

TEST(Options, EachLevelRegistersUnderANameOfItsOwnUnlessOneIsGiven) {
    struct Case {
        std::vector<std::string_view> arguments;
        Level level;
        const char* alias;
    };
    // The fourth row gives the alias before the level, so a level read later must not replace it.
    // The last gives no level and still gets Perfect.
    const Case cases[] = {
        {{"--level", "easy"}, Level::Easy, "Easy Computer"},
        {{"--level=casual"}, Level::Casual, "Casual Computer"},
        {{"--level", "perfect"}, Level::Perfect, "Perfect Machine"},
        {{"--alias", "Robo", "--level", "easy"}, Level::Easy, "Robo"},
        {{"--alias", "Robo Two"}, Level::Perfect, "Robo Two"},
    };
    for (const Case& c : cases) {
        const ParsedOptions parsed = Parse(c.arguments);
        ASSERT_TRUE(parsed.options) << parsed.error;
        EXPECT_EQ(parsed.options->level, c.level);
        EXPECT_EQ(BaseAlias(*parsed.options), c.alias);
    }
}

TEST(Options, APauseOfZeroAnswersAtOnceAndAPortMayBeGiven) {
    // A single number sets both ends of the range, so 0 makes the shortest and the longest pause
    // zero.
    const ParsedOptions parsed = Parse({"--pause", "0", "--server", "192.168.1.20:9001"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->pauseMin, 0ms);
    EXPECT_EQ(parsed.options->pauseMax, 0ms);
    EXPECT_EQ(parsed.options->server->address, (std::array<uint8_t, 4>{192, 168, 1, 20}));
    EXPECT_EQ(parsed.options->server->port, 9001);
}

struct WrongLine {
    std::vector<std::string_view> arguments;
    const char* saying; // part of the error
};

class WrongCommandLines : public ::testing::TestWithParam<WrongLine> {};

TEST_P(WrongCommandLines, AreRefusedWithAReason) {
    const ParsedOptions parsed = Parse(GetParam().arguments);
    EXPECT_FALSE(parsed.options);
    // Only a part of the message is compared, so the wording around it may change; the whole
    // message is printed when the part is missing.
    EXPECT_NE(parsed.error.find(GetParam().saying), std::string::npos) << parsed.error;
}

// Many rows sit just past a limit: 256 does not fit an address byte, 65536 does not fit a 16-bit
// port, and the sixteen-byte alias is one byte too long. A port of 0 and a colon with no port
// after it are refused too. In "\xC3(" the first byte opens a two-byte UTF-8 sequence that '('
// cannot continue. The literal before "bo" is split because a hex escape takes in every hex digit
// that follows, and 'b' is one.
INSTANTIATE_TEST_SUITE_P(
    Options, WrongCommandLines,
    ::testing::Values(WrongLine{{"--frobnicate"}, "unknown option '--frobnicate'"},
                      WrongLine{{"--alias"}, "--alias needs a value"},
                      WrongLine{{"--server", "10.0.0"}, "--server"},
                      WrongLine{{"--server", "10.0.0.256"}, "--server"},
                      WrongLine{{"--server", "10.0.0.7.1"}, "--server"},
                      WrongLine{{"--server", "10.0.0.7:0"}, "--server"},
                      WrongLine{{"--server", "10.0.0.7:65536"}, "--server"},
                      WrongLine{{"--server", "10.0.0.7:"}, "--server"},
                      WrongLine{{"--server", "gamebox"}, "--server"},
                      WrongLine{{"--alias", ""}, "blank"}, WrongLine{{"--alias", "a,b"}, "comma"},
                      WrongLine{{"--alias", "tab\there"}, "control character"},
                      WrongLine{{"--alias", "sixteen-bytes-xx"}, "at most 15 bytes"},
                      WrongLine{{"--alias", "\xC3("}, "UTF-8"},
                      WrongLine{{"--alias", " Robo"}, "begin or end with a blank"},
                      WrongLine{{"--alias", "Ro\xC2\xA0"
                                            "bo"},
                                "other than a plain blank"},
                      WrongLine{{"--alias", "Robo\xE3\x85\xA4"}, "invisible character"},
                      WrongLine{{"--alias", "\xCC\xA3"
                                            "Robo"},
                                "combining mark"},
                      WrongLine{{"--level", "hard"}, "perfect, casual or easy"},
                      WrongLine{{"--pause", "800-300"}, "--pause"},
                      WrongLine{{"--pause", "60001"}, "--pause"},
                      WrongLine{{"--pause", "-5"}, "--pause"},
                      WrongLine{{"--pause", "fast"}, "--pause"}));

struct Candidate {
    const char* base;
    int attempt;
    const char* alias;
};

class CandidateAliases : public ::testing::TestWithParam<Candidate> {};

// The length is checked in bytes, not characters, and the UTF-8 check catches a cut that leaves
// half a character behind.
TEST_P(CandidateAliases, NumberTheBaseAndStayWithinFifteenBytes) {
    const std::string alias = CandidateAlias(GetParam().base, GetParam().attempt);
    EXPECT_EQ(alias, GetParam().alias);
    EXPECT_LE(alias.size(), corvane::MAX_ALIAS_LENGTH);
    EXPECT_TRUE(corvane::IsValidUtf8(alias));
}

// The first attempt is the base itself; later ones append "-N" and shorten the base only when the
// sum would pass 15 bytes. For the fifteen-byte base, "-2" leaves room for 13 bytes and "-10" for
// 12, which costs one more letter. In the last row 13 bytes would keep only half of the two-byte
// letter, so the cut moves back to 12 and the alias is 14 bytes long.
INSTANTIATE_TEST_SUITE_P(
    Options, CandidateAliases,
    ::testing::Values(Candidate{"Computer", 1, "Computer"}, Candidate{"Computer", 2, "Computer-2"},
                      Candidate{"Computer", 12, "Computer-12"},
                      Candidate{"fifteen-bytes-x", 1, "fifteen-bytes-x"},
                      Candidate{"fifteen-bytes-x", 2, "fifteen-bytes-2"},
                      Candidate{"fifteen-bytes-x", 10, "fifteen-byte-10"},
                      // The cut would fall inside the two bytes of the a-umlaut.
                      Candidate{"abcdefghijkl\xC3\xA4x", 2, "abcdefghijkl-2"}));

} // namespace
} // namespace bot
