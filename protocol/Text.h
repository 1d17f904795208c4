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

// A comma would split one player into two list entries and a control character
// could forge lines in the server's log, so neither may stand in an alias.
bool AliasHasForbiddenCharacter(std::string_view alias);

// Text from a peer, made safe to show on one line: each control character
// (below 0x20, or 0x7F) becomes "?".
std::string ShowControlCharacters(std::string_view text);

} // namespace corvane
