#pragma once

// The computer player's session with a server: it finds the server (by its
// advertisement, or at the address it was given), connects, registers its
// alias, waits in the lobby to be chosen, plays, and after every game comes
// back to the lobby. Nothing here reads a clock or waits on its own: the
// caller says what time it is and waits for what NextWait() names, so the
// whole session can be driven step by step.

#include "GameLog.h"
#include "GameMessage.h"
#include "Options.h"
#include "RecordChannel.h"
#include "Socket.h"
#include "Strategy.h"

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace bot {

using game::Board;
using game::EMPTY_BOARD;

using Clock = std::chrono::steady_clock;

struct Environment {
    // Uniformly random numbers: the pauses and the casual moves.
    std::function<uint32_t()> random;
    // The time written on each game's line.
    std::function<std::chrono::system_clock::time_point()> wallClock;
    std::ostream* games = nullptr;       // one line per game
    std::ostream* diagnostics = nullptr; // what the player is doing, for whoever runs it
};

class Bot {
public:
    enum class Phase {
        Discovering,  // listening for an advertisement
        Reconnecting, // waiting to connect again
        Lobby,        // connected, registered or registering, free to be chosen
        Playing,      // in a game
    };

    // A server that does not answer must not hold the player for long.
    static constexpr std::chrono::milliseconds CONNECT_TIMEOUT{2000};
    // After a connection ends, the player comes back after this long.
    static constexpr std::chrono::milliseconds RECONNECT_DELAY{500};
    // A named server that cannot be reached is tried again this often.
    static constexpr std::chrono::milliseconds RETRY_DELAY{1000};

    Bot(Options options, Environment environment);

    // Opens the discovery socket, or connects to the named server. False when
    // the player cannot listen for advertisements.
    bool Start(Clock::time_point now);

    // Handles at most one record from the server, any advertisement waiting,
    // and whatever is due at now. Waits on nothing but a connect.
    void Advance(Clock::time_point now);

    struct Wait {
        std::vector<pollfd> descriptors;
        std::optional<Clock::time_point> deadline; // nothing: no timer is running
    };
    // What the next Advance waits for.
    Wait NextWait() const;

    // Leaves the server for good, with CLIENT_DISCONNECT first.
    void Stop();

    Phase CurrentPhase() const { return m_phase; }
    // The alias last sent to the server.
    const std::string& Alias() const { return m_alias; }
    const Board& CurrentBoard() const { return m_board; }

private:
    void ReadAdvertisements();
    void ConnectToServer();
    void ConnectFailed();
    void EndConnection();
    void Register();
    void ReceiveRecord();
    void Handle(const corvane::GameMessage& message);
    void OnAliasRefused(const corvane::GameMessage& message);
    void OnAvailablePlayers(const corvane::GameMessage& message);
    void OnStartGame(const corvane::GameMessage& message);
    void OnOpponentMove(const corvane::GameMessage& message);
    void OnEndOfGame(const corvane::GameMessage& message);
    void PlayMove();
    void ScheduleMove();
    void FinishGame(GameResult result);
    bool Send(const corvane::GameMessage& message);
    void SendDisconnect();
    void Flush();
    std::ostream& Say();

    Options m_options;
    Environment m_environment;
    Phase m_phase = Phase::Discovering;
    Clock::time_point m_now{};

    platform::Socket m_discovery;
    std::optional<platform::SocketAddress> m_server;
    platform::Socket m_connection;
    platform::RecordChannel m_channel;
    bool m_connected = false;

    int m_attempt = 1;
    std::string m_alias;
    bool m_listed = false;

    Board m_board = EMPTY_BOARD;
    int32_t m_mark = 0;
    std::string m_opponent;
    std::optional<Clock::time_point> m_moveDue;
    std::optional<Clock::time_point> m_reconnectDue;
};

} // namespace bot
