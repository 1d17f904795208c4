#include "LeagueStore.h"

#include "AliasRules.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace league {

namespace {

// "CvLg": marks a file as a Corvane league, so that another program's
// database given by mistake is moved aside rather than written into.
constexpr int APPLICATION_ID = 0x43764c67;
constexpr int SCHEMA_VERSION = 1;
// Another server may be writing the same file (two servers on one
// machine); a commit waits this long for it rather than failing at once.
constexpr int BUSY_TIMEOUT_MS = 1000;

// Made at once by whichever server opens a new file first; one opening it
// meanwhile waits, then finds the tables there.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS games(
    id INTEGER PRIMARY KEY,
    ended_at INTEGER NOT NULL,
    requester TEXT NOT NULL,
    opponent TEXT NOT NULL,
    x TEXT NOT NULL,
    o TEXT NOT NULL,
    outcome TEXT NOT NULL CHECK (outcome IN ('won', 'drawn', 'abandoned')),
    by_alias TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS standings(
    alias_key TEXT PRIMARY KEY,
    alias TEXT NOT NULL,
    played INTEGER NOT NULL,
    won INTEGER NOT NULL,
    drawn INTEGER NOT NULL,
    lost INTEGER NOT NULL,
    abandoned INTEGER NOT NULL
);
)sql";

std::string CreateLeague(sqlite3* db) {
    const std::string script = std::string("BEGIN IMMEDIATE;") + SCHEMA +
                               "PRAGMA application_id = " + std::to_string(APPLICATION_ID) +
                               ";PRAGMA user_version = " + std::to_string(SCHEMA_VERSION) +
                               ";COMMIT;";
    char* error = nullptr;
    if (sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error) == SQLITE_OK) {
        return {};
    }
    std::string why = error ? error : "cannot create the league";
    sqlite3_free(error);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return why;
}

Outcome OutcomeNamed(std::string_view name) {
    if (name == "won") {
        return Outcome::Won;
    }
    if (name == "abandoned") {
        return Outcome::Abandoned;
    }
    return Outcome::Drawn;
}

// A prepared statement that finalizes itself.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) != SQLITE_OK) {
            m_statement = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return m_statement != nullptr; }
    void Bind(int index, std::string_view text) {
        sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    }
    void Bind(int index, int64_t value) { sqlite3_bind_int64(m_statement, index, value); }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return sqlite3_step(m_statement); }
    std::string Text(int column) const {
        const auto* text = sqlite3_column_text(m_statement, column);
        return text ? std::string(
                          reinterpret_cast<const char*>(text),
                          static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)))
                    : std::string();
    }
    int64_t Integer(int column) const { return sqlite3_column_int64(m_statement, column); }

private:
    sqlite3_stmt* m_statement = nullptr;
};

std::string ErrorOf(sqlite3* db) {
    return db ? sqlite3_errmsg(db) : "out of memory";
}

// The value of a pragma that answers with one integer; nothing when the file
// cannot answer (it is no database).
bool ReadPragma(sqlite3* db, const char* sql, int64_t& value) {
    Statement pragma(db, sql);
    if (!pragma.Ok() || pragma.Step() != SQLITE_ROW) {
        return false;
    }
    value = pragma.Integer(0);
    return true;
}

// Empty when db holds a league this server can write, or was empty and now
// holds a new one; otherwise what is wrong with it.
std::string PrepareLeague(sqlite3* db) {
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
    // Only reads until the file is known to hold a league (or nothing), so
    // that a file of another program is moved aside as it was.
    {
        Statement check(db, "PRAGMA quick_check");
        if (!check.Ok() || check.Step() != SQLITE_ROW) {
            return ErrorOf(db);
        }
        if (check.Text(0) != "ok") {
            return "damaged: " + check.Text(0);
        }
    }
    int64_t tables = 0;
    int64_t application = 0;
    int64_t version = 0;
    if (!ReadPragma(db, "SELECT count(*) FROM sqlite_master", tables) ||
        !ReadPragma(db, "PRAGMA application_id", application) ||
        !ReadPragma(db, "PRAGMA user_version", version)) {
        return ErrorOf(db);
    }
    const bool empty = tables == 0 && application == 0;
    if (!empty && application != APPLICATION_ID) {
        return "it holds no Corvane league";
    }
    if (!empty && version != SCHEMA_VERSION) {
        return "a league of another version (" + std::to_string(version) + ")";
    }
    // The write-ahead log makes a commit one append, and keeps a reader on
    // another connection (a backup, a script) from blocking the server.
    if (sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return ErrorOf(db);
    }
    // Each commit reaches the disk before the players hear the result.
    if (sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return ErrorOf(db);
    }
    return empty ? CreateLeague(db) : std::string();
}

