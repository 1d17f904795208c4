#pragma once

// A game against the computer with no network at all: the game's server and
// the computer player run in this process, on a network in memory of their
// own, and the client joins that server on the same network. Nothing listens
// on a real port and nothing is broadcast. Nothing here reads a clock or
// waits: whoever drives it (the window's timers) says what time it is.

#include "ServerEndpoint.h"
#include "Strategy.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Network;
class MemoryNetwork;
} // namespace platform

namespace bot {
class Bot;
}

namespace client {

// The level named on the command line: "easy", "casual" or "perfect".
std::optional<game::Level> ParseLevel(std::string_view name);
std::string_view LevelName(game::Level level);

class ComputerGame {
public:
    using Clock = std::chrono::steady_clock;

    // seed draws the first mover of each game and the computer's chances.
    ComputerGame(game::Level level, uint32_t seed);
    ~ComputerGame();
    ComputerGame(const ComputerGame&) = delete;
    ComputerGame& operator=(const ComputerGame&) = delete;

    // Enables the server and sends the computer player to it. False when the
    // server could not start, which a network in memory does not refuse.
    bool Start(Clock::time_point now);
    // Does the server's and the player's work that is due at now.
    void Advance(Clock::time_point now);

    // Where the client joins the game, and whom it plays.
    platform::Network& Network();
    ServerEndpoint Server() const;
    const std::string& ComputerAlias() const;
    game::Level Level() const { return m_level; }
    // Players connected to the server now, the computer among them.
    int ConnectionCount() const;

private:
    class Host;

    game::Level m_level;
    // The network outlives the two programs on it.
    std::unique_ptr<platform::MemoryNetwork> m_network;
    std::unique_ptr<Host> m_server;
    std::unique_ptr<bot::Bot> m_player;
};

} // namespace client
