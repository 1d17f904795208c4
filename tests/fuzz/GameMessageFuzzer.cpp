// The GameMessage decoder on any 196 bytes, and the text rules applied to
// what it reads: whatever a peer sends, the texts come out within their
// limits and without a NUL, the record encodes back to the same fields, and
// what the server would show of an alias holds no control character.

#include "FuzzCheck.h"

#include "GameMessage.h"
#include "Text.h"

#include <algorithm>
#include <cstdint>

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    GameMessageBytes bytes{};
    std::copy_n(data, std::min(size, bytes.size()), bytes.begin());
    const GameMessage message = DecodeGameMessage(bytes);

    FUZZ_CHECK(message.alias.size() <= MAX_ALIAS_LENGTH);
    FUZZ_CHECK(message.aliasList.size() <= MAX_ALIAS_LIST_LENGTH);
    FUZZ_CHECK(message.alias.find('\0') == std::string::npos);
    FUZZ_CHECK(message.aliasList.find('\0') == std::string::npos);

    const GameMessageBytes again = EncodeGameMessage(message);
    FUZZ_CHECK(DecodeGameMessage(again) == message);
    // Encoded, every text ends with a NUL inside its field, and the reserved
    // bytes are zero.
    FUZZ_CHECK(again[GameMessageLayout::ALIAS + MAX_ALIAS_LENGTH] == 0);
    FUZZ_CHECK(again[GameMessageLayout::ALIAS_LIST + MAX_ALIAS_LIST_LENGTH] == 0);
    FUZZ_CHECK(again[193] == 0 && again[194] == 0 && again[195] == 0);

    // Every character is shown as it is or as one '?', so nothing grows;
    // a character of several bytes that is not allowed shrinks to one.
    const std::string shown = ShowControlCharacters(message.alias);
    FUZZ_CHECK(shown.size() <= message.alias.size());
    FUZZ_CHECK(!AliasHasForbiddenCharacter(shown) || shown.find(',') != std::string::npos);
    const std::string cut = CutAliasToWire(message.aliasList);
    FUZZ_CHECK(cut.size() <= MAX_ALIAS_LENGTH);
    FUZZ_CHECK(message.aliasList.compare(0, cut.size(), cut) == 0);
    FUZZ_CHECK(AliasesEqualIgnoringCase(message.alias, message.alias));
    FUZZ_CHECK(CompareIgnoringCase(message.alias, message.aliasList) ==
               -CompareIgnoringCase(message.aliasList, message.alias));
    return 0;
}
