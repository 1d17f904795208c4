// A game against the computer in the client's own window: the server and the
// computer player run in the client's process, on a network of their own, and
// the window plays them by the same rules as a server on the LAN, "Play
// Again" included. The client's own network (the test's) sees nothing of it.

#include "ClientFixture.h"

#include "Board.h"

#include <chrono>
#include <set>
#include <string>
#include <vector>

using namespace corvane;
using namespace corvane::test;
using namespace client;
using namespace std::chrono_literals;

namespace {

const std::set<std::string> OUTCOMES{"The game was a draw", "Well done! You won",
                                     "Unlucky - You lost"};

// The outcome a board shows for the player of mark, in the box's words.
std::string OutcomeOf(const std::vector<std::string>& cells, const std::string& mine) {
    game::Board board = game::EMPTY_BOARD;
    for (int cell = 0; cell < BOARD_CELLS; ++cell) {
        const std::string& text = cells[static_cast<std::size_t>(cell)];
        board[static_cast<std::size_t>(cell)] = text == "X"   ? game::CROSS
                                                : text == "0" ? game::NOUGHT
                                                              : game::EMPTY;
    }
    const game::Verdict verdict = game::Judge(board);
    if (!verdict.IsOver()) {
        return "the game goes on";
    }
    if (verdict.outcome == game::Outcome::Drawn) {
        return "The game was a draw";
    }
    const game::Mark own = mine == "X" ? game::CROSS : game::NOUGHT;
    return verdict.Winner() == own ? "Well done! You won" : "Unlucky - You lost";
}

} // namespace

class ClientComputerGame : public ::testing::Test {
protected:
    // The window as the program makes it, on the test's network and clock.
    void Open(bool atStart, game::Level level = game::Level::Perfect) {
        ClientSetup setup;
        setup.network = &network;
        setup.clock = clock.Function();
        setup.lookUpLocalAddress = [] { return std::optional<platform::Ipv4>(LOOPBACK); };
        setup.playComputerAtStart = atStart;
        setup.computerLevel = level;
        setup.computerSeed = 7;
        dialog = std::make_unique<CDizoverUzivariCLIENT>(std::move(setup));
        ASSERT_TRUE(dialog->Create());
    }

    // The window's three timers as they fall due, in steps of 50 ms.
    void Run(client::Clock::duration span) {
        for (client::Clock::duration gone{}; gone < span && !dialog->IsEnded(); gone += 50ms) {
            clock.Advance(50ms);
            elapsed += 50ms;
            if (dialog->IsTimerRunning(COMPUTER_TIMER)) {
                dialog->OnTimer(COMPUTER_TIMER);
            }
            if (elapsed % 100ms == 0ms && dialog->IsTimerRunning(POLL_TIMER)) {
                dialog->OnTimer(POLL_TIMER);
            }
            if (elapsed % 1000ms == 0ms && dialog->IsTimerRunning(ADVERTISEMENT_TIMER)) {
                dialog->OnTimer(ADVERTISEMENT_TIMER);
            }
        }
    }

    // Runs until the condition holds, for at most a minute of the clock.
    bool RunUntil(const std::function<bool()>& condition) {
        for (int step = 0; step < 1200; ++step) {
            if (condition()) {
                return true;
            }
            Run(50ms);
        }
        return condition();
    }

    // The player takes the first free cell whenever it is the player's move,
    // until the game is over; returns the outcome the box told.
    std::string PlayToTheEnd() {
        const std::size_t before = recorder.boxes.size();
        EXPECT_TRUE(RunUntil([&] {
            if (dialog->IsPlayersMove()) {
                for (int cell = 0; cell < BOARD_CELLS; ++cell) {
                    if (dialog->IsDlgItemEnabled(CellId(cell))) {
                        dialog->ClickDlgItem(CellId(cell));
                        break;
                    }
                }
            }
            return recorder.boxes.size() > before;
        }));
        return recorder.boxes.size() > before ? recorder.boxes[before].text : "";
    }

