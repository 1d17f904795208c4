// The league kept by a running server: each game is in the file before
// either player hears its result, under the names its players had when it
// began, with one line for it in the Events.

#include "LeagueKeeper.h"
#include "ServerFixture.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace servertest;

namespace {

namespace fs = std::filesystem;

// Plays games on the test server with a league keeper watching it, then checks the league file,
// the standings, the Events lines and the calls to the change listener. Peers are connected and
// registered first, since a game takes its names from them; StartGame then tells who moves first,
// and PlayRelayed carries the moves up to the last one. A finished game is awaited by polling
// until GameCount is zero. Tests that look at the file call keeper.Open before anyone connects.
// The keeper's clock stands still at NOW, so whole records can be compared.
constexpr int64_t NOW = 1718130605;

// Counts through a read-only connection of its own, so it sees what the keeper has committed and
// not what is still pending. A file that cannot be opened or has no games table leaves the
// statement null; stepping it gives no row and the result is -1, distinct from 0 for an empty
// league.
int GamesInFile(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM games", -1, &count, nullptr);
    const int games = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int(count, 0) : -1;
    sqlite3_finalize(count);
    sqlite3_close(db);
    return games;
}

// Searches the whole of SentRecords instead of taking the next unread record. The first test calls
// it after PlayAWin has drained the peers with Next, so it relies on records staying there once
// they are read.
bool WasSentEndOfGame(TestPeer& peer) {
    for (const corvane::GameMessage& record : peer.SentRecords()) {
        if (record.messageType == corvane::END_OF_GAME) {
            return true;
        }
    }
    return false;
}

// Stands between the core and the keeper, and looks at the file and at what
// the players were sent at the moment the keeper has recorded a judged game.
class WatchingObserver : public server::ServerObserver {
public:
    WatchingObserver(league::CLeagueKeeper& keeper, std::string path,
                     std::vector<TestPeer*> players)
        : m_keeper(keeper), m_path(std::move(path)), m_players(std::move(players)) {}

    void OnLobbyChanged() override { m_keeper.OnLobbyChanged(); }
    void OnGameStarted(int game) override { m_keeper.OnGameStarted(game); }
    void OnMove(int game, int cell) override { m_keeper.OnMove(game, cell); }
    void OnGameJudged(int game, server::GameOutcome outcome, int connection) override {
        // The keeper must come first: the two checks below describe the moment its work is done,
        // before control returns to the server.
        m_keeper.OnGameJudged(game, outcome, connection);
        gamesInFileWhenJudged = GamesInFile(m_path);
        for (TestPeer* player : m_players) {
            anyPlayerToldFirst = anyPlayerToldFirst || WasSentEndOfGame(*player);
        }
    }

    // Stays -1 if no game is judged, so a test expecting 1 also proves that the callback ran.
    int gamesInFileWhenJudged = -1;
    bool anyPlayerToldFirst = false;

private:
    league::CLeagueKeeper& m_keeper;
    std::string m_path;
    // Borrowed from the fixture's peers, like the keeper above; both must outlive this observer.
    std::vector<TestPeer*> m_players;
};

class LeagueKeeper : public GameTest {
protected:
    LeagueKeeper() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/corvane-keeper-XXXXXX";
        m_directory = ::mkdtemp(pattern);
        path = (m_directory / "league.sqlite3").string();
    }
    ~LeagueKeeper() override {
        // Removal reports into an error code because an exception must not leave a destructor. The
        // keeper member is destroyed after this body, so its database can still be open here;
        // POSIX allows open files to be unlinked.
        std::error_code ignored;
        fs::remove_all(m_directory, ignored);
    }

