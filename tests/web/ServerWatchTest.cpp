// The league and the page of a running server together: what the Events
// say when they start or cannot, and a viewer following a game move by move.

#include "ServerWatch.h"
#include "ServerFixture.h"
#include "WebClient.h"

#include "NetworkIsolation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <filesystem>

using namespace servertest;
using namespace webtest;

namespace {

namespace fs = std::filesystem;

// Runs the watch beside an enabled server, with a league file in a temporary directory of its own
// for each test. Tests change the options first and then call StartWatch.
class ServerWatch : public GameTest {
protected:
    ServerWatch() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/corvane-watch-XXXXXX";
        m_directory = ::mkdtemp(pattern);
        options.leagueFile = (m_directory / "league.sqlite3").string();
        options.port = 0; // the system's choice
    }
    ~ServerWatch() override {
        // The watch goes before the directory that holds its league file. The error code keeps
        // remove_all from throwing out of the destructor.
        watch.reset();
        std::error_code ignored;
        fs::remove_all(m_directory, ignored);
    }
    void SetUp() override {
        // A skip returns from SetUp at once, so the server is never enabled and the test body does
        // not run.
        CORVANE_REQUIRE_PRIVATE_NETWORK();
        GameTest::SetUp();
    }

    void StartWatch() {
        watch = std::make_unique<web::CServerWatch>(server, options, [] { return int64_t{1}; });
        watch->Start();
    }

    // Gives the first game in a pushed state, or an empty object when none is in play.
    static QJsonObject GameIn(const QString& message) {
        const QJsonArray games = QJsonDocument::fromJson(message.toUtf8())["games"].toArray();
        return games.isEmpty() ? QJsonObject() : games[0].toObject();
    }

    web::WatchOptions options;
    std::unique_ptr<web::CServerWatch> watch;

private:
    fs::path m_directory;
};

TEST_F(ServerWatch, OpensTheLeagueAndServesThePageOnTheServersAddressAndSaysWhere) {
    StartWatch();
    ASSERT_NE(watch->Page(), nullptr);
    const uint16_t port = watch->Page()->Port();
    EXPECT_EQ(Events(), (std::vector<std::string>{
                            "League file " + options.leagueFile + ": 0 games",
                            "Web page at http://127.0.0.1:" + std::to_string(port) + "/"}));
    const auto state = Fetch(port, "GET", "/api/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(QJsonDocument::fromJson(state->body)["server"]["port"].toInt(), 8000);
}

TEST_F(ServerWatch, APortInUseIsSaidAndTheServerGoesOnWithoutThePage) {
    QTcpServer taken;
    // Port 0 lets the system pick a free port, which this socket then holds while the watch tries
    // to open it.
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    options.port = taken.serverPort();
    StartWatch();
    EXPECT_EQ(watch->Page(), nullptr);
    EXPECT_EQ(Events().back(),
              "Web page not started: port " + std::to_string(options.port) + " is in use");
    // A whole game start shows that the server still serves its players.
    ConnectPeers(2);
    RegisterAll({"ann", "bob"});
    StartGame(peers[0], peers[1]);
    EXPECT_EQ(GameCount(), 1);
}

TEST_F(ServerWatch, WithoutThePageKeepsTheLeagueAlone) {
    options.page = false;
    StartWatch();
    EXPECT_EQ(watch->Page(), nullptr);
    EXPECT_EQ(Events(),
              (std::vector<std::string>{"League file " + options.leagueFile + ": 0 games"}));
}

TEST_F(ServerWatch, AViewerIsPushedOneStateForEachMoveWithTheBoardAsItStands) {
    StartWatch();
    ConnectPeers(2);
    RegisterAll({"ann", "bob"});
    Viewer viewer(watch->Page()->Port());
    // The state sent on connecting is awaited first, so the second message must come from the new
    // game. Both players registered before the viewer came, so their lists add none.
    ASSERT_TRUE(viewer.WaitMessages(1));
    const StartedGame game = StartGame(peers[0], peers[1]);
    ASSERT_TRUE(viewer.WaitMessages(2));
    EXPECT_EQ(GameIn(viewer.Messages().back())["board"].toString(), "         ");
    // ann plays 0 from slot 0; whoever moves first, the marks alternate.
    const QString first = game.first == &peers[0] ? "0" : "X";
    const QString second = first == "0" ? "X" : "0";
    // No line is completed: the first player holds 4 and 8, the second 0. If the first plays 0,
    // the board ends as "X   0   0".
    const int cells[] = {4, 0, 8};
    QString board = "         ";
    for (int i = 0; i < 3; ++i) {
        TestPeer& mover = i % 2 == 0 ? *game.first : *game.second;
        TestPeer& other = i % 2 == 0 ? *game.second : *game.first;
        const std::size_t before = viewer.Messages().size();
        PlayRelayed(mover, other, cells[i]);
        board[cells[i]] = (i % 2 == 0 ? first : second)[0];
        ASSERT_TRUE(viewer.WaitMessages(before + 1)) << "move " << i;
        // Waits a little longer, so that a second state pushed for the same move would be counted
        // below.
        Spin(milliseconds(150));
        EXPECT_EQ(viewer.Messages().size(), before + 1) << "one state for one move";
        const QJsonObject shown = GameIn(viewer.Messages().back());
        EXPECT_EQ(shown["board"].toString(), board);
        // After the first player's move the second is next, and the other way round.
        EXPECT_EQ(shown["next"].toString(), i % 2 == 0 ? second : first);
    }
}

} // namespace