    std::string Text(int id) const { return dialog->GetDlgItemText(id); }
    bool Enabled(int id) const { return dialog->IsDlgItemEnabled(id); }

    std::vector<std::string> BoardTexts() const {
        std::vector<std::string> cells;
        for (int cell = 0; cell < BOARD_CELLS; ++cell) {
            cells.push_back(Text(CellId(cell)));
        }
        return cells;
    }

    // How many discovery sockets of the client a datagram to the
    // advertisements' port reaches; the client drops it, as no
    // advertisement.
    std::size_t DiscoverySockets() {
        const uint8_t noAdvertisement[4] = {};
        return network.Deliver(platform::MakeSocketAddress(BROADCAST, ADVERTISEMENT_PORT),
                               noAdvertisement, platform::MakeSocketAddress({10, 9, 9, 9}, 40000));
    }

    platform::MemoryNetwork network;
    ManualClock clock;
    client::Clock::duration elapsed{};
    BoxRecorder recorder;
    std::unique_ptr<CDizoverUzivariCLIENT> dialog;
};

TEST_F(ClientComputerGame, PlaysAGameToItsEndAndPlayAgainStartsAnotherAgainstTheSameComputer) {
    Open(false, game::Level::Perfect);
    ASSERT_TRUE(Enabled(IDC_PLAY_COMPUTER)) << "offered while not connected";
    dialog->SetDlgItemText(IDC_ALIAS, "ann");
    dialog->ClickDlgItem(IDC_PLAY_COMPUTER);
    ASSERT_TRUE(RunUntil([&] { return dialog->IsGameRunning(); }));
    EXPECT_EQ(Text(IDC_OPPONENT_ALIAS), "Perfect Machine");
    EXPECT_EQ(Text(IDC_GAME_STATUS), "Game In Progress");
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Playing the computer");
    EXPECT_EQ(dialog->RegisteredAlias(), "ann");
    EXPECT_FALSE(Enabled(IDC_PLAY_COMPUTER));

    std::vector<std::string> boardBehindTheBox;
    std::string myMark;
    recorder.onBox = [&](const Box&) {
        boardBehindTheBox = BoardTexts();
        myMark = Text(IDC_MY_TOKEN);
    };
    recorder.answer = [](const Box&) { return client::IDPLAYAGAIN; };
    const std::string first = PlayToTheEnd();
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0], GameOverBox(first));
    EXPECT_EQ(first, OutcomeOf(boardBehindTheBox, myMark)) << "the server judged the board shown";
    EXPECT_NE(first, "Well done! You won") << "the perfect computer never loses";

    // Play Again: the same computer, a new game, on an empty board.
    ASSERT_TRUE(RunUntil([&] { return dialog->IsGameRunning(); }));
    EXPECT_FALSE(dialog->IsEnded());
    EXPECT_EQ(Text(IDC_OPPONENT_ALIAS), "Perfect Machine");
    EXPECT_EQ(dialog->RegisteredAlias(), "ann") << "registered again by itself";
    const std::string second = PlayToTheEnd();
    EXPECT_TRUE(OUTCOMES.count(second)) << second;
    EXPECT_EQ(second, OutcomeOf(boardBehindTheBox, myMark));

    // OK ends the client, as after any game.
    recorder.answer = nullptr;
    ASSERT_TRUE(RunUntil([&] { return dialog->IsGameRunning(); }));
    PlayToTheEnd();
    EXPECT_TRUE(dialog->IsEnded());
}

