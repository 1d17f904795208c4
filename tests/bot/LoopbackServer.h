#pragma once

// A server of the test's own on real loopback TCP, for the tests that run
// corvane-bot as a program: it takes the player's connection and plays its
// side of the conversation record by record. Every wait is bounded.

#include "GameMessage.h"
#include "LocalAddress.h"
#include "Socket.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

namespace bot::test {

using namespace std::chrono_literals;

inline constexpr platform::Ipv4 LOOPBACK{127, 0, 0, 1};

class LoopbackServer {
public:
    // Listens on an ephemeral port of loopback.
    LoopbackServer();

    uint16_t Port() const { return m_port; }

    // Takes the player's pending connection.
    bool Accept(std::chrono::milliseconds timeout = 5s);
    void Send(const corvane::GameMessage& message);
    // One whole record from the player; the bytes of a record that has not
    // wholly arrived in time are kept for the next call.
    std::optional<corvane::GameMessageBytes> Receive(std::chrono::milliseconds timeout = 5s);
    // The player closed its end, and nothing came before the close.
    bool SeesEndOfStream(std::chrono::milliseconds timeout = 5s);

private:
    ssize_t ReceiveSome(std::span<uint8_t> into, std::chrono::milliseconds timeout);

    uint16_t m_port = 0;
    platform::Socket m_listener;
    platform::Socket m_connection;
    corvane::GameMessageBytes m_partial{};
    std::size_t m_partialFilled = 0;
};

} // namespace bot::test