    // ann (slot 0) chooses bob (slot 1); the first mover completes the top
    // row. Returns who that was.
    TestPeer& PlayAWin() {
        const StartedGame game = StartGame(peers[0], peers[1]);
        PlayRelayed(*game.first, *game.second, 0);
        PlayRelayed(*game.second, *game.first, 3);
        PlayRelayed(*game.first, *game.second, 1);
        PlayRelayed(*game.second, *game.first, 4);
        // The first mover holds 0 and 1 and the second 3 and 4, so cell 2 wins before 5 could.
        // This move ends the game, and the wait is for the game to go.
        game.first->Move(2);
        EXPECT_TRUE(PollUntil([&] { return GameCount() == 0; }));
        // The others have been sent the lists of the two closes.
        for (TestPeer& peer : peers) {
            while (peer.Next()) {
            }
        }
        return *game.first;
    }

    std::string path;
    league::CLeagueKeeper keeper{server, [] { return NOW; }};

private:
    fs::path m_directory;
};

TEST_F(LeagueKeeper, RecordsAWonGameInTheFileBeforeEitherPlayerIsToldItsResult) {
    keeper.Open(path);
    ConnectPeers(2);
    RegisterAll({"ann", "bob"});
    WatchingObserver watching(keeper, path, {&peers[0], &peers[1]});
    // From here the server reports to the watcher, which passes each callback on, so the keeper
    // still records as usual.
    server.SetObserver(&watching);
    const TestPeer& winner = PlayAWin();
    EXPECT_EQ(watching.gamesInFileWhenJudged, 1);
    EXPECT_FALSE(watching.anyPlayerToldFirst);
    // Who moves first is not fixed, so the loser is found by comparing the winner's address with
    // slot 0.
    const std::string loser = &winner == &peers[0] ? "bob" : "ann";
    // Both END_OF_GAME records did go out afterwards.
    EXPECT_TRUE(WasSentEndOfGame(peers[0]) && WasSentEndOfGame(peers[1]));
    // ann has slot 0, so she plays 0 and bob the cross.
    const league::GameRecord expected{"ann",          "bob", "bob", "ann", league::Outcome::Won,
                                      winner.Alias(), NOW};
    ASSERT_EQ(keeper.RecentResults().size(), 1u);
    EXPECT_EQ(keeper.RecentResults().front(), expected);
    EXPECT_EQ(keeper.Store().RecentGames(1), std::vector<league::GameRecord>{expected});
    // The numbers are played, won, drawn, lost and left: 1, 1, 0, 0, 0 for the winner and 1, 0, 0,
    // 1, 0 for the loser.
    EXPECT_EQ(keeper.Standings(), (std::vector<league::Standing>{{winner.Alias(), 1, 1, 0, 0, 0},
                                                                 {loser, 1, 0, 0, 1, 0}}));
    // The watcher is a local and goes before the fixture's server does, so the server must not
    // keep pointing at it.
    server.SetObserver(&keeper);
}

TEST_F(LeagueKeeper, WritesWhereTheLeagueIsAndOneLineForEachResultBeforeThePlayersAreClosed) {
    keeper.Open(path);
    EXPECT_EQ(Events(), std::vector<std::string>{"League file " + path + ": 0 games"});
    ConnectPeers(4);
    RegisterAll({"ann", "bob", "cat", "dan"});

    std::size_t mark = Events().size();
    const TestPeer& winner = PlayAWin();
    std::vector<std::string> lines = EventsSince(mark);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Game 'ann-bob' won by " + winner.Alias());
    EXPECT_EQ(lines[2], "127.0.0.11 Disconnected");

    // cat chooses dan and leaves before the game is over.
    mark = Events().size();
    StartGame(peers[2], peers[3]);
    peers[2].SendDisconnect();
    ASSERT_TRUE(PollUntil([&] { return GameCount() == 0; }));
    lines = EventsSince(mark);
    EXPECT_EQ(lines, (std::vector<std::string>{"Game 'cat-dan' created", "Client cat Disconnected",
                                               "Game 'cat-dan' abandoned by cat",
                                               "127.0.0.13 Disconnected"}));
    // dan stayed: the game is his.
    const auto standing = [&](const std::string& alias) {
        // An alias without a standing yields a default one, which fails the comparisons below
        // instead of reading past the end.
        for (const league::Standing& s : keeper.Standings()) {
            if (s.alias == alias) {
                return s;
            }
        }
        return league::Standing{};
    };
    EXPECT_TRUE(standing("dan") == (league::Standing{"dan", 1, 1, 0, 0, 0}));
    EXPECT_TRUE(standing("cat") == (league::Standing{"cat", 1, 0, 0, 0, 1}));
    EXPECT_EQ(keeper.RecentResults().front().outcome, league::Outcome::Abandoned);
}

