#pragma once

// The league on disk: every finished game, and each alias's standing, in one
// SQLite file. Recording a game is one transaction, so a server killed at
// any moment keeps each game whole or not at all, and every game whose
// players were told the result. No Qt.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace league {

enum class Outcome { Won, Drawn, Abandoned };

// "won", "drawn" or "abandoned": the outcome as the file and the Events lines name it.
const char* OutcomeName(Outcome outcome);

// One finished game, as recorded and as shown.
struct GameRecord {
    std::string requester; // whose choice started the game
    std::string opponent;  // the player chosen
    std::string x;         // the alias that played the cross
    std::string o;         // the alias that played the nought
    Outcome outcome = Outcome::Drawn;
    std::string by;      // the winner, or the player who left; empty for a draw
    int64_t endedAt = 0; // seconds since 1970, UTC
    bool operator==(const GameRecord&) const = default;
};

// One alias's line of the league table. An abandoned game counts as played
// for both players, as left for the one who left, and as won for the one
// who stayed, so played = won + drawn + lost + left for everybody.
struct Standing {
    std::string alias; // as its player last spelt it
    int played = 0;
    int won = 0;
    int drawn = 0;
    int lost = 0;
    int left = 0;
    bool operator==(const Standing&) const = default;
};

class LeagueStore {
public:
    struct Opened {
        std::unique_ptr<LeagueStore> store; // never null
        // What happened on the way that its reader should know: a file moved
        // aside, a league kept in memory only.
        std::vector<std::string> notes;
    };

    // Opens the league at path, creating it and its directory when missing.
    // A file that cannot be opened, is no SQLite database, is damaged, or
    // holds something other than a league is renamed aside to
    // "PATH.broken-TIME" (TIME from `now`, in UTC), and a new league starts
    // in its place. Where none can be made, the league lives in memory.
    static Opened Open(const std::string& path, int64_t now);
    // A league in memory, kept nowhere.
    static std::unique_ptr<LeagueStore> InMemory();

    ~LeagueStore();
    LeagueStore(const LeagueStore&) = delete;
    LeagueStore& operator=(const LeagueStore&) = delete;

    // Where the league is kept; empty in memory.
    const std::string& Path() const { return m_path; }

    // Records the game and both players' standings in one transaction, and
    // returns once it is committed to the file. Empty on success, otherwise
    // why nothing was recorded.
    std::string Record(const GameRecord& game);

    // Every alias's standing, best first: most games won, then most drawn,
    // then fewest lost or left, then by alias.
    std::vector<Standing> Standings(std::size_t limit) const;
    // The newest games first.
    std::vector<GameRecord> RecentGames(std::size_t count) const;
    int GameCount() const;

private:
    LeagueStore(sqlite3* db, std::string path);

    sqlite3* m_db;
    std::string m_path;
};

// "20240611T183005Z": a time in UTC as it appears in a name of a file.
std::string FileTimeStamp(int64_t secondsSince1970);

} // namespace league
