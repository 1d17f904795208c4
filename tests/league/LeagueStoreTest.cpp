// The league on disk: what one recorded game changes, that it changes all of
// it or nothing, that it outlives a killed server, and what happens to a
// file that cannot hold a league.

#include "LeagueStore.h"

#include "AliasRules.h"
#include "Registry.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using league::GameRecord;
using league::LeagueStore;
using league::Outcome;
using league::Standing;

// 2024-06-11 18:30:05 UTC.
constexpr int64_t NOW = 1718130605;

// A new directory for one test, removed with its contents at the end. Tests declare it before
// their stores, so that destruction in reverse order closes a database before its directory goes.
class TemporaryDirectory {
public:
    TemporaryDirectory() {
        char pattern[] = "/tmp/corvane-league-XXXXXX";
        m_path = ::mkdtemp(pattern);
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }
    // Sorted, because directory_iterator promises no order and the result is compared with a fixed
    // list.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_path)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path m_path;
};

// Reads in binary so that database bytes come back unchanged. A file that cannot be opened gives
// an empty string, not an error.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held. The temporary stream is destroyed at the end of the statement, so
// the bytes are written out before the caller goes on.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs SQL on the file through a connection of its own, as another program
// would; false with the message when it fails.
bool RunSql(const std::string& path, const std::string& sql, std::string* error = nullptr) {
    sqlite3* db = nullptr;
    // sqlite3_open creates a missing file, which the case of another program's database depends
    // on.
    sqlite3_open(path.c_str(), &db);
    char* message = nullptr;
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
    if (error && message) {
        *error = message;
    }
    // The message belongs to SQLite and is freed after it was copied; freeing null, as after a
    // success, does nothing.
    sqlite3_free(message);
    sqlite3_close(db);
    return ok;
}

// The winner is named first and plays the cross, the loser plays 0. Tests that need other marks
// write the record out.
GameRecord Won(const std::string& winner, const std::string& loser, int64_t at = NOW) {
    return {winner, loser, winner, loser, Outcome::Won, winner, at};
}

// Opens a league that is expected to need no repair or replacement, and hands its ownership to the
// caller. The first note is read just when the expectation fails, which is when there is one.
std::unique_ptr<LeagueStore> OpenClean(const std::string& path) {
    LeagueStore::Opened opened = LeagueStore::Open(path, NOW);
    EXPECT_TRUE(opened.notes.empty()) << opened.notes.front();
    EXPECT_EQ(opened.store->Path(), path);
    return std::move(opened.store);
}

TEST(LeagueStore, CountsEachOutcomeForBothPlayersAndRanksTheTable) {
    TemporaryDirectory dir;
    auto store = OpenClean(dir / "league.sqlite3");
    const GameRecord games[] = {
        Won("ann", "bob"),
        {"bob", "cat", "cat", "bob", Outcome::Drawn, "", NOW + 1},
        // bob leaves: cat stays, and wins it.
        {"cat", "bob", "bob", "cat", Outcome::Abandoned, "bob", NOW + 2},
        Won("cat", "ann", NOW + 3),
    };
    for (const GameRecord& game : games) {
        // Record returns the error text, empty on success, so a failure prints its own reason
        // here.
        ASSERT_EQ(store->Record(game), "");
    }
    // cat and ann have won one each; cat has drawn one more; bob, with a
    // win for nobody, comes last.
    const std::vector<Standing> expected = {
        {"cat", 3, 2, 1, 0, 0},
        {"ann", 2, 1, 0, 1, 0},
        {"bob", 3, 0, 1, 1, 1},
    };
    // Traced for bob: he loses to ann, draws with cat and leaves the third game, which makes 3
    // played, 0 won, 1 drawn, 1 lost and 1 left. His leaving is a win for cat, not a loss on his
    // own line.
    EXPECT_EQ(store->Standings(100), expected);
    for (const Standing& s : store->Standings(100)) {
        EXPECT_EQ(s.played, s.won + s.drawn + s.lost + s.left) << s.alias;
    }
    EXPECT_EQ(store->Standings(2).size(), 2u);
    EXPECT_EQ(store->GameCount(), 4);
}