// What SQLite's own files begin with. A file that is neither empty nor
// begins so is left untouched, with the log beside it: SQLite would take
// that log for the new league's.
bool LooksLikeADatabase(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return true; // missing, or not readable: SQLite says which
    }
    char header[16] = {};
    const std::size_t read = std::fread(header, 1, sizeof header, file);
    std::fclose(file);
    return read == 0 || (read == sizeof header && std::memcmp(header, "SQLite format 3", 16) == 0);
}

struct Attempt {
    sqlite3* db = nullptr;
    std::string problem;
};

Attempt TryOpen(const std::string& path) {
    Attempt attempt;
    if (!LooksLikeADatabase(path)) {
        attempt.problem = "file is not a database";
        return attempt;
    }
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &attempt.db, flags, nullptr) != SQLITE_OK) {
        attempt.problem = ErrorOf(attempt.db);
        sqlite3_close(attempt.db);
        attempt.db = nullptr;
        return attempt;
    }
    attempt.problem = PrepareLeague(attempt.db);
    if (!attempt.problem.empty()) {
        sqlite3_close(attempt.db);
        attempt.db = nullptr;
    }
    return attempt;
}

bool Exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// The first of PATH.broken-TIME, PATH.broken-TIME-2, ... that is free.
std::string AsideName(const std::string& path, int64_t now) {
    const std::string base = path + ".broken-" + FileTimeStamp(now);
    std::string name = base;
    for (int n = 2; Exists(name) || Exists(name + "-wal"); ++n) {
        name = base + "-" + std::to_string(n);
    }
    return name;
}

// Moves the file, and its write-ahead log and journal with it, which belong
// to that file alone: a new league must not take them for its own.
std::string MoveAside(const std::string& path, const std::string& aside) {
    std::error_code error;
    std::filesystem::rename(path, aside, error);
    if (error) {
        return error.message();
    }
    for (const char* suffix : {"-wal", "-journal"}) {
        if (Exists(path + suffix)) {
            std::filesystem::rename(path + suffix, aside + suffix, error);
        }
    }
    // The shared-memory index is rebuilt from the log; a stale one goes.
    std::filesystem::remove(path + "-shm", error);
    return {};
}

} // namespace

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::Won:
        return "won";
    case Outcome::Drawn:
        return "drawn";
    case Outcome::Abandoned:
        return "abandoned";
    }
    return "drawn";
}

