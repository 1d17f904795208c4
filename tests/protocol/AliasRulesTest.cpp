// What may stand in an alias, and which aliases read as one name.

#include "AliasRules.h"

#include <gtest/gtest.h>

#include <string>

using namespace corvane;

// Each row pairs an alias with the one problem expected for it, so the table also fixes which
// problem wins when two could apply. A no-break space at the end counts as EdgeWhiteSpace, while
// the same character inside the name counts as OtherWhiteSpace. An alias of blanks alone is an
// edge problem too, but the empty alias passes.
TEST(AliasRules, RefuseWhatHidesOrBreaksAnAliasAndLetEveryLegibleNamePass) {
    struct Case {
        const char* name;
        std::string alias;
        AliasProblem problem;
    };
    // Non-ASCII text is spelled as UTF-8 bytes, so the rows don't depend on the encoding of the
    // source. Where "ann" follows an escape, the literal is split in two, because a hex escape
    // takes in every hex digit after it and would swallow the 'a'.
    const Case cases[] = {
        {"plain", "ann", AliasProblem::None},
        {"inner blank", "Ann Lee", AliasProblem::None},
        {"two inner blanks", "Ann  Lee", AliasProblem::None},
        {"accented, composed", "Zo\xC3\xAB", AliasProblem::None},
        {"accented, decomposed", "Zoe\xCC\x88", AliasProblem::None},
        {"Cyrillic", "\xD0\x91\xD0\xBE\xD1\x80\xD0\xB8\xD1\x81", AliasProblem::None},
        {"Devanagari with a vowel sign", "\xE0\xA4\x95\xE0\xA4\xBF\xE0\xA4\xB0",
         AliasProblem::None},
        {"empty: takes the player off the list", "", AliasProblem::None},
        {"Latin-1 byte", "J\xF6rg", AliasProblem::NotUtf8},
        {"comma", "a,b", AliasProblem::Comma},
        {"tab", "a\tb", AliasProblem::ControlCharacter},
        {"right-to-left override", "\xE2\x80\xAEnna", AliasProblem::ControlCharacter},
        {"leading blank", " ann", AliasProblem::EdgeWhiteSpace},
        {"trailing blank", "ann ", AliasProblem::EdgeWhiteSpace},
        {"only blanks", "   ", AliasProblem::EdgeWhiteSpace},
        {"trailing no-break space", "ann\xC2\xA0", AliasProblem::EdgeWhiteSpace},
        {"inner no-break space", "a\xC2\xA0nn", AliasProblem::OtherWhiteSpace},
        {"inner ideographic space", "a\xE3\x80\x80nn", AliasProblem::OtherWhiteSpace},
        {"inner em space", "a\xE2\x80\x83nn", AliasProblem::OtherWhiteSpace},
        {"Hangul filler U+3164", "ann\xE3\x85\xA4", AliasProblem::Invisible},
        {"Hangul choseong filler U+115F",
         "\xE1\x85\x9F"
         "ann",
         AliasProblem::Invisible},
        {"Hangul jungseong filler U+1160", "a\xE1\x85\xA0nn", AliasProblem::Invisible},
        {"half-width Hangul filler U+FFA0", "ann\xEF\xBE\xA0", AliasProblem::Invisible},
        {"blank Braille pattern U+2800", "ann\xE2\xA0\x80", AliasProblem::Invisible},
        {"combining grapheme joiner U+034F", "an\xCD\x8Fn", AliasProblem::Invisible},
        {"leading combining dot below",
         "\xCC\xA3"
         "ann",
         AliasProblem::LeadingCombiningMark},
        {"leading spacing mark",
         "\xE0\xA4\xBF"
         "ann",
         AliasProblem::LeadingCombiningMark},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindAliasProblem(c.alias), c.problem) << c.name;
        // The description must be empty for None and only for None, so a new problem without words
        // of its own fails here once it has a row.
        EXPECT_EQ(std::string(DescribeAliasProblem(c.problem)).empty(),
                  c.problem == AliasProblem::None)
            << c.name << ": every refusal is told in words";
    }
}

// The comparison has to be loose enough to catch look-alikes and still keep real names apart, so
// the table holds pairs on both sides of that line.
TEST(AliasRules, AliasesThatLookTheSameReadAlikeAndDifferentNamesDoNot) {
    struct Case {
        const char* name;
        std::string a;
        std::string b;
        bool alike;
    };
    // The last two rows guard against folding too much. The Cyrillic name differs visibly from
    // "Boris" although some of its letters look Latin. The Devanagari pair differs only in its
    // vowel sign, U+093F against U+0940, so dropping every mark the way the added dot is ignored
    // would make two names one.
    const Case cases[] = {
        {"letter case", "ann", "ANN", true},
        {"Cyrillic a", "ann", "\xD0\xB0nn", true},
        {"full-width letters", "ann", "\xEF\xBD\x81\xEF\xBD\x8E\xEF\xBD\x8E", true},
        {"a dot below added", "ann", "ann\xCC\xA3", true},
        {"an accent added", "Zoe", "Zo\xC3\xAB", true},
        {"rn as m", "tim", "tirn", true},
        {"digit one as l", "bill", "bi11", true},
        {"another name", "ann", "bob", false},
        {"a letter more", "ann", "anna", false},
        {"Latin beside Cyrillic that differs", "Boris", "\xD0\x91\xD0\xBE\xD1\x80\xD0\xB8\xD1\x81",
         false},
        {"Devanagari vowel signs", "\xE0\xA4\x95\xE0\xA4\xBF\xE0\xA4\xB0",
         "\xE0\xA4\x95\xE0\xA5\x80\xE0\xA4\xB0", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AliasesReadAlike(c.a, c.b), c.alike) << c.name;
        // Likeness must not depend on which alias is already on the list, so each pair is tried in
        // both orders.
        EXPECT_EQ(AliasesReadAlike(c.b, c.a), c.alike) << c.name << ", the other way round";
    }
}
