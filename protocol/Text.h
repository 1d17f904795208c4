#pragma once

// Text rules both programs share: how addresses are shown, how a typed port is
// read, and how aliases are compared, cut and checked.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// "%d.%d.%d.%d", first octet first.
std::string FormatIPv4(const std::array<uint8_t, 4>& octets);

// Reads a number the way the C library's atol does: leading blanks, an
// optional sign, then digits up to the first other character. No digits give
// 0; a value outside the 32-bit range gives the nearest end of that range.
int32_t ReadLongLikeAtol(std::string_view text);

// A typed port: the atol value cut to its low 16 bits ("70000" gives 4464,
// "-1" gives 65535).
uint16_t ReadPortText(std::string_view text);

// ASCII letters fold; every other byte compares as it is.
bool AliasesEqualIgnoringCase(std::string_view a, std::string_view b);
int CompareIgnoringCase(std::string_view a, std::string_view b);

// The alias as it travels: at most 15 bytes of UTF-8, never ending inside a
// character.
std::string CutAliasToWire(std::string_view alias);

// A character that can break, reorder or hide text where it is shown: the
// controls (C0, DEL, C1), the format characters with the bidirectional
// controls, the line and paragraph separators, and the noncharacters, at
// which some text engines break lines too.
bool IsControlCharacter(char32_t codePoint);

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view text);

// A comma would split one player into two list entries, a control character
// could forge or reorder lines in the server's log, and bytes that are not
// UTF-8 would show as another alias than the one a player must send back, so
// none of them may stand in an alias.
bool AliasHasForbiddenCharacter(std::string_view alias);

// Text from a peer, made safe to show on one line: each control character,
// and each byte that starts no valid UTF-8 character, becomes "?".
std::string ShowControlCharacters(std::string_view text);

} // namespace corvane
