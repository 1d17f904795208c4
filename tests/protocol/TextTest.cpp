/*
 * Covers the text helpers that turn numbers, addresses and aliases into what is sent, compared or
 * shown. Number and port reading never refuse: odd input becomes 0, a limit or the low bits. The
 * alias helpers work on UTF-8 bytes, so several tables try broken encodings beside valid
 * characters. The set of control characters is checked for every code point against Qt's tables.
 */
#include "Text.h"

#include <gtest/gtest.h>

#include <QChar>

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
    // Leading blanks and one sign are accepted and reading stops at the first other character, so
    // "8001x" gives 8001. In " - 5" a blank follows the sign, so no digits are found and the
    // result is 0. Values beyond 32 bits stay at the nearest limit instead of wrapping.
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
    // 70000 - 65536 = 4464. In the same way 65536 leaves 0, and -1 has all sixteen low bits set,
    // which is 65535.
    EXPECT_EQ(ReadPortText("70000"), 4464);
    EXPECT_EQ(ReadPortText("65536"), 0);
    EXPECT_EQ(ReadPortText("-1"), 65535);
    EXPECT_EQ(ReadPortText("none"), 0);
}

TEST(Text, AliasesCompareFoldingOnlyAsciiLetters) {
    EXPECT_TRUE(AliasesEqualIgnoringCase("Ann", "aNN"));
    EXPECT_FALSE(AliasesEqualIgnoringCase("Ann", "Anne"));
    // '[' and '{' differ by 0x20, just as 'A' and 'a' do, so folding by that bit alone would
    // wrongly make them equal.
    EXPECT_FALSE(AliasesEqualIgnoringCase("[", "{")) << "only letters fold";
    EXPECT_FALSE(AliasesEqualIgnoringCase("\xC3\xA9", "\xC3\x89")) << "é and É stay apart";
    // Plain byte order would put 'B' (66) before 'a' (97); folding has to come first for names to
    // sort as a reader expects.
    EXPECT_LT(CompareIgnoringCase("alice", "Bob"), 0);
    EXPECT_GT(CompareIgnoringCase("bob", "Alice"), 0);
    // When one text is the beginning of the other, the shorter comes first.
    EXPECT_LT(CompareIgnoringCase("bo", "Bob"), 0);
}

TEST(Text, AnAliasIsCutToFifteenBytesWithoutSplittingACharacter) {
    EXPECT_EQ(CutAliasToWire("short"), "short");
    EXPECT_EQ(CutAliasToWire("ABCDEFGHIJKLMNOPQ"), "ABCDEFGHIJKLMNO");
    // Fourteen letters and a two-byte é would need 16 bytes: the é goes.
    EXPECT_EQ(CutAliasToWire("ABCDEFGHIJKLMN\xC3\xA9"), "ABCDEFGHIJKLMN");
    // Five three-byte characters fit exactly.
    const std::string euros = "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";
    // The five characters take 5 * 3 = 15 bytes, so the whole limit is used and only the "x" falls
    // away.
    EXPECT_EQ(CutAliasToWire(euros + "x"), euros);
}