std::string FileTimeStamp(int64_t secondsSince1970) {
    const std::time_t time = static_cast<std::time_t>(secondsSince1970);
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

LeagueStore::LeagueStore(sqlite3* db, std::string path) : m_db(db), m_path(std::move(path)) {}

LeagueStore::~LeagueStore() {
    sqlite3_close(m_db);
}

std::unique_ptr<LeagueStore> LeagueStore::InMemory() {
    sqlite3* db = nullptr;
    sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    PrepareLeague(db);
    return std::unique_ptr<LeagueStore>(new LeagueStore(db, {}));
}

LeagueStore::Opened LeagueStore::Open(const std::string& path, int64_t now) {
    Opened opened;
    std::error_code ignored;
    const std::filesystem::path directory = std::filesystem::path(path).parent_path();
    if (!directory.empty()) {
        std::filesystem::create_directories(directory, ignored);
    }
    Attempt attempt = TryOpen(path);
    if (attempt.db == nullptr && Exists(path)) {
        const std::string aside = AsideName(path, now);
        const std::string moved = MoveAside(path, aside);
        if (moved.empty()) {
            opened.notes.push_back("League file " + path + " could not be used (" +
                                   attempt.problem + "): renamed to " + aside +
                                   ", a new league starts");
            attempt = TryOpen(path);
        } else {
            attempt.problem += "; it could not be renamed aside: " + moved;
        }
    }
    if (attempt.db == nullptr) {
        opened.notes.push_back("League kept in memory only: " + path + " could not be used (" +
                               attempt.problem + ")");
        opened.store = InMemory();
        return opened;
    }
    opened.store.reset(new LeagueStore(attempt.db, path));
    return opened;
}

std::string LeagueStore::Record(const GameRecord& game) {
    if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return ErrorOf(m_db);
    }
    bool ok = true;
    {
        Statement insert(m_db, "INSERT INTO games (ended_at, requester, opponent, x, o, outcome, "
                               "by_alias) VALUES (?, ?, ?, ?, ?, ?, ?)");
        ok = insert.Ok();
        if (ok) {
            insert.Bind(1, game.endedAt);
            insert.Bind(2, game.requester);
            insert.Bind(3, game.opponent);
            insert.Bind(4, game.x);
            insert.Bind(5, game.o);
            insert.Bind(6, std::string_view(OutcomeName(game.outcome)));
            insert.Bind(7, game.by);
            ok = insert.Step() == SQLITE_DONE;
        }
    }
    const std::string byKey = corvane::AliasReading(game.by);
    for (const std::string* player : {&game.x, &game.o}) {
        if (!ok) {
            break;
        }
        const bool isBy = corvane::AliasReading(*player) == byKey;
        const bool won =
            (game.outcome == Outcome::Won && isBy) || (game.outcome == Outcome::Abandoned && !isBy);
        Statement upsert(m_db,
                         "INSERT INTO standings (alias_key, alias, played, won, drawn, lost, "
                         "abandoned) VALUES (?, ?, 1, ?, ?, ?, ?) ON CONFLICT (alias_key) DO "
                         "UPDATE SET alias = excluded.alias, played = played + 1, "
                         "won = won + excluded.won, drawn = drawn + excluded.drawn, "
                         "lost = lost + excluded.lost, abandoned = abandoned + excluded.abandoned");
        ok = upsert.Ok();
        if (ok) {
            upsert.Bind(1, corvane::AliasReading(*player));
            upsert.Bind(2, *player);
            upsert.Bind(3, int64_t{won ? 1 : 0});
            upsert.Bind(4, int64_t{game.outcome == Outcome::Drawn ? 1 : 0});
            upsert.Bind(5, int64_t{game.outcome == Outcome::Won && !isBy ? 1 : 0});
            upsert.Bind(6, int64_t{game.outcome == Outcome::Abandoned && isBy ? 1 : 0});
            ok = upsert.Step() == SQLITE_DONE;
        }
    }
    if (ok && sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
        return {};
    }
    const std::string why = ErrorOf(m_db);
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return why;
}

std::vector<Standing> LeagueStore::Standings(std::size_t limit) const {
    std::vector<Standing> standings;
    Statement select(m_db, "SELECT alias, played, won, drawn, lost, abandoned FROM standings "
                           "ORDER BY won DESC, drawn DESC, lost + abandoned ASC, alias_key ASC "
                           "LIMIT ?");
    if (!select.Ok()) {
        return standings;
    }
    select.Bind(1, static_cast<int64_t>(limit));
    while (select.Step() == SQLITE_ROW) {
        standings.push_back(
            {select.Text(0), static_cast<int>(select.Integer(1)),
             static_cast<int>(select.Integer(2)), static_cast<int>(select.Integer(3)),
             static_cast<int>(select.Integer(4)), static_cast<int>(select.Integer(5))});
    }
    return standings;
}

std::vector<GameRecord> LeagueStore::RecentGames(std::size_t count) const {
    std::vector<GameRecord> games;
    Statement select(m_db, "SELECT requester, opponent, x, o, outcome, by_alias, ended_at "
                           "FROM games ORDER BY id DESC LIMIT ?");
    if (!select.Ok()) {
        return games;
    }
    select.Bind(1, static_cast<int64_t>(count));
    while (select.Step() == SQLITE_ROW) {
        games.push_back({select.Text(0), select.Text(1), select.Text(2), select.Text(3),
                         OutcomeNamed(select.Text(4)), select.Text(5), select.Integer(6)});
    }
    return games;
}

int LeagueStore::GameCount() const {
    int64_t count = 0;
    ReadPragma(m_db, "SELECT count(*) FROM games", count);
    return static_cast<int>(count);
}

} // namespace league
