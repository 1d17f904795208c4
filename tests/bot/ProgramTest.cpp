// corvane-bot as a program: its command line, its line per game, and how it
// ends on a signal.

#include "BotProcess.h"

#include "GameMessage.h"
#include "LoopbackServer.h"
#include "NetworkIsolation.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <string>
#include <vector>

namespace bot::test {
namespace {

using namespace std::chrono_literals;
using corvane::GameMessage;

// One run of the program: what it is given, and what it must print and return.
struct CommandLine {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    const char* output; // part of standard output; empty: none at all
    const char* errors; // part of standard error
};

class ProgramCommandLines : public ::testing::TestWithParam<CommandLine> {};

TEST_P(ProgramCommandLines, AnswerAndEndAtOnce) {
    BotProcess bot(GetParam().arguments);
    ASSERT_TRUE(bot.Started());
    EXPECT_EQ(bot.WaitForExit(10s), GetParam().status) << bot.Errors();
    // Finding an empty string always succeeds, so a row that wants no output needs this comparison
    // of its own.
    if (*GetParam().output == '\0') {
        EXPECT_EQ(bot.Output(), "");
    } else {
        EXPECT_NE(bot.Output().find(GetParam().output), std::string::npos) << bot.Output();
    }
    EXPECT_NE(bot.Errors().find(GetParam().errors), std::string::npos) << bot.Errors();
}

// The last argument names each case after its row, so the names must be unique and hold only
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Program, ProgramCommandLines,
    ::testing::Values(
        CommandLine{"Help", {"--help"}, 0, "Usage: corvane-bot [OPTION]...\n", ""},
        CommandLine{"HelpNamesEveryOption", {"--help"}, 0, "--server ADDRESS[:PORT]", ""},
        CommandLine{"Version", {"--version"}, 0, "corvane-bot " CORVANE_VERSION "\n", ""},
        CommandLine{"WrongLevel",
                    {"--level", "hard"},
                    2,
                    "",
                    "corvane-bot: --level is perfect, casual or easy, not 'hard'\nTry "
                    "'corvane-bot --help'.\n"},
        CommandLine{"UnknownOption", {"--colour", "red"}, 2, "", "unknown option '--colour'"}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads the next record and gives its type, with the alias if asked for. The result -100 stands
// for no whole record: time ran out or the connection ended.
int32_t NextType(LoopbackServer& server, std::string* alias = nullptr) {
    const auto bytes = server.Receive(10s);
    if (!bytes) {
        return -100;
    }
    const GameMessage message = corvane::DecodeGameMessage(*bytes);
    if (alias != nullptr) {
        *alias = message.alias;
    }
    return message.messageType;
}

class ProgramSignals : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { CORVANE_REQUIRE_PRIVATE_NETWORK(); }
};

TEST_P(ProgramSignals, EndTheProgramCleanlyWithClientDisconnectFirst) {
    // Declared before the bot, so the port is listening when the program starts, and the bot is
    // destroyed first.
    LoopbackServer server;
    BotProcess bot({"--server", "127.0.0.1:" + std::to_string(server.Port()), "--pause", "0"});
    ASSERT_TRUE(bot.Started());
    ASSERT_TRUE(server.Accept(10s)) << bot.Errors();
    std::string alias;
    ASSERT_EQ(NextType(server, &alias), corvane::REGISTER_ALIAS);
    EXPECT_EQ(alias, "Perfect Machine");

    // One short game, which it wins by the server's word, and it is back.
    GameMessage start;
    start.messageType = corvane::START_GAME;
    start.alias = "ann";
    start.token = 1;
    // Gives the player the first turn, so its move must come without one from the opponent.
    start.yourTurn = 1;
    server.Send(start);
    ASSERT_EQ(NextType(server), corvane::CLIENT_MOVE);
    GameMessage end;
    // The game is ended after a single move: the result is taken from this record, not from a
    // finished board.
    end.messageType = corvane::END_OF_GAME;
    end.result = corvane::RESULT_WIN;
    server.Send(end);
    // After a game the player leaves and registers again on a new connection, so the server has to
    // accept a second time.
    ASSERT_EQ(NextType(server), corvane::CLIENT_DISCONNECT);
    ASSERT_TRUE(server.Accept(10s)) << bot.Errors();
    ASSERT_EQ(NextType(server), corvane::REGISTER_ALIAS);

    // Sent only after the second registration has arrived, so the signal finds the player
    // connected and between games.
    bot.Signal(GetParam());
    EXPECT_EQ(NextType(server), corvane::CLIENT_DISCONNECT);
    // Checked after the disconnect record has been read, as any unread byte would make this fail.
    EXPECT_TRUE(server.SeesEndOfStream(10s));
    // Must come before the checks of the output, since this call is what reads it. A program
    // killed by the signal itself would give no status and fail here.
    EXPECT_EQ(bot.WaitForExit(10s), 0) << bot.Errors();
    // regex_match covers the whole output, so exactly one line for the one game is allowed. The
    // time comes from the real clock, so only its form is checked.
    EXPECT_TRUE(std::regex_match(bot.Output(),
                                 std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"
                                            "\tann\tcomputer won\n")))
        << bot.Output();
    EXPECT_NE(bot.Errors().find("left the server"), std::string::npos) << bot.Errors();
}

INSTANTIATE_TEST_SUITE_P(Program, ProgramSignals, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT ? "Interrupt" : "Terminate");
                         });

} // namespace
} // namespace bot::test
