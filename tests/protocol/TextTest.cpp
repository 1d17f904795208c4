#include "Text.h"

#include <gtest/gtest.h>

#include <limits>

using namespace corvane;

TEST(Text, AddressesShowFirstOctetFirst) {
    EXPECT_EQ(FormatIPv4({10, 0, 0, 7}), "10.0.0.7");
    EXPECT_EQ(FormatIPv4({255, 255, 255, 255}), "255.255.255.255");
}

TEST(Text, NumbersAreReadAsAtolReadsThem) {
    struct Case {
        const char* text;
        int32_t value;
    };
    const Case cases[] = {
        {"8000", 8000},
        {"  \t42", 42},
        {"+17", 17},
        {"-1", -1},
        {"8001x", 8001},
        {"x8001", 0},
        {"", 0},
        {"-", 0},
        {" - 5", 0},
        {"2147483647", std::numeric_limits<int32_t>::max()},
        {"2147483648", std::numeric_limits<int32_t>::max()},
        {"99999999999999999999999", std::numeric_limits<int32_t>::max()},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"-99999999999999999999999", std::numeric_limits<int32_t>::min()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadLongLikeAtol(c.text), c.value) << "text '" << c.text << "'";
    }
}

TEST(Text, APortIsTheLowSixteenBitsOfTheNumber) {
    EXPECT_EQ(ReadPortText("8000"), 8000);
    EXPECT_EQ(ReadPortText("70000"), 4464);
    EXPECT_EQ(ReadPortText("65536"), 0);
    EXPECT_EQ(ReadPortText("-1"), 65535);
    EXPECT_EQ(ReadPortText("none"), 0);
}

TEST(Text, AliasesCompareFoldingOnlyAsciiLetters) {
    EXPECT_TRUE(AliasesEqualIgnoringCase("Ann", "aNN"));
    EXPECT_FALSE(AliasesEqualIgnoringCase("Ann", "Anne"));
    EXPECT_FALSE(AliasesEqualIgnoringCase("[", "{")) << "only letters fold";
    EXPECT_FALSE(AliasesEqualIgnoringCase("\xC3\xA9", "\xC3\x89")) << "é and É stay apart";
    EXPECT_LT(CompareIgnoringCase("alice", "Bob"), 0);
    EXPECT_GT(CompareIgnoringCase("bob", "Alice"), 0);
    EXPECT_LT(CompareIgnoringCase("bo", "Bob"), 0);
}

TEST(Text, AnAliasIsCutToFifteenBytesWithoutSplittingACharacter) {
    EXPECT_EQ(CutAliasToWire("short"), "short");
    EXPECT_EQ(CutAliasToWire("ABCDEFGHIJKLMNOPQ"), "ABCDEFGHIJKLMNO");
    // Fourteen letters and a two-byte é would need 16 bytes: the é goes.
    EXPECT_EQ(CutAliasToWire("ABCDEFGHIJKLMN\xC3\xA9"), "ABCDEFGHIJKLMN");
    // Five three-byte characters fit exactly.
    const std::string euros = "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";
    EXPECT_EQ(CutAliasToWire(euros + "x"), euros);
}

TEST(Text, CommasAndControlCharactersCannotStandInAnAlias) {
    EXPECT_FALSE(AliasHasForbiddenCharacter("Ann Lee"));
    EXPECT_FALSE(AliasHasForbiddenCharacter("J\xC3\xB6rg"));
    EXPECT_TRUE(AliasHasForbiddenCharacter("a,b"));
    EXPECT_TRUE(AliasHasForbiddenCharacter("a\nb"));
    EXPECT_TRUE(AliasHasForbiddenCharacter("a\x7F"));
    EXPECT_TRUE(AliasHasForbiddenCharacter("\x1F"));
}

TEST(Text, ControlCharactersShowAsQuestionMarks) {
    EXPECT_EQ(ShowControlCharacters("Ann\r\nClient X Connected\t\x7F"),
              "Ann??Client X Connected??");
    EXPECT_EQ(ShowControlCharacters("plain, text"), "plain, text");
}
