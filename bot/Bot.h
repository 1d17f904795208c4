#pragma once

// The computer player: the client's own session (CClientCore) with a player
// of its own in place of the window. It finds the server as the client does
// (by its advertisement, or at the address it was given), registers its
// alias, waits in the lobby to be chosen, plays with the game's strategy, and
// after every game comes back to the same server, as "Play Again" does.
//
// Nothing here reads a clock or waits on its own: the caller says what time
// it is and waits until what NextWait() names, so the whole session can be
// driven step by step.

#include "ClientCore.h"
#include "GameLog.h"
#include "Options.h"
#include "Strategy.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace platform {
class Network;
}

namespace bot {

using Clock = std::chrono::steady_clock;

struct Environment {
    // Uniformly random numbers: the pauses and the moves left to chance.
    std::function<uint32_t()> random;
    // The time written on each game's line.
    std::function<std::chrono::system_clock::time_point()> wallClock;
    std::ostream* games = nullptr;       // one line per game
    std::ostream* diagnostics = nullptr; // what the player is doing, for whoever runs it
};

class Bot : private client::CClientCore {
public:
    enum class Phase {
        Discovering,  // listening for an advertisement
        Reconnecting, // connecting, or waiting to connect, to a server it knows
        Lobby,        // connected, registered or registering, free to be chosen
        Playing,      // in a game
    };

    // A server that answers a registration neither with the player list nor
    // with a refusal in this time is left and passed over.
    static constexpr std::chrono::seconds REGISTRATION_TIMEOUT{5};
    // Aliases tried one after the other before the player waits: a server
    // holds at most ten players, so ten names find a free one unless the
    // server refuses them for another reason.
    static constexpr int ALIASES_PER_ROUND = corvane::MAX_CONNECTIONS;
    // The wait after a round of refusals: doubled after each round, up to the
    // longest, and back to the first once an alias is taken.
    static constexpr std::chrono::seconds FIRST_REFUSAL_WAIT{1};
    static constexpr std::chrono::seconds LONGEST_REFUSAL_WAIT{60};

    Bot(Options options, Environment environment, platform::Network& network);
    ~Bot() override;

    // Opens the discovery socket, or connects to the named server. False when
    // the player cannot listen for advertisements.
    bool Start(Clock::time_point now);

    // Does whatever is due at now: a poll of the connection, a look for an
    // advertisement, a move, another registration.
    void Advance(Clock::time_point now);

    struct Wait {
        std::optional<Clock::time_point> deadline; // nothing: nothing is due, ever
    };
    // When the next Advance has work.
    Wait NextWait() const;

    // Leaves the server for good, with CLIENT_DISCONNECT first.
    void Stop();

    Phase CurrentPhase() const;
    // The alias last sent to the server.
    const std::string& Alias() const { return m_alias; }
    const game::Board& CurrentBoard() const { return CClientCore::CurrentBoard(); }

private:
    // The core's hooks: the player reads what the window would show.
    void ShowText(client::Field field, std::string_view text) override;
    void EnableItem(client::Item item, bool enable) override;
    void FocusOn(client::Item item) override;
    void ShowPlayers(const std::vector<std::string>& players) override;
    std::optional<std::string> HighlightedPlayer() const override;
    std::string AliasText() const override;
    void ShowBoard() override;
    void AlertPlayersMove() override;
    client::BoxAnswer ShowMessageBox(const client::BoxRequest& box) override;
    void StartPollTimer() override;
    void StopPollTimer() override;
    void StartAdvertisementTimer() override;
    void CloseWindow() override;
    void OnServerHeard(const corvane::ServerAdvertisement& advertisement) override;
    void OnConnected(const client::ServerEndpoint& server) override;
    void OnConnectFailed(const client::ServerEndpoint& server, int error) override;
    void OnListed(const std::string& alias) override;
    void OnRegistrationUnanswered(const client::ServerEndpoint& server) override;
    void OnGameStarted() override;

    void RunDueWork();
    void RegisterCandidate();
    void AfterRefusal();
    void ScheduleMove();
    void PlayMove();
    void FinishGame(GameResult result);
    void SayWhereItLooks(Phase before);
    std::ostream& Say();

    Options m_options;
    Environment m_environment;
    Clock::time_point m_now{};
    bool m_started = false;
    bool m_stopped = false;

    // The window timers, as due times.
    std::optional<Clock::time_point> m_pollDue;
    std::optional<Clock::time_point> m_advertisementDue;
    std::optional<Clock::time_point> m_moveDue;
    std::optional<Clock::time_point> m_registerDue;

    int m_attempt = 1;
    std::string m_alias;
    bool m_refused = false;
    std::chrono::seconds m_refusalWait = FIRST_REFUSAL_WAIT;
    std::string m_opponent;
    bool m_inGame = false;
};

} // namespace bot
