/*
 * Turns a GameMessage into its fixed wire record and back, field by field at the same offsets, so
 * the two functions must change together.
 */
#include "GameMessage.h"

#include "WireFormat.h"

namespace corvane {

namespace L = GameMessageLayout;

GameMessageBytes EncodeGameMessage(const GameMessage& message) {
    // The zero start supplies the NUL padding and reserved bytes, since PutText writes no
    // terminator.
    GameMessageBytes bytes{};
    wire::PutInt32LE(bytes, L::MESSAGE_TYPE, message.messageType);
    wire::PutText(bytes, L::ALIAS, message.alias, MAX_ALIAS_LENGTH);
    wire::PutText(bytes, L::ALIAS_LIST, message.aliasList, MAX_ALIAS_LIST_LENGTH);
    wire::PutInt32LE(bytes, L::CELL, message.cell);
    wire::PutInt32LE(bytes, L::RESULT, message.result);
    wire::PutInt32LE(bytes, L::TOKEN, message.token);
    bytes[L::YOUR_TURN] = message.yourTurn;
    return bytes;
}

GameMessage DecodeGameMessage(std::span<const uint8_t, GAME_MESSAGE_SIZE> bytes) {
    GameMessage message;
    message.messageType = wire::GetInt32LE(bytes, L::MESSAGE_TYPE);
    // The length limit ends the text even when a peer sent no NUL, so it cannot run into
    // aliasList.
    message.alias = wire::GetText(bytes, L::ALIAS, MAX_ALIAS_LENGTH);
    message.aliasList = wire::GetText(bytes, L::ALIAS_LIST, MAX_ALIAS_LIST_LENGTH);
    message.cell = wire::GetInt32LE(bytes, L::CELL);
    message.result = wire::GetInt32LE(bytes, L::RESULT);
    message.token = wire::GetInt32LE(bytes, L::TOKEN);
    message.yourTurn = bytes[L::YOUR_TURN];
    return message;
}

} // namespace corvane
