#include "AliasRules.h"

#include "Text.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

namespace corvane {

namespace {

// The blank Braille pattern draws nothing, like the Hangul fillers, but
// Unicode does not count it among the default-ignorable code points.
constexpr UChar32 BRAILLE_PATTERN_BLANK = 0x2800;

std::vector<UChar32> CodePointsOf(std::string_view utf8) {
    std::vector<UChar32> codePoints;
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    for (int32_t at = 0; at < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        codePoints.push_back(c);
    }
    return codePoints;
}

bool IsWhiteSpace(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

bool IsInvisible(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || c == BRAILLE_PATTERN_BLANK;
}

bool IsCombiningMark(UChar32 c) {
    return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0;
}

// A dot or an accent drawn over or under the letter before it; spacing
// marks, such as most vowel signs of Indic scripts, take room of their own.
bool IsNonspacingMark(UChar32 c) {
    return u_charType(c) == U_NON_SPACING_MARK;
}

const USpoofChecker* SpoofChecker() {
    // Made once and only read afterwards, which ICU allows from any thread.
    static const USpoofChecker* const checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker* opened = uspoof_open(&status);
        return U_SUCCESS(status) ? opened : nullptr;
    }();
    return checker;
}

} // namespace

AliasProblem FindAliasProblem(std::string_view alias) {
    if (!IsValidUtf8(alias)) {
        return AliasProblem::NotUtf8;
    }
    if (alias.find(',') != std::string_view::npos) {
        return AliasProblem::Comma;
    }
    if (AliasHasForbiddenCharacter(alias)) {
        return AliasProblem::ControlCharacter;
    }
    const std::vector<UChar32> codePoints = CodePointsOf(alias);
    if (codePoints.empty()) {
        return AliasProblem::None;
    }
    if (IsWhiteSpace(codePoints.front()) || IsWhiteSpace(codePoints.back())) {
        return AliasProblem::EdgeWhiteSpace;
    }
    for (const UChar32 c : codePoints) {
        if (IsWhiteSpace(c) && c != U' ') {
            return AliasProblem::OtherWhiteSpace;
        }
        if (IsInvisible(c)) {
            return AliasProblem::Invisible;
        }
    }
    if (IsCombiningMark(codePoints.front())) {
        return AliasProblem::LeadingCombiningMark;
    }
    return AliasProblem::None;
}

const char* DescribeAliasProblem(AliasProblem problem) {
    switch (problem) {
    case AliasProblem::None:
        return "";
    case AliasProblem::NotUtf8:
    case AliasProblem::Comma:
    case AliasProblem::ControlCharacter:
        return "Alias name cannot contain a comma or a control character";
    case AliasProblem::EdgeWhiteSpace:
        return "Alias name cannot begin or end with a blank";
    case AliasProblem::OtherWhiteSpace:
        return "Alias name cannot contain white space other than a plain blank";
    case AliasProblem::Invisible:
        return "Alias name cannot contain an invisible character";
    case AliasProblem::LeadingCombiningMark:
        return "Alias name cannot begin with a combining mark";
    }
    return "";
}

std::string AliasReading(std::string_view alias) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
    const USpoofChecker* checker = SpoofChecker();
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(alias.data(), static_cast<int32_t>(alias.size())));
    if (U_FAILURE(status) || checker == nullptr) {
        // Without ICU's data no two aliases can be told to read alike; the
        // case fold at least keeps "Ann" and "ann" one name.
        std::string folded(alias);
        for (char& c : folded) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return folded;
    }
    const icu::UnicodeString folded = fold->normalize(text, status);
    icu::UnicodeString skeleton;
    uspoof_getSkeletonUnicodeString(checker, 0, folded, skeleton, &status);
    // The skeleton is decomposed, so every mark stands alone after the
    // letter it sits on: a mark added to a letter must not make a new name.
    icu::UnicodeString reading;
    for (int32_t at = 0; at < skeleton.length();) {
        const UChar32 c = skeleton.char32At(at);
        at += U16_LENGTH(c);
        if (!IsNonspacingMark(c)) {
            reading.append(c);
        }
    }
    std::string utf8;
    reading.toUTF8String(utf8);
    return utf8;
}

bool AliasesReadAlike(std::string_view a, std::string_view b) {
    return AliasReading(a) == AliasReading(b);
}

} // namespace corvane