TEST_F(ClientComputerGame, EachLevelPlaysUnderItsOwnName) {
    const struct {
        game::Level level;
        const char* alias;
    } cases[] = {{game::Level::Easy, "Easy Computer"},
                 {game::Level::Casual, "Casual Computer"},
                 {game::Level::Perfect, "Perfect Machine"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alias);
        Open(false, c.level);
        dialog->ClickDlgItem(IDC_PLAY_COMPUTER);
        ASSERT_TRUE(RunUntil([&] { return dialog->IsGameRunning(); }));
        EXPECT_EQ(Text(IDC_OPPONENT_ALIAS), c.alias);
        EXPECT_EQ(dialog->RegisteredAlias(), "Player") << "nothing typed: an alias of its own";
    }
}

TEST_F(ClientComputerGame, FromTheCommandLineOpensNothingOnTheNetworkUntilDisconnect) {
    // A server of the LAN at the address the computer's server has on its
    // own network.
    ScriptedServer lan(network);
    Open(true);
    ASSERT_TRUE(RunUntil([&] { return dialog->IsGameRunning(); }));
    EXPECT_EQ(DiscoverySockets(), 0u) << "no socket listens for advertisements";
    EXPECT_TRUE(network.Datagrams().empty());
    EXPECT_EQ(network.SendCalls(), 0u);
    EXPECT_EQ(lan.ConnectAttempts(), 0u);
    EXPECT_FALSE(network.IsListening(platform::MakeSocketAddress(LOOPBACK, DEFAULT_SERVER_PORT)));

    // Disconnect asks, as during any game, and then leaves the computer for
    // the LAN: the client listens for advertisements from now on.
    dialog->ClickDlgItem(IDC_DISCONNECT);
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].buttons, platform::BoxButtons::YesNo);
    EXPECT_EQ(recorder.boxes[0].text,
              "Leave the game against Perfect Machine? It ends the game for both of you.");
    EXPECT_EQ(dialog->ComputerOpponent(), nullptr);
    EXPECT_FALSE(dialog->IsTimerRunning(COMPUTER_TIMER));
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Disconnected");
    EXPECT_TRUE(Enabled(IDC_PLAY_COMPUTER));
    EXPECT_EQ(DiscoverySockets(), 1u);
    lan.Advertise();
    Run(1s);
    EXPECT_EQ(lan.ConnectAttempts(), 1u);
    EXPECT_TRUE(lan.HasClient());
    EXPECT_FALSE(Enabled(IDC_PLAY_COMPUTER)) << "not while connected";
}

TEST_F(ClientComputerGame, HeedsNoAdvertisementBetweenTwoGames) {
    ScriptedServer lan(network, {10, 0, 0, 7});
    Open(false, game::Level::Easy);
    dialog->ClickDlgItem(IDC_PLAY_COMPUTER);
    ASSERT_TRUE(RunUntil([&] { return dialog->IsGameRunning(); }));
    // The LAN's server advertises all along, and the player plays again.
    recorder.onBox = [&](const Box&) { lan.Advertise(); };
    recorder.answer = [](const Box&) { return client::IDPLAYAGAIN; };
    PlayToTheEnd();
    ASSERT_FALSE(dialog->IsConnected());
    lan.Advertise();
    ASSERT_TRUE(RunUntil([&] { return dialog->IsGameRunning(); }));
    EXPECT_EQ(lan.ConnectAttempts(), 0u);
    EXPECT_EQ(Text(IDC_OPPONENT_ALIAS), "Easy Computer");
}

TEST_F(ClientComputerGame, TheOneServerHoldsTheTwoPlayersAndNoOneElse) {
    Open(false);
    dialog->ClickDlgItem(IDC_PLAY_COMPUTER);
    ASSERT_TRUE(RunUntil([&] { return dialog->IsGameRunning(); }));
    ASSERT_NE(dialog->ComputerOpponent(), nullptr);
    EXPECT_EQ(dialog->ComputerOpponent()->ConnectionCount(), 2);
    EXPECT_EQ(dialog->ComputerOpponent()->Level(), game::Level::Perfect);
    EXPECT_EQ(DiscoverySockets(), 1u) << "opened at start, before the game";
    EXPECT_TRUE(network.Datagrams().empty()) << "nothing broadcast";
}
