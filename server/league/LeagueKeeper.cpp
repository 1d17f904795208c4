/*
 * Keeps the league in step with the core by watching its games. The players' names are noted per
 * game slot when a game starts; the verdict turns them into one record, which goes to the store,
 * to the Events and into the lists of recent results and standings held in memory. Lobby changes,
 * moves, starts and verdicts all end in the same change callback, if one is set. Opening a league
 * file replaces the store and rebuilds both lists from it.
 */
#include "LeagueKeeper.h"

#include <cstdlib>

namespace league {

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// systemd may list several directories, separated by colons; the first is
// the unit's own.
std::string FirstOf(const std::string& list) {
    // Without a colon, find gives npos and substr returns the whole string; "/a:/b" gives "/a",
    // and an empty list stays empty.
    return list.substr(0, list.find(':'));
}

} // namespace

std::string DefaultLeagueFile(bool headless) {
    const std::string state = FirstOf(Environment("STATE_DIRECTORY"));
    if (headless && !state.empty()) {
        return state + "/league.sqlite3";
    }
    std::string data = Environment("XDG_DATA_HOME");
    if (data.empty() || data.front() != '/') {
        // A relative XDG_DATA_HOME is invalid, and is ignored.
        data = Environment("HOME") + "/.local/share";
    }
    return data + "/corvane/league.sqlite3";
}

std::string ResultLine(const GameRecord& game) {
    std::string line =
        "Game '" + game.requester + "-" + game.opponent + "' " + OutcomeName(game.outcome);
    // The name is the winner's for a won game but the leaver's for an abandoned one.
    if (game.outcome != Outcome::Drawn) {
        line += " by " + game.by;
    }
    return line;
}

CLeagueKeeper::CLeagueKeeper(server::CServerCore& core, Clock clock)
    : m_core(core), m_clock(std::move(clock)), m_store(LeagueStore::InMemory()) {
    // Attached once the members are built, so a verdict that comes before Open already has the
    // in-memory store to go to.
    m_core.SetObserver(this);
}

CLeagueKeeper::~CLeagueKeeper() {
    // The core holds a plain pointer to this object, so it must still exist here to let go of it.
    m_core.SetObserver(nullptr);
}

void CLeagueKeeper::Open(const std::string& path) {
    LeagueStore::Opened opened = LeagueStore::Open(path, m_clock());
    m_store = std::move(opened.store);
    for (const std::string& note : opened.notes) {
        m_core.WriteEventList(note);
    }
    if (!m_store->Path().empty()) {
        m_core.WriteEventList("League file " + m_store->Path() + ": " +
                              std::to_string(m_store->GameCount()) + " games");
    }
    Reload();
    Changed();
}

void CLeagueKeeper::Reload() {
    const std::vector<GameRecord> recent = m_store->RecentGames(RECENT_RESULTS);
    m_recent.assign(recent.begin(), recent.end());
    m_standings = m_store->Standings(LEAGUE_ROWS);
}

void CLeagueKeeper::Changed() {
    if (m_onChange) {
        m_onChange();
    }
}

void CLeagueKeeper::OnLobbyChanged() {
    Changed();
}

GamePlayers CLeagueKeeper::PlayersNow(int game) const {
    const server::GameSlot& slot = m_core.Games()[game];
    GamePlayers players;
    players.requester = m_core.Players().Alias(slot.connectionA);
    players.opponent = m_core.Players().Alias(slot.connectionB);
    // Token 1 is the cross.
    const bool requesterIsX = m_core.TokenOf(game, slot.connectionA) == 1;
    players.x = requesterIsX ? players.requester : players.opponent;
    players.o = requesterIsX ? players.opponent : players.requester;
    return players;
}

void CLeagueKeeper::OnGameStarted(int game) {
    // Names are taken now so that the verdict's record does not depend on what the registry holds
    // by then.
    m_players[game] = PlayersNow(game);
    Changed();
}

void CLeagueKeeper::OnMove(int, int) {
    Changed();
}

GameRecord CLeagueKeeper::RecordOf(int game, server::GameOutcome outcome, int connection) const {
    const server::GameSlot& slot = m_core.Games()[game];
    // A game is between two registered players, so only a game that started
    // before this keeper was attached has no names yet.
    const GamePlayers players =
        m_players[game].requester.empty() ? PlayersNow(game) : m_players[game];
    GameRecord record;
    record.requester = players.requester;
    record.opponent = players.opponent;
    record.x = players.x;
    record.o = players.o;
    record.endedAt = m_clock();
    switch (outcome) {
    case server::GameOutcome::Won:
        record.outcome = Outcome::Won;
        break;
    case server::GameOutcome::Drawn:
        record.outcome = Outcome::Drawn;
        break;
    case server::GameOutcome::Abandoned:
        record.outcome = Outcome::Abandoned;
        break;
    }
    if (record.outcome != Outcome::Drawn) {
        // With connectionA 3 and connectionB 5, connection 3 gives the requester and any other the
        // opponent.
        record.by = connection == slot.connectionA ? players.requester : players.opponent;
    }
    return record;
}

void CLeagueKeeper::OnGameJudged(int game, server::GameOutcome outcome, int connection) {
    const GameRecord record = RecordOf(game, outcome, connection);
    // Stored before the standings are read again below, so they can count this game. A failure
    // comes back as text; the game still joins the recent results.
    const std::string failed = m_store->Record(record);
    m_core.WriteEventList(ResultLine(record));
    if (!failed.empty()) {
        m_core.WriteEventList("League: the game was not recorded (" + failed + ")");
    }
    m_recent.push_front(record);
    if (m_recent.size() > RECENT_RESULTS) {
        m_recent.pop_back();
    }
    m_standings = m_store->Standings(LEAGUE_ROWS);
    // An empty requester is what RecordOf takes as "no names noted", so old names must not stay in
    // the slot.
    m_players[game] = {};
    Changed();
}

} // namespace league
