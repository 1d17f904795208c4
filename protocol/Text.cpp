/*
 * Holds the text rules for numbers, aliases and displayed lines. The number readers clamp or cut
 * instead of failing. The UTF-8 functions share one loop: DecodeUtf8At reads the character at an
 * offset, the caller judges it, then advances by its length. That length is at least 1 even for
 * bad bytes, so each loop ends. Nothing here keeps state between calls.
 */
#include "Text.h"

#include "Constants.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>

namespace corvane {

std::string FormatIPv4(const std::array<uint8_t, 4>& octets) {
    return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." +
           std::to_string(octets[2]) + "." + std::to_string(octets[3]);
}

// A fixed ASCII set, so the result does not depend on the C locale as isspace does.
static bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int32_t ReadLongLikeAtol(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate with a ceiling just past the 32-bit range, so long digit runs
    // cannot overflow and still clamp.
    constexpr int64_t ceiling = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    // The ceiling is 2147483648, one past the largest int32_t, because its negative is exactly the
    // smallest one. "-2147483649" stops at the ceiling and gives -2147483648; the same digits
    // without a sign give 2147483647.
    int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > ceiling) {
            magnitude = ceiling;
        }
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

uint16_t ReadPortText(std::string_view text) {
    // Clamping comes before the cut, so "9999999999" becomes 2147483647 and then 65535. Going
    // through uint32_t makes the low bits of a negative number well defined.
    return static_cast<uint16_t>(static_cast<uint32_t>(ReadLongLikeAtol(text)) & 0xFFFFu);
}

static unsigned char FoldAscii(char c) {
    // Unsigned, so bytes from 0x80 up sort after ASCII whether or not char is signed.
    const auto b = static_cast<unsigned char>(c);
    return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b - 'A' + 'a') : b;
}

int CompareIgnoringCase(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = FoldAscii(a[i]);
        const unsigned char y = FoldAscii(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    if (a.size() == b.size()) {
        return 0;
    }
    // All shared bytes matched, so the shorter text sorts first: "Ann" comes before "anna".
    return a.size() < b.size() ? -1 : 1;
}

bool AliasesEqualIgnoringCase(std::string_view a, std::string_view b) {
    return CompareIgnoringCase(a, b) == 0;
}

static bool IsUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::string CutAliasToWire(std::string_view alias) {
    if (alias.size() <= MAX_ALIAS_LENGTH) {
        return std::string(alias);
    }
    // The text is longer than 15 bytes here, so alias[cut] exists. With 14 ASCII letters and then
    // a two-byte character, alias[15] is a continuation byte and the cut falls back to 14.
    std::size_t cut = MAX_ALIAS_LENGTH;
    // Step back to the first byte of the character that would be split.
    while (cut > 0 && IsUtf8Continuation(alias[cut])) {
        --cut;
    }
    return std::string(alias.substr(0, cut));
}

namespace {

struct Utf8Character {
    char32_t codePoint; // meaningful only when valid
    std::size_t length; // bytes taken; 1 for a byte that starts no valid character
    bool valid;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
Utf8Character DecodeUtf8At(std::string_view text, std::size_t at) {
    // The caller must pass an offset below text.size(), since this byte is read unchecked.
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t length = 0;
    char32_t codePoint = 0;
    // The least value that needs this many bytes; anything below it is an overlong form. C0 AF
    // decodes to 0x2F, under 0x80, and is refused.
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        codePoint = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        codePoint = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        codePoint = lead & 0x07;
        smallest = 0x10000;
    } else {
        return {0, 1, false};
    }
    if (at + length > text.size()) {
        // A failure takes a single byte, so decoding resumes at the next one and a valid character
        // after a broken sequence is still found.
        return {0, 1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            return {0, 1, false};
        }
        // Each continuation byte adds six bits: E2 80 A8 goes from 0x2 to 0x80 to 0x2028.
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    if (codePoint < smallest || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return {0, 1, false};
    }
    return {codePoint, length, true};
}

struct Range {
    char32_t first;
    char32_t last;
};

// The format characters (Unicode category Cf), the bidirectional controls
// among them.
constexpr Range FORMAT_CHARACTERS[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

constexpr bool IsInOrder(const Range* ranges, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // Equal end and start points count as overlap, because the search needs each character to
        // have at most one candidate range.
        if (ranges[i].first > ranges[i].last || (i > 0 && ranges[i - 1].last >= ranges[i].first)) {
            return false;
        }
    }
    return true;
}
static_assert(IsInOrder(FORMAT_CHARACTERS, std::size(FORMAT_CHARACTERS)),
              "the format characters must be disjoint ranges in ascending order");

bool IsFormatCharacter(char32_t c) {
    // Every Events line and alias goes through here character by character,
    // so the ranges are searched, not walked, and plain text below the first
    // of them is not searched at all.
    if (c < FORMAT_CHARACTERS[0].first) {
        return false;
    }
    // Finds the first range starting after c, so only the one before it can hold c. For 0x200D
    // that is 0x200B to 0x200F, a match; 0x2010 gets the same range but lies past its end.
    const auto after = std::upper_bound(std::begin(FORMAT_CHARACTERS), std::end(FORMAT_CHARACTERS),
                                        c, [](char32_t x, const Range& r) { return x < r.first; });
    return after != std::begin(FORMAT_CHARACTERS) && c <= std::prev(after)->last;
}

bool IsNoncharacter(char32_t c) {
    // The mask ignores the plane, so the last two code points of each plane match, such as 0x1FFFE
    // and 0x1FFFF.
    return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

} // namespace

bool IsControlCharacter(char32_t c) {
    const bool c0OrC1 = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    // These two have Unicode categories of their own, not Cf, so the format table does not cover
    // them.
    const bool lineOrParagraphSeparator = c == 0x2028 || c == 0x2029;
    return c0OrC1 || lineOrParagraphSeparator || IsFormatCharacter(c) || IsNoncharacter(c);
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Character character = DecodeUtf8At(text, at);
        if (!character.valid) {
            return false;
        }
        at += character.length;
    }
    // Empty text arrives here without a step and counts as valid.
    return true;
}

bool AliasHasForbiddenCharacter(std::string_view alias) {
    for (std::size_t at = 0; at < alias.size();) {
        const Utf8Character character = DecodeUtf8At(alias, at);
        // Validity is tested first because codePoint means nothing for a bad byte.
        if (!character.valid || character.codePoint == ',' ||
            IsControlCharacter(character.codePoint)) {
            return true;
        }
        at += character.length;
    }
    return false;
}

std::string ShowControlCharacters(std::string_view text) {
    std::string shown;
    // A replacement is never longer than what it replaces, so this room suffices.
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // Most of every line is printable ASCII, which stands for itself.
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += text[at++];
            continue;
        }
        const Utf8Character character = DecodeUtf8At(text, at);
        if (!character.valid || IsControlCharacter(character.codePoint)) {
            // One mark for each decoding step: U+202E takes three bytes but gives one "?", while a
            // cut-off E2 80 gives two.
            shown += '?';
        } else {
            shown.append(text.substr(at, character.length));
        }
        at += character.length;
    }
    return shown;
}

} // namespace corvane