// The alias rules, one table: what may stand in an alias, and how a peer's
// text shows on one line of the server's log.
TEST(Text, AliasRules) {
    struct Case {
        const char* name;
        std::string alias;
        bool refused;
        std::string shown;
    };
    const Case cases[] = {
        {"plain", "Ann Lee", false, "Ann Lee"},
        {"two-byte letter", "J\xC3\xB6rg", false, "J\xC3\xB6rg"},
        {"four-byte letter", "\xF0\x9F\x98\x80", false, "\xF0\x9F\x98\x80"},
        {"comma", "a,b", true, "a,b"},
        {"line feed", "a\nb", true, "a?b"},
        {"carriage return and line feed", "two\r\nlines", true, "two??lines"},
        {"unit separator", "\x1F", true, "?"},
        {"delete", "a\x7F", true, "a?"},
        {"C1 next line", "a\xC2\x85z", true, "a?z"},
        {"soft hyphen", "a\xC2\xADz", true, "a?z"},
        {"zero width space", "a\xE2\x80\x8Bz", true, "a?z"},
        {"line separator", "a\xE2\x80\xA8z", true, "a?z"},
        {"paragraph separator", "a\xE2\x80\xA9z", true, "a?z"},
        {"right-to-left override", "\xE2\x80\xAEzyx", true, "?zyx"},
        {"right-to-left isolate", "\xE2\x81\xA7x", true, "?x"},
        {"byte order mark", "\xEF\xBB\xBFx", true, "?x"},
        {"noncharacter FDD0", "a\xEF\xB7\x90z", true, "a?z"},
        {"noncharacter FDEF", "\xEF\xB7\xAF", true, "?"},
        {"noncharacter FFFE", "\xEF\xBF\xBE", true, "?"},
        {"noncharacter 10FFFF", "\xF4\x8F\xBF\xBF", true, "?"},
        {"tag character", "\xF3\xA0\x80\x81", true, "?"},
        {"lone continuation byte", "a\x80z", true, "a?z"},
        {"character cut short", "ab\xC3", true, "ab?"},
        {"overlong slash", "\xC0\xAF", true, "??"},
        {"overlong line separator", "\xF0\x82\x80\xA8", true, "????"},
        {"surrogate", "\xED\xA0\x80", true, "???"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", true, "????"},
        {"Latin-1 byte", "J\xF6rg", true, "J?rg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AliasHasForbiddenCharacter(c.alias), c.refused) << c.name;
        EXPECT_EQ(ShowControlCharacters(c.alias), c.shown) << c.name;
    }
}

TEST(Text, ControlCharactersAreTheControlFormatSeparatorAndNoncharacterCodePoints) {
    // Qt's character tables serve as the reference. Ours also hold the
    // hieroglyph format controls that a later Unicode version than Qt's may
    // add (U+13439..U+1343F), and nothing else beyond Qt's.
    const auto addedLater = [](char32_t c) { return c >= 0x13439 && c <= 0x1343F; };
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are halves of UTF-16 pairs and not characters of their own, so they are left
        // out of the comparison.
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        const QChar::Category category = QChar::category(c);
        const bool reference = category == QChar::Other_Control ||
                               category == QChar::Other_Format ||
                               category == QChar::Separator_Line ||
                               category == QChar::Separator_Paragraph || QChar::isNonCharacter(c);
        // ASSERT stops at the first difference; otherwise a wrong range could print a failure for
        // each of its code points. If Qt already knows the later additions, both sides of the ||
        // are true and the check still holds.
        ASSERT_EQ(IsControlCharacter(c), reference || addedLater(c))
            << "U+" << std::hex << static_cast<uint32_t>(c);
    }
}

TEST(Text, OnlyStrictUtf8IsValid) {
    struct Case {
        const char* text;
        bool valid;
    };
    // The invalid rows sit close to the borders of valid UTF-8. C0 and C1 could only begin
    // overlong forms, E0 needs a second byte of at least A0, ED one below A0, and F4 one below 90.
    const Case cases[] = {
        {"", true},
        {"Zo\xC3\xAB", true},
        {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC3", false},             // cut short
        {"\xE2\x82", false},         // cut short
        {"\xC0\xAF", false},         // overlong
        {"\xC1\xBF", false},         // overlong
        {"\xE0\x80\xAF", false},     // overlong
        {"\xED\xA0\x80", false},     // a surrogate
        {"\xED\xBF\xBF", false},     // a surrogate
        {"\xF4\x90\x80\x80", false}, // past U+10FFFF
        {"a\xFF", false},
        {"\x80", false},
    };
    for (const Case& c : cases) {
        // Some of these texts can't be printed as they are, so PrintToString writes them with
        // escapes.
        EXPECT_EQ(IsValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
    }
}
