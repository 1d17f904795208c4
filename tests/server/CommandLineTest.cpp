// Corvane_Server's command line: the page's and the league's options reach
// both modes, and what is wrong with a command line ends the program.

#include "ServerCommandLine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::variant<int, ServerCommandLine> Parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "Corvane_Server");
    // The pointers lead into the strings of `arguments`, so they are gathered only after the
    // program name is inserted; an insertion can move the strings and leave them dangling.
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        // data() gives writable characters, which a char* argv calls for and c_str() would not.
        argv.push_back(argument.data());
    }
    // argv ends with a null pointer by C convention, and the count passed below leaves it out.
    argv.push_back(nullptr);
    return ParseServerCommandLine(static_cast<int>(arguments.size()), argv.data());
}

class ServerCommandLineTest : public ::testing::Test {
protected:
    // Both variables are set for every test, so a test shows which of them a mode prefers and
    // doesn't depend on the environment it is run in.
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", "/data/ann", 1);
        ::setenv("STATE_DIRECTORY", "/var/lib/corvane", 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("STATE_DIRECTORY");
    }
};

TEST_F(ServerCommandLineTest, GivesBothModesThePageAndTheLeagueTheirOptions) {
    struct Case {
        std::vector<std::string> arguments;
        bool headless;
        uint16_t port;
        bool page;
        uint16_t webPort;
        std::string league;
    };
    // With both directories set, the window mode takes the user's data directory and --headless
    // the service's state directory. An explicit --league-file wins in both modes and is kept as
    // typed, even when relative. With --no-web the page is off, but the web port still holds its
    // default, 8001.
    const Case cases[] = {
        {{}, false, 8000, true, 8001, "/data/ann/corvane/league.sqlite3"},
        {{"--headless"}, true, 8000, true, 8001, "/var/lib/corvane/league.sqlite3"},
        {{"--web-port", "8101"}, false, 8000, true, 8101, "/data/ann/corvane/league.sqlite3"},
        {{"--headless", "--port", "8100", "--web-port", "8101"},
         true,
         8100,
         true,
         8101,
         "/var/lib/corvane/league.sqlite3"},
        {{"--no-web"}, false, 8000, false, 8001, "/data/ann/corvane/league.sqlite3"},
        {{"--headless", "--no-web"}, true, 8000, false, 8001, "/var/lib/corvane/league.sqlite3"},
        {{"--league-file", "/tmp/lan.sqlite3"}, false, 8000, true, 8001, "/tmp/lan.sqlite3"},
        {{"--headless", "--league-file", "x.sqlite3"}, true, 8000, true, 8001, "x.sqlite3"},
    };
    for (const Case& c : cases) {
        std::string described;
        for (const std::string& argument : c.arguments) {
            described += argument + " ";
        }
        // Every row runs through the same expectations, so the trace adds the arguments to a
        // failure to tell which row it was.
        SCOPED_TRACE(described);
        const auto parsed = Parse(c.arguments);
        // Has to be an ASSERT: if parsing gave an exit status instead, the std::get below would
        // throw.
        ASSERT_TRUE(std::holds_alternative<ServerCommandLine>(parsed));
        const ServerCommandLine& options = std::get<ServerCommandLine>(parsed);
        EXPECT_EQ(options.headless, c.headless);
        EXPECT_EQ(options.port, c.port);
        EXPECT_EQ(options.watch.page, c.page);
        EXPECT_EQ(options.watch.port, c.webPort);
        EXPECT_EQ(options.watch.leagueFile, c.league);
    }
}

TEST_F(ServerCommandLineTest, FallsBackToTheUsersDataDirectoryOutsideAService) {
    ::unsetenv("STATE_DIRECTORY");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/home/ann", 1);
    // Even a headless server uses the home directory here, since neither variable names a place.
    // The path then goes through .local/share below HOME.
    const auto parsed = Parse({"--headless"});
    ASSERT_TRUE(std::holds_alternative<ServerCommandLine>(parsed));
    EXPECT_EQ(std::get<ServerCommandLine>(parsed).watch.leagueFile,
              "/home/ann/.local/share/corvane/league.sqlite3");
}

TEST_F(ServerCommandLineTest, EndsWithStatusTwoOnAnOptionItCannotTake) {
    // Some rows are wrong only in combination. A port of 8100 is fine by itself, but --port is
    // refused without --headless, and --web-port is refused beside --no-web. The others hold a
    // port outside 1 to 65535, a port that is no number, an option without its value and a stray
    // argument.
    const std::vector<std::string> wrong[] = {
        {"--web-port", "0"},
        {"--web-port", "65536"},
        {"--web-port", "web"},
        {"--port", "8100"},
        {"--web-port", "8101", "--no-web"},
        {"--headless", "--port", "0"},
        {"--league-file"},
        {"extra"},
    };
    for (const auto& arguments : wrong) {
        // If a wrong command line were accepted, the variant would hold the options, and
        // std::get<int> would throw and fail the test.
        EXPECT_EQ(std::get<int>(Parse(arguments)), 2) << arguments.front();
    }
}

} // namespace
