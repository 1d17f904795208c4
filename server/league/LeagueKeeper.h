#pragma once

// Keeps the league of a running server: it watches the core, records each
// game the moment the server judges it, before either player is told, and
// writes a line for each result to the server's Events. It also holds what
// the page shows of past games: the newest results and the league table.
// No Qt.

#include "LeagueStore.h"
#include "ServerCore.h"
#include "ServerObserver.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace league {

// How many results the page shows, and how many lines of the league table.
inline constexpr std::size_t RECENT_RESULTS = 20;
inline constexpr std::size_t LEAGUE_ROWS = 100;

// The players of a running game, as they were named when it started: the
// game is recorded under these names, whatever either registers meanwhile.
struct GamePlayers {
    std::string requester;
    std::string opponent;
    std::string x;
    std::string o;
};

// Where the league is kept unless told otherwise: under the user's data
// directory for the window ($XDG_DATA_HOME, or ~/.local/share, then
// corvane/), and in the service's state directory ($STATE_DIRECTORY, which
// the unit's StateDirectory= sets) for the server without a window, which
// falls back to the window's place when run by hand.
std::string DefaultLeagueFile(bool headless);

class CLeagueKeeper : public server::ServerObserver {
public:
    // Seconds since 1970, UTC: when a game ended, and the name of a file
    // moved aside.
    using Clock = std::function<int64_t()>;

    // Attaches itself to the core, with a league in memory until Open.
    CLeagueKeeper(server::CServerCore& core, Clock clock);
    ~CLeagueKeeper() override;
    CLeagueKeeper(const CLeagueKeeper&) = delete;
    CLeagueKeeper& operator=(const CLeagueKeeper&) = delete;

    // Opens the league kept in the file, and writes to the Events where it
    // is and what had to be done to open it.
    void Open(const std::string& path);

    // Called after every change a spectator could see; the core's tables
    // hold the change already.
    void SetChangeListener(std::function<void()> listener) { m_onChange = std::move(listener); }

    // The newest first.
    const std::deque<GameRecord>& RecentResults() const { return m_recent; }
    const std::vector<Standing>& Standings() const { return m_standings; }
    // The players of running game `game`.
    const GamePlayers& PlayersOf(int game) const { return m_players[game]; }
    const LeagueStore& Store() const { return *m_store; }

    void OnLobbyChanged() override;
    void OnGameStarted(int game) override;
    void OnMove(int game, int cell) override;
    void OnGameJudged(int game, server::GameOutcome outcome, int connection) override;

private:
    void Reload();
    void Changed();
    GamePlayers PlayersNow(int game) const;
    GameRecord RecordOf(int game, server::GameOutcome outcome, int connection) const;

    server::CServerCore& m_core;
    Clock m_clock;
    std::unique_ptr<LeagueStore> m_store;
    std::array<GamePlayers, corvane::MAX_GAMES> m_players;
    std::deque<GameRecord> m_recent;
    std::vector<Standing> m_standings;
    std::function<void()> m_onChange;
};

// "Game 'ann-bob' won by ann", "... drawn", "... abandoned by bob".
std::string ResultLine(const GameRecord& game);

} // namespace league
