// The GameMessage decoder on any 196 bytes, and the text rules applied to
// what it reads: whatever a peer sends, the fields come out within their
// limits, the record encodes back to the same fields, and what the server
// would show of an alias holds no control character.

#include "FuzzCheck.h"

#include "GameMessage.h"
#include "Text.h"
#include "WireFormat.h"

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
    FUZZ_CHECK(message.messageType == wire::GetInt32LE(bytes, GameMessageLayout::MESSAGE_TYPE));
    FUZZ_CHECK(message.cell == wire::GetInt32LE(bytes, GameMessageLayout::CELL));
    FUZZ_CHECK(message.result == wire::GetInt32LE(bytes, GameMessageLayout::RESULT));
    FUZZ_CHECK(message.token == wire::GetInt32LE(bytes, GameMessageLayout::TOKEN));
    FUZZ_CHECK(message.yourTurn == bytes[GameMessageLayout::YOUR_TURN]);
    // The alias is the field's bytes up to the first NUL, never the 16th.
    FUZZ_CHECK(std::equal(message.alias.begin(), message.alias.end(),
                          bytes.begin() + GameMessageLayout::ALIAS,
                          [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; }));
    FUZZ_CHECK(message.alias.size() == MAX_ALIAS_LENGTH ||
               bytes[GameMessageLayout::ALIAS + message.alias.size()] == 0);

    const GameMessageBytes again = EncodeGameMessage(message);
    FUZZ_CHECK(DecodeGameMessage(again) == message);
    // Encoded, every text ends with a NUL inside its field, and the reserved
    // bytes are zero.
    FUZZ_CHECK(again[GameMessageLayout::ALIAS + MAX_ALIAS_LENGTH] == 0);
    FUZZ_CHECK(again[GameMessageLayout::ALIAS_LIST + MAX_ALIAS_LIST_LENGTH] == 0);
    FUZZ_CHECK(again[193] == 0 && again[194] == 0 && again[195] == 0);

    const std::string shown = ShowControlCharacters(message.alias);
    FUZZ_CHECK(shown.size() == message.alias.size());
    FUZZ_CHECK(!AliasHasForbiddenCharacter(shown) || shown.find(',') != std::string::npos);
    const std::string cut = CutAliasToWire(message.aliasList);
    FUZZ_CHECK(cut.size() <= MAX_ALIAS_LENGTH);
    FUZZ_CHECK(message.aliasList.compare(0, cut.size(), cut) == 0);
    FUZZ_CHECK(AliasesEqualIgnoringCase(message.alias, message.alias));
    FUZZ_CHECK(CompareIgnoringCase(message.alias, message.aliasList) ==
               -CompareIgnoringCase(message.aliasList, message.alias));
    return 0;
}
