#include "Text.h"

#include "Constants.h"

#include <cstdint>
#include <limits>

namespace corvane {

std::string FormatIPv4(const std::array<uint8_t, 4>& octets) {
    return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." +
           std::to_string(octets[2]) + "." + std::to_string(octets[3]);
}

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
    return static_cast<uint16_t>(static_cast<uint32_t>(ReadLongLikeAtol(text)) & 0xFFFFu);
}

static unsigned char FoldAscii(char c) {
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
    std::size_t cut = MAX_ALIAS_LENGTH;
    // Step back to the first byte of the character that would be split.
    while (cut > 0 && IsUtf8Continuation(alias[cut])) {
        --cut;
    }
    return std::string(alias.substr(0, cut));
}

static bool IsControl(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
}

bool AliasHasForbiddenCharacter(std::string_view alias) {
    for (char c : alias) {
        if (c == ',' || IsControl(c)) {
            return true;
        }
    }
    return false;
}

std::string ShowControlCharacters(std::string_view text) {
    std::string shown(text);
    for (char& c : shown) {
        if (IsControl(c)) {
            c = '?';
        }
    }
    return shown;
}

} // namespace corvane
