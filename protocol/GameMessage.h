#pragma once

// GameMessage: the only record on the TCP stream, 196 bytes in both directions.
//
//   offset size field       encoding
//   0      4    messageType int32, little-endian
//   4      16   alias       at most 15 bytes, then NUL padding
//   20     160  aliasList   at most 159 bytes, then NUL padding
//   180    4    cell        int32, little-endian
//   184    4    result      int32, little-endian
//   188    4    token       int32, little-endian
//   192    1    yourTurn    uint8
//   193    3    reserved    zero
//
// Every record starts from zero bytes and sets only the fields of its type.

#include "Constants.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace corvane {

using GameMessageBytes = std::array<uint8_t, GAME_MESSAGE_SIZE>;

struct GameMessage {
    int32_t messageType = 0;
    std::string alias;
    std::string aliasList;
    int32_t cell = 0;
    int32_t result = 0;
    int32_t token = 0;
    uint8_t yourTurn = 0;

    bool operator==(const GameMessage&) const = default;
};

namespace GameMessageLayout {
constexpr std::size_t MESSAGE_TYPE = 0;
constexpr std::size_t ALIAS = 4;
constexpr std::size_t ALIAS_SIZE = 16;
constexpr std::size_t ALIAS_LIST = 20;
constexpr std::size_t ALIAS_LIST_SIZE = 160;
constexpr std::size_t CELL = 180;
constexpr std::size_t RESULT = 184;
constexpr std::size_t TOKEN = 188;
constexpr std::size_t YOUR_TURN = 192;
} // namespace GameMessageLayout

// Text longer than its field is cut to the field's room (15 and 159 bytes), so
// the encoded record always holds a NUL after each text.
GameMessageBytes EncodeGameMessage(const GameMessage& message);

// Reads exactly the 196 bytes of one record.
GameMessage DecodeGameMessage(std::span<const uint8_t, GAME_MESSAGE_SIZE> bytes);

} // namespace corvane
