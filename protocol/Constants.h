#pragma once

// Values both programs must agree on: message types, result codes, ports,
// timers and table limits.

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace corvane {

// GameMessage types. A receiver ignores every value it does not act on.
constexpr int32_t REGISTER_ALIAS = 0;
constexpr int32_t AVAILABLE_PLAYERS = 1;
constexpr int32_t CHOOSE_OPPONENT = 2;
constexpr int32_t CLIENT_MOVE = 3;
constexpr int32_t OPPONENT_MOVE = 4;
constexpr int32_t START_GAME = 5;
constexpr int32_t END_OF_GAME = 6;
constexpr int32_t CLIENT_DISCONNECT = 7;
// The advertisement datagram carries this value in its own first field.
constexpr int32_t SERVER_ADVERTISEMENT = 8;

// END_OF_GAME results, seen from the receiver.
constexpr int32_t RESULT_DRAW = 0;
constexpr int32_t RESULT_WIN = 1;
constexpr int32_t RESULT_LOSE = 2;
constexpr int32_t RESULT_OPPONENT_LEFT = 3;

// A board cell nobody has played.
constexpr int32_t EMPTY_CELL = -1;

constexpr std::size_t GAME_MESSAGE_SIZE = 196;
constexpr std::size_t SERVER_ADVERTISEMENT_SIZE = 44;
constexpr std::size_t MAX_ALIAS_LENGTH = 15;
constexpr std::size_t MAX_ALIAS_LIST_LENGTH = 159;
constexpr std::size_t SERVER_NAME_FIELD_SIZE = 31;
constexpr std::size_t MAX_SERVER_NAME_LENGTH = 30;
constexpr int MAX_CONNECTIONS = 10;
constexpr int MAX_GAMES = 5;
constexpr int BOARD_CELLS = 9;

constexpr uint16_t DEFAULT_SERVER_PORT = 8000;
constexpr uint16_t ADVERTISEMENT_PORT = 8009;

// Window timers: the id each is started with and its period.
constexpr unsigned POLL_TIMER = 1;
constexpr unsigned POLL_TIMER_PERIOD_MS = 100;
constexpr unsigned ADVERTISEMENT_TIMER = 2;
constexpr unsigned ADVERTISEMENT_TIMER_PERIOD_MS = 1000;

// The socket errors that mean a TCP connection is gone. EPIPE is what a send
// gets on Linux once the peer has closed, so it belongs with the other five.
constexpr std::array<int, 6> CONNECTION_LOST_ERRORS = {ENETRESET, ECONNABORTED, ECONNRESET,
                                                       ESHUTDOWN, ETIMEDOUT,    EPIPE};

} // namespace corvane
