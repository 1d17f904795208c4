// The client's command line: --computer takes its level as the next word or
// after "=", and plays casual without one.

#include "ClientApp.h"
#include "ComputerGame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Joined(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    return JoinComputerLevel(static_cast<int>(argv.size()), argv.data());
}

} // namespace

TEST(ClientCommandLine, JoinsTheComputersLevelToItsOptionAndGivesCasualWithoutOne) {
    const struct {
        std::vector<std::string> given;
        std::vector<std::string> read;
    } cases[] = {
        {{"Corvane_Client"}, {"Corvane_Client"}},
        {{"Corvane_Client", "--computer"}, {"Corvane_Client", "--computer=casual"}},
        {{"Corvane_Client", "--computer", "easy"}, {"Corvane_Client", "--computer=easy"}},
        {{"Corvane_Client", "--computer=perfect"}, {"Corvane_Client", "--computer=perfect"}},
        {{"Corvane_Client", "--computer", "--server", "10.0.0.1"},
         {"Corvane_Client", "--computer=casual", "--server", "10.0.0.1"}},
        {{"Corvane_Client", "--server", "10.0.0.1", "--computer", "perfect"},
         {"Corvane_Client", "--server", "10.0.0.1", "--computer=perfect"}},
        // A word that is no level is still taken, so that it is refused as
        // one.
        {{"Corvane_Client", "--computer", "hard"}, {"Corvane_Client", "--computer=hard"}},
        // The program's own name is never an option.
        {{"--computer"}, {"--computer"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Joined(c.given), c.read);
    }
}

TEST(ClientCommandLine, KnowsTheThreeLevelsByTheirNames) {
    for (const game::Level level : {game::Level::Easy, game::Level::Casual, game::Level::Perfect}) {
        EXPECT_EQ(client::ParseLevel(client::LevelName(level)), level);
    }
    for (const char* name : {"", "hard", "Easy", "easy "}) {
        EXPECT_FALSE(client::ParseLevel(name)) << '"' << name << '"';
    }
}