TEST_F(LeagueKeeper, WritesADrawnGameAndCountsItForBoth) {
    ConnectPeers(2);
    RegisterAll({"ann", "bob"});
    const StartedGame game = StartGame(peers[0], peers[1]);
    // No line: 0 4 8 / 1 7 6 / 2 5 3, the first mover's cells first.
    const int cells[] = {0, 4, 8, 1, 7, 6, 2, 5};
    for (int i = 0; i < 8; ++i) {
        TestPeer& mover = i % 2 == 0 ? *game.first : *game.second;
        TestPeer& other = i % 2 == 0 ? *game.second : *game.first;
        // Even turns belong to the first mover, who gets 0, 8, 7 and 2; the other gets 4, 1, 6 and
        // 5. Cell 3 is left for the ninth move, which fills the board.
        PlayRelayed(mover, other, cells[i]);
    }
    const std::size_t mark = Events().size();
    game.first->Move(3);
    ASSERT_TRUE(PollUntil([&] { return GameCount() == 0; }));
    EXPECT_EQ(EventsSince(mark).front(), "Game 'ann-bob' drawn");
    EXPECT_EQ(keeper.Standings(),
              (std::vector<league::Standing>{{"ann", 1, 0, 1, 0, 0}, {"bob", 1, 0, 1, 0, 0}}));
}

TEST_F(LeagueKeeper, RecordsAGameUnderTheNamesItsPlayersHadWhenItBegan) {
    keeper.Open(path);
    ConnectPeers(2);
    RegisterAll({"ann", "bob"});
    const StartedGame game = StartGame(peers[0], peers[1]);
    // Whoever is losing takes another name before the end.
    PlayRelayed(*game.first, *game.second, 0);
    game.second->Register("mallory");
    ASSERT_TRUE(PollUntil([&] {
        // The second mover may sit in either slot, so both are asked for the new name.
        return server.Players().Alias(1) == "mallory" || server.Players().Alias(0) == "mallory";
    }));
    for (TestPeer& peer : peers) {
        while (peer.Next()) {
        }
    }
    PlayRelayed(*game.second, *game.first, 3);
    PlayRelayed(*game.first, *game.second, 1);
    PlayRelayed(*game.second, *game.first, 4);
    game.first->Move(2);
    ASSERT_TRUE(PollUntil([&] { return GameCount() == 0; }));
    std::vector<std::string> aliases;
    for (const league::Standing& standing : keeper.Store().Standings(10)) {
        aliases.push_back(standing.alias);
    }
    // The winner depends on who moved first, and so does the order of the table; sorting leaves
    // just the names to compare.
    std::sort(aliases.begin(), aliases.end());
    EXPECT_EQ(aliases, (std::vector<std::string>{"ann", "bob"}));
}

TEST_F(LeagueKeeper, TellsItsListenerOfEveryChangeASpectatorCouldSee) {
    int changes = 0;
    keeper.SetChangeListener([&] { ++changes; });
    ConnectPeers(2);
    EXPECT_GE(changes, 2) << "each connection";
    int before = changes;
    RegisterAll({"ann", "bob"});
    EXPECT_GT(changes, before) << "a registration";
    const StartedGame game = StartGame(peers[0], peers[1]);
    // Taken again after StartGame, so that changes from starting the game cannot pass for the
    // move's.
    before = changes;
    PlayRelayed(*game.first, *game.second, 4);
    EXPECT_GT(changes, before) << "a move";
}

} // namespace