TEST(LeagueStore, KeepsEveryGameWithItsPlayersMarksAndTimeNewestFirstAcrossARestart) {
    TemporaryDirectory dir;
    const std::string path = dir / "league.sqlite3";
    const std::vector<GameRecord> games = {
        {"ann", "bob", "bob", "ann", Outcome::Won, "bob", NOW},
        {"cat", "dan", "cat", "dan", Outcome::Drawn, "", NOW + 60},
        {"eve", "fay", "fay", "eve", Outcome::Abandoned, "eve", NOW + 120},
    };
    {
        // The inner scope closes this store before the next one opens the file, so the games read
        // below come from disk.
        auto store = OpenClean(path);
        for (const GameRecord& game : games) {
            ASSERT_EQ(store->Record(game), "");
        }
    }
    auto store = OpenClean(path);
    // The games were recorded with rising times, so newest first is the list reversed.
    EXPECT_EQ(store->RecentGames(10), std::vector<GameRecord>(games.rbegin(), games.rend()));
    EXPECT_EQ(store->RecentGames(1), std::vector<GameRecord>{games.back()});
}

TEST(LeagueStore, AGameThatCannotBeRecordedWhollyLeavesNoTraceAtAll) {
    TemporaryDirectory dir;
    const std::string path = dir / "league.sqlite3";
    auto store = OpenClean(path);
    ASSERT_EQ(store->Record(Won("ann", "bob")), "");
    // Another program makes the standing of one player of the next game
    // fail, after the game itself and the other player's standing are in.
    ASSERT_TRUE(RunSql(path, "CREATE TRIGGER refuse BEFORE INSERT ON standings "
                             "WHEN NEW.alias = 'boom' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    const std::string failed = store->Record(Won("ann", "boom"));
    EXPECT_NE(failed.find("refused"), std::string::npos) << failed;
    EXPECT_EQ(store->GameCount(), 1);
    // ann must still have 1 played and 1 won. A 2 would mean that her half of the refused game had
    // stayed.
    EXPECT_EQ(store->Standings(100),
              (std::vector<Standing>{{"ann", 1, 1, 0, 0, 0}, {"bob", 1, 0, 0, 1, 0}}));
    // The league goes on with the next game.
    ASSERT_TRUE(RunSql(path, "DROP TRIGGER refuse"));
    EXPECT_EQ(store->Record(Won("bob", "ann")), "");
    EXPECT_EQ(store->GameCount(), 2);
}

TEST(LeagueStore, AGameRecordedJustBeforeTheServerIsKilledIsThereAfterwards) {
    TemporaryDirectory dir;
    const std::string path = dir / "league.sqlite3";
    // The store is a temporary and closes at the end of this statement. An SQLite connection must
    // not be carried across a fork, so none may be open when the child starts.
    OpenClean(path)->Record(Won("ann", "bob"));
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The server records the game and dies at once: nothing is closed,
        // flushed or checkpointed.
        LeagueStore::Opened opened = LeagueStore::Open(path, NOW);
        const bool recorded = opened.store->Record(Won("cat", "ann", NOW + 5)).empty();
        // SIGKILL cannot be caught, so no destructor or exit handler runs. If recording failed,
        // the child exits normally instead, and the parent's WIFSIGNALED check tells the two
        // apart.
        if (recorded) {
            std::raise(SIGKILL);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the game was not recorded";
    auto store = OpenClean(path);
    // One game from before the fork and one from the killed child.
    EXPECT_EQ(store->GameCount(), 2);
    ASSERT_FALSE(store->RecentGames(1).empty());
    EXPECT_EQ(store->RecentGames(1).front(), Won("cat", "ann", NOW + 5));
}

TEST(LeagueStore, AFileThatCannotHoldTheLeagueIsRenamedAsideAndANewLeagueStarts) {
    struct Case {
        const char* what;
        // Makes the file at path; the league's own file is at good.
        std::function<void(const std::string& path, const std::string& good)> make;
    };
    const Case cases[] = {
        {"bytes of no database",
         [](const std::string& path, const std::string&) { WriteAll(path, "league? no.\n"); }},
        {"another program's database",
         [](const std::string& path, const std::string&) {
             // A failed ASSERT returns from this lambda alone; the loop over the cases would go
             // on.
             ASSERT_TRUE(RunSql(path, "CREATE TABLE notes(text)"));
         }},
        {"a league cut short",
         [](const std::string& path, const std::string& good) {
             const std::string bytes = ReadAll(good);
             // Half the size plus 100 bytes keeps the database header but ends inside a page:
             // 40960 bytes would be cut to 20580.
             WriteAll(path, bytes.substr(0, bytes.size() / 2 + 100));
         }},
        {"a league of a later version",
         [](const std::string& path, const std::string& good) {
             fs::copy_file(good, path);
             // The copied league stays whole apart from its version number, so the version alone
             // must be enough to set it aside.
             ASSERT_TRUE(RunSql(path, "PRAGMA user_version = 7"));
         }},
        {"a directory",
         [](const std::string& path, const std::string&) { fs::create_directory(path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TemporaryDirectory dir;
        // A league with games in it, for the cases made from one.
        const std::string good = dir / "good.sqlite3";
        {
            auto store = OpenClean(good);
            for (int i = 0; i < 200; ++i) {
                // Two hundred different winners give the file both many games and many standings,
                // so that half of it is still a sizeable piece of a league.
                store->Record(Won("ann" + std::to_string(i), "bob", NOW + i));
            }
        }
        // Moves the write-ahead log into the main file and leaves WAL mode, so that good.sqlite3
        // alone holds the whole league when a case copies or cuts it. The store is closed by now,
        // as leaving WAL mode needs the database to itself.
        RunSql(good, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode = DELETE");
        const std::string path = dir / "league.sqlite3";
        c.make(path, good);
        const bool isDirectory = fs::is_directory(path);
        // Read before Open, which renames the file; afterwards the same bytes are looked for under
        // the new name.
        const std::string before = isDirectory ? "" : ReadAll(path);

        LeagueStore::Opened opened = LeagueStore::Open(path, NOW);
        // The stamp is the NOW given to Open, 18:30:05 on 11 June 2024 in UTC, so the name is
        // known in advance.
        const std::string aside = path + ".broken-20240611T183005Z";
        ASSERT_EQ(opened.notes.size(), 1u);
        // rfind from position 0 matches at the start or not at all. The text stops at the bracket
        // because the reason inside differs from case to case.
        EXPECT_EQ(opened.notes[0].rfind("League file " + path + " could not be used (", 0), 0u)
            << opened.notes[0];
        EXPECT_NE(opened.notes[0].find("): renamed to " + aside + ", a new league starts"),
                  std::string::npos)
            << opened.notes[0];
        EXPECT_EQ(opened.store->Path(), path);
        ASSERT_TRUE(fs::exists(aside));
        if (!isDirectory) {
            EXPECT_EQ(ReadAll(aside), before) << "the broken file is kept as it was";
        }
        EXPECT_EQ(opened.store->GameCount(), 0);
        EXPECT_EQ(opened.store->Record(Won("ann", "bob")), "");
        EXPECT_EQ(opened.store->GameCount(), 1);
    }
}

TEST(LeagueStore, ABrokenFileGoesAsideWithItsLogAndASecondOneInTheSameSecondTakesAnotherName) {
    TemporaryDirectory dir;
    const std::string path = dir / "league.sqlite3";
    for (const char* round : {"first", "second"}) {
        SCOPED_TRACE(round);
        WriteAll(path, "not a league");
        // SQLite looks for a log under the database's name plus -wal, so a log left behind would
        // be found beside the new league.
        WriteAll(path + "-wal", "a log that belongs to that file");
        LeagueStore::Opened opened = LeagueStore::Open(path, NOW);
        ASSERT_EQ(opened.notes.size(), 1u);
        // The new league must not take the old file's log for its own.
        EXPECT_EQ(opened.store->GameCount(), 0);
        EXPECT_EQ(opened.store->Record(Won("ann", "bob")), "");
        // Closed before its files are deleted, so that the second round begins with nothing at the
        // path and just the first round's renamed files beside it.
        opened.store.reset();
        fs::remove(path);
        fs::remove(path + "-wal");
        fs::remove(path + "-shm");
    }
    // The number goes before -wal, so each renamed log still matches its renamed database. The new
    // league's own files were removed above and do not appear.
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{
                               "league.sqlite3.broken-20240611T183005Z",
                               "league.sqlite3.broken-20240611T183005Z-2",
                               "league.sqlite3.broken-20240611T183005Z-2-wal",
                               "league.sqlite3.broken-20240611T183005Z-wal",
                           }));
    EXPECT_EQ(ReadAll(dir / "league.sqlite3.broken-20240611T183005Z-wal"),
              "a log that belongs to that file");
}

TEST(LeagueStore, ALeagueThatCanBeKeptNowhereLivesInMemoryAndTheGameGoesOn) {
    TemporaryDirectory dir;
    // With a regular file as a parent, neither the directory nor the database can be made,
    // whatever rights the test runs with.
    WriteAll(dir / "file", "a file where a directory would have to be");
    const std::string path = dir / "file/corvane/league.sqlite3";
    LeagueStore::Opened opened = LeagueStore::Open(path, NOW);
    ASSERT_EQ(opened.notes.size(), 1u);
    EXPECT_EQ(
        opened.notes[0].rfind("League kept in memory only: " + path + " could not be used", 0), 0u)
        << opened.notes[0];
    EXPECT_EQ(opened.store->Path(), "");
    EXPECT_EQ(opened.store->Record(Won("ann", "bob")), "");
    EXPECT_EQ(opened.store->Standings(10).size(), 2u);
}

TEST(LeagueStore, MakesTheDirectoryOfANewLeague) {
    TemporaryDirectory dir;
    // Neither data nor corvane exists yet, so more than one level has to be made, and OpenClean
    // expects that to bring no note.
    const std::string path = dir / "data/corvane/league.sqlite3";
    auto store = OpenClean(path);
    EXPECT_EQ(store->Record(Won("ann", "bob")), "");
    EXPECT_TRUE(fs::is_regular_file(path));
}

TEST(LeagueStore, CountsAnAliasAsOnePlayerWhereverTheRegistryTakesTwoSpellingsAsOne) {
    // The league keys by AliasReading; the registry refuses an alias that
    // reads as one in use. The two must agree on every pair of aliases the
    // registry lets in.
    const std::pair<const char*, const char*> pairs[] = {
        {"Ann", "aNN"},
        {"Ann", "Anne"},
        {"[", "{"},
        {"\xC3\xA9", "\xC3\x89"},
        {"a-b_1", "A-B_1"},
        {"Zz", "zZ"},
        {"@", "`"},
        {"Computer-2", "computer-2"},
        {"ann", "\xD0\xB0nn"},                           // Cyrillic a
        {"ann", "\xEF\xBD\x81\xEF\xBD\x8E\xEF\xBD\x8E"}, // full width
        {"ann", "\xC3\xA1nn"},                           // a with an accent
        {"ann", "bnn"},
    };
    for (const auto& [a, b] : pairs) {
        // A new registry for each pair, so aliases from earlier pairs cannot make this one Taken.
        server::Registry registry;
        registry.Admit(0);
        registry.Admit(1);
        ASSERT_EQ(registry.CheckAlias(0, a).verdict, server::AliasVerdict::Registered) << a;
        // CheckAlias gives a verdict; the alias has to be stored before the second check can
        // collide with it.
        registry.StoreAlias(0, a);
        const auto second = registry.CheckAlias(1, b).verdict;
        ASSERT_NE(second, server::AliasVerdict::Refused) << b;
        // Holds in both directions: Ann and aNN must read alike and be Taken, while Ann and Anne
        // must read differently and not be Taken.
        EXPECT_EQ(corvane::AliasReading(a) == corvane::AliasReading(b),
                  second == server::AliasVerdict::Taken)
            << "'" << a << "' and '" << b << "'";
    }
    TemporaryDirectory dir;
    auto store = OpenClean(dir / "league.sqlite3");
    ASSERT_EQ(store->Record(Won("Ann", "bob")), "");
    ASSERT_EQ(store->Record(Won("bob", "aNN", NOW + 1)), "");
    ASSERT_EQ(store->Record(Won("ANNE", "BOB", NOW + 2)), "");
    ASSERT_EQ(store->Record(Won("bob", "\xD0\xB0nn", NOW + 3)), "");
    // One ann, spelt as she last spelt it, one bob, and Anne apart.
    EXPECT_EQ(store->Standings(10), (std::vector<Standing>{
                                        {"bob", 4, 2, 0, 2, 0},
                                        {"ANNE", 1, 1, 0, 0, 0},
                                        {"\xD0\xB0nn", 3, 1, 0, 2, 0},
                                    }));
}

} // namespace
