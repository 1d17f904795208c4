// The computer player's session on the network in memory and the test's
// clock: the records it sends, what it does on the records it gets, and how
// it treats servers that fail it.

#include "Bot.h"

#include "MemoryNetwork.h"
#include "ScriptedServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>

namespace bot {
namespace {

using namespace std::chrono_literals;
using corvane::GameMessage;
using corvane::test::ScriptedServer;
using Mode = ScriptedServer::Mode;

constexpr platform::Ipv4 SERVER{10, 0, 0, 10};

GameMessage Record(int32_t type) {
    GameMessage message;
    message.messageType = type;
    return message;
}

GameMessage AliasRecord(int32_t type, const std::string& alias) {
    GameMessage message = Record(type);
    message.alias = alias;
    return message;
}

GameMessage Players(const std::string& aliasList) {
    GameMessage message = Record(corvane::AVAILABLE_PLAYERS);
    message.aliasList = aliasList;
    return message;
}

GameMessage StartGame(const std::string& opponent, int32_t token, bool botFirst) {
    GameMessage message = AliasRecord(corvane::START_GAME, opponent);
    message.token = token;
    message.yourTurn = botFirst ? 1 : 0;
    return message;
}

GameMessage OpponentMove(int32_t cell) {
    GameMessage message = Record(corvane::OPPONENT_MOVE);
    message.cell = cell;
    return message;
}

GameMessage EndOfGame(int32_t result) {
    GameMessage message = Record(corvane::END_OF_GAME);
    message.result = result;
    return message;
}

class BotSession : public ::testing::Test {
protected:
    // A player that answers at once, under the alias of the old tests.
    static Options Immediate(std::optional<ServerAddress> server) {
        Options options;
        options.server = server;
        options.alias = "Computer";
        options.pauseMin = options.pauseMax = 0ms;
        return options;
    }

    Bot& Begin(Options options) {
        Environment environment;
        environment.random = [this] { return static_cast<uint32_t>(m_engine()); };
        environment.wallClock = [] { return std::chrono::system_clock::time_point(); };
        environment.games = &m_games;
        environment.diagnostics = &m_diagnostics;
        m_bot = std::make_unique<Bot>(std::move(options), environment, m_network);
        m_started = m_bot->Start(m_now);
        return *m_bot;
    }

    // Runs the player on the test's clock, from one piece of its work to
    // the next, until done holds or the bound has passed.
    bool RunUntil(const std::function<bool()>& done, Clock::duration bound = 10s) {
        const Clock::time_point end = m_now + bound;
        while (!done()) {
            const auto next = m_bot->NextWait().deadline;
            if (!next || *next > end) {
                m_now = end;
                m_bot->Advance(m_now);
                return done();
            }
            m_now = std::max(m_now, *next);
            m_bot->Advance(m_now);
        }
        return true;
    }

    void RunFor(Clock::duration span) {
        RunUntil([] { return false; }, span);
    }

    // The next record the player sends on its latest connection, running it
    // meanwhile.
    std::optional<GameMessage> NextRecord(ScriptedServer& server, Clock::duration bound = 10s) {
        std::optional<corvane::GameMessageBytes> bytes;
        RunUntil([&] { return server.ConnectAttempts() > 0 && (bytes = server.Receive()); }, bound);
        if (!bytes) {
            return std::nullopt;
        }
        return corvane::DecodeGameMessage(*bytes);
    }

    // The player sends nothing while it runs for this long.
    bool SendsNothingFor(ScriptedServer& server, Clock::duration span) {
        return !NextRecord(server, span).has_value();
    }

    void ExpectRegistration(ScriptedServer& server, const std::string& alias,
                            Clock::duration bound = 10s) {
        const auto record = NextRecord(server, bound);
        ASSERT_TRUE(record) << "no registration; the player said:\n" << m_diagnostics.str();
        EXPECT_EQ(record->messageType, corvane::REGISTER_ALIAS);
        EXPECT_EQ(record->alias, alias);
    }

    // Connected and listed in the lobby as `alias`.
    void JoinLobby(ScriptedServer& server, const std::string& alias = "Computer") {
        ExpectRegistration(server, alias);
        server.Send(Players("ann," + alias));
        ASSERT_TRUE(RunUntil([&] { return Said("in the lobby as '" + alias + "'"); }));
    }

    bool Said(const std::string& text) const {
        return m_diagnostics.str().find(text) != std::string::npos;
    }
    std::size_t TimesSaid(const std::string& text) const {
        std::size_t count = 0;
        const std::string said = m_diagnostics.str();
        for (std::size_t at = said.find(text); at != std::string::npos;
             at = said.find(text, at + 1)) {
            ++count;
        }
        return count;
    }

    Clock::time_point m_now = Clock::time_point{} + 1h;
    platform::MemoryNetwork m_network;
    std::mt19937 m_engine{20261221};
    std::ostringstream m_games;
    std::ostringstream m_diagnostics;
    std::unique_ptr<Bot> m_bot;
    bool m_started = false;
};

TEST_F(BotSession, RegistersItsAliasOnConnectingAndTriesTheNextOneWhenItIsRefused) {
    ScriptedServer server(m_network, SERVER);
    Begin(Immediate(ServerAddress{SERVER, 8000}));
    ExpectRegistration(server, "Computer");

    server.Send(AliasRecord(corvane::REGISTER_ALIAS, "Computer"));
    ExpectRegistration(server, "Computer-2");
    // The server's comparison ignores case, and so may its answer.
    server.Send(AliasRecord(corvane::REGISTER_ALIAS, "COMPUTER-2"));
    ExpectRegistration(server, "Computer-3");

    // A refusal of an alias it no longer asks for, and the list that shows it
    // in the lobby, need no answer.
    server.Send(AliasRecord(corvane::REGISTER_ALIAS, "Computer"));
    server.Send(Players("ann,Computer-3"));
    EXPECT_TRUE(SendsNothingFor(server, 3s));
    EXPECT_EQ(m_bot->Alias(), "Computer-3");
    EXPECT_EQ(m_bot->CurrentPhase(), Bot::Phase::Lobby);
    EXPECT_TRUE(Said("in the lobby as 'Computer-3'"));
}

TEST_F(BotSession, EachLevelHasAnAliasOfItsOwnThatFitsARecord) {
    for (const Level level : {Level::Perfect, Level::Casual, Level::Easy}) {
        Options options;
        options.level = level;
        const std::string alias = BaseAlias(options);
        EXPECT_LE(alias.size(), corvane::MAX_ALIAS_LENGTH) << alias;
        EXPECT_FALSE(AliasProblem(alias)) << alias;
        options.alias = "Robo";
        EXPECT_EQ(BaseAlias(options), "Robo");
    }
    std::set<std::string> aliases;
    for (const Level level : {Level::Perfect, Level::Casual, Level::Easy}) {
        aliases.insert(std::string(DefaultAlias(level)));
    }
    EXPECT_EQ(aliases,
              (std::set<std::string>{"Perfect Machine", "Casual Computer", "Easy Computer"}));
}

struct Seat {
    int32_t token;
    bool botFirst;
};

class BotSessionSeats : public BotSession, public ::testing::WithParamInterface<Seat> {};

TEST_P(BotSessionSeats, PlaysAWholeGameOnFreeCellsThenComesBackToTheSameServer) {
    ScriptedServer server(m_network, SERVER);
    ScriptedServer other(m_network, {10, 0, 0, 11});
    Begin(Immediate(std::nullopt));
    server.Advertise();
    ExpectRegistration(server, "Computer");
    server.Send(AliasRecord(corvane::REGISTER_ALIAS, "Computer")); // taken
    JoinLobby(server, "Computer-2");

    const int32_t botMark = GetParam().token != 0 ? 1 : 0;
    const int32_t theirMark = 1 - botMark;
    server.Send(StartGame("ann", GetParam().token, GetParam().botFirst));
    game::Board board = game::EMPTY_BOARD;
    int32_t toMove = GetParam().botFirst ? botMark : theirMark;
    while (!game::Judge(board).IsOver()) {
        if (toMove == botMark) {
            const auto move = NextRecord(server);
            ASSERT_TRUE(move) << "the player did not move\n" << m_diagnostics.str();
            ASSERT_EQ(move->messageType, corvane::CLIENT_MOVE);
            ASSERT_TRUE(game::IsCell(move->cell));
            ASSERT_EQ(board[move->cell], game::EMPTY) << "cell " << move->cell;
            board[move->cell] = botMark;
        } else {
            // ann plays the first free cell, which a perfect player beats.
            const int cell = static_cast<int>(std::find(board.begin(), board.end(), game::EMPTY) -
                                              board.begin());
            board[cell] = theirMark;
            server.Send(OpponentMove(cell));
            EXPECT_TRUE(RunUntil([&] { return m_bot->CurrentBoard()[cell] == theirMark; }))
                << "the opponent's move was not taken";
        }
        toMove = 1 - toMove;
    }
    ASSERT_NE(game::Judge(board).Winner(), theirMark) << "a perfect player lost";
    const bool won = game::Judge(board).Winner() == botMark;
    server.Send(EndOfGame(won ? corvane::RESULT_WIN : corvane::RESULT_DRAW));

    // It leaves as the client leaves, with CLIENT_DISCONNECT, and then joins
    // the lobby of the same server again under the alias it had, however
    // loudly another server calls.
    const auto leaving = NextRecord(server);
    ASSERT_TRUE(leaving);
    EXPECT_EQ(leaving->messageType, corvane::CLIENT_DISCONNECT);
    EXPECT_TRUE(server.SeesEndOfStream());
    EXPECT_EQ(m_games.str(),
              std::string("1970-01-01T00:00:00Z\tann\t") + (won ? "computer won" : "draw") + "\n");
    other.Advertise();
    ASSERT_TRUE(RunUntil([&] { return server.ConnectAttempts() == 2; }, 2s)) << m_diagnostics.str();
    ExpectRegistration(server, "Computer-2");
    EXPECT_EQ(other.ConnectAttempts(), 0u);
}

INSTANTIATE_TEST_SUITE_P(FirstAndSecond, BotSessionSeats,
                         ::testing::Values(Seat{1, true}, Seat{0, false}, Seat{0, true},
                                           Seat{7, false}),
                         [](const auto& info) {
                             return "Token" + std::to_string(info.param.token) +
                                    (info.param.botFirst ? "MovingFirst" : "MovingSecond");
                         });

TEST_F(BotSession, NeverPlaysAfterAMoveThatEndedTheGame) {
    ScriptedServer server(m_network, SERVER);
    Begin(Immediate(ServerAddress{SERVER, 8000}));
    JoinLobby(server);
    // ann (X) takes the top row whatever the player (0) answers: a move onto
    // its mark replaces it, as the server relays it.
    server.Send(StartGame("ann", 0, false));
    for (int cell : {0, 1}) {
        server.Send(OpponentMove(cell));
        const auto answer = NextRecord(server);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->messageType, corvane::CLIENT_MOVE);
    }
    // The winning move, with the end of the game a while after it: the
    // player, which answers at once, answers nothing.
    server.Send(OpponentMove(2));
    EXPECT_TRUE(SendsNothingFor(server, 5s)) << "a move after the game was won";
    server.Send(EndOfGame(corvane::RESULT_LOSE));
    const auto leaving = NextRecord(server);
    ASSERT_TRUE(leaving);
    EXPECT_EQ(leaving->messageType, corvane::CLIENT_DISCONNECT);
    EXPECT_EQ(m_games.str(), "1970-01-01T00:00:00Z\tann\tcomputer lost\n");
}

TEST_F(BotSession, AGameEndedWithAResultItDoesNotKnowIsUnfinishedAndItComesBack) {
    ScriptedServer server(m_network, SERVER);
    Begin(Immediate(std::nullopt));
    server.Advertise();
    JoinLobby(server);
    server.Send(StartGame("ann", 1, false));
    ASSERT_TRUE(RunUntil([&] { return m_bot->CurrentPhase() == Bot::Phase::Playing; }));
    server.Send(EndOfGame(7));
    const auto leaving = NextRecord(server);
    ASSERT_TRUE(leaving);
    EXPECT_EQ(leaving->messageType, corvane::CLIENT_DISCONNECT);
    EXPECT_EQ(m_games.str(), "1970-01-01T00:00:00Z\tann\tunfinished\n");
    ASSERT_TRUE(RunUntil([&] { return server.ConnectAttempts() == 2; }, 2s)) << m_diagnostics.str();
    ExpectRegistration(server, "Computer");
}

TEST_F(BotSession, StaysOnItsConnectionWhenTheOpponentLeavesAndCanBeChosenAgain) {
    ScriptedServer server(m_network, SERVER);
    Begin(Immediate(ServerAddress{SERVER, 8000}));
    JoinLobby(server);

    server.Send(StartGame("ann", 1, true));
    const auto first = NextRecord(server);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->messageType, corvane::CLIENT_MOVE);
    server.Send(EndOfGame(corvane::RESULT_OPPONENT_LEFT));
    EXPECT_TRUE(SendsNothingFor(server, 3s)) << "it left a connection the server keeps open";
    EXPECT_EQ(m_bot->CurrentPhase(), Bot::Phase::Lobby);
    EXPECT_EQ(m_games.str(), "1970-01-01T00:00:00Z\tann\topponent left\n");

    // A new game starts from an empty board.
    server.Send(StartGame("bob", 0, true));
    const auto again = NextRecord(server);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->messageType, corvane::CLIENT_MOVE);
    EXPECT_EQ(m_bot->CurrentBoard()[again->cell], game::NOUGHT);
    EXPECT_EQ(game::FreeCells(m_bot->CurrentBoard()), 8);
}

TEST_F(BotSession, IgnoresRecordsItDoesNotActOn) {
    ScriptedServer server(m_network, SERVER);
    Begin(Immediate(ServerAddress{SERVER, 8000}));
    JoinLobby(server);
    GameMessage move = Record(corvane::CLIENT_MOVE);
    move.cell = 4;
    for (const GameMessage& record :
         {move, Record(corvane::CHOOSE_OPPONENT), Record(corvane::CLIENT_DISCONNECT),
          Record(corvane::SERVER_ADVERTISEMENT), Record(9), Record(-1),
          // A move and an end outside any game.
          OpponentMove(4), EndOfGame(corvane::RESULT_WIN)}) {
        server.Send(record);
    }
    EXPECT_TRUE(SendsNothingFor(server, 3s));
    EXPECT_EQ(m_bot->CurrentPhase(), Bot::Phase::Lobby);
    EXPECT_EQ(m_games.str(), "");
}

TEST_F(BotSession, WaitsAShortPauseBeforeEachMove) {
    ScriptedServer server(m_network, SERVER);
    Options options = Immediate(ServerAddress{SERVER, 8000});
    options.pauseMin = 300ms;
    options.pauseMax = 800ms;
    Begin(options);
    JoinLobby(server);
    server.Send(StartGame("ann", 1, true));

    std::set<int64_t> pauses;
    for (int move = 0; move < 3; ++move) {
        // The record that hands over the move is read at the next poll.
        const Clock::time_point asked = m_now;
        const auto sent = NextRecord(server);
        ASSERT_TRUE(sent);
        const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(m_now - asked);
        EXPECT_GE(pause, 300ms);
        EXPECT_LE(pause, 800ms + 100ms); // and up to one poll until the record was read
        pauses.insert(pause.count());
        // The opponent answers in the first free cell.
        const game::Board& board = m_bot->CurrentBoard();
        server.Send(OpponentMove(static_cast<int32_t>(
            std::find(board.begin(), board.end(), game::EMPTY) - board.begin())));
    }
    EXPECT_GT(pauses.size(), 1u) << "every pause was as long as the first";
}

TEST_F(BotSession, FindsTheServerByItsAdvertisementAndSkipsDatagramsThatAreNone) {
    ScriptedServer server(m_network, SERVER);
    Begin(Immediate(std::nullopt));
    ASSERT_TRUE(m_started) << m_diagnostics.str();
    EXPECT_EQ(m_bot->CurrentPhase(), Bot::Phase::Discovering);
    EXPECT_TRUE(Said("looking for a server"));

    corvane::ServerAdvertisementBytes wrongType =
        corvane::EncodeServerAdvertisement(server.Advertisement());
    wrongType[0] = 9;
    corvane::test::SendDatagram(m_network, wrongType);
    const auto whole = corvane::EncodeServerAdvertisement(server.Advertisement());
    corvane::test::SendDatagram(m_network, std::span<const uint8_t>(whole).first(40)); // no port
    RunFor(3s);
    EXPECT_EQ(m_bot->CurrentPhase(), Bot::Phase::Discovering);
    EXPECT_EQ(server.ConnectAttempts(), 0u);

    server.Advertise();
    ExpectRegistration(server, "Computer");
    EXPECT_TRUE(Said("heard the server 'Rorezed_evu_Zuvaraz_IZEVUZ' at 10.0.0.10:8000"));
}

TEST_F(BotSession, LooksForANewServerWhenItsServerGoesAway) {
    ScriptedServer first(m_network, SERVER);
    Begin(Immediate(std::nullopt));
    first.Advertise();
    JoinLobby(first);

    // Killed: the connection is reset, and nobody answers at its address.
    first.Reset();
    m_network.Serve(platform::MakeSocketAddress(SERVER, 8000), Mode::Refuse);
    ASSERT_TRUE(RunUntil([&] { return m_bot->CurrentPhase() == Bot::Phase::Discovering; }))
        << m_diagnostics.str();
    EXPECT_EQ(first.ConnectAttempts(), 2u) << "it tried the server it knew first";
    EXPECT_EQ(TimesSaid("looking for a server"), 2u);

    ScriptedServer second(m_network, {10, 0, 0, 20});
    second.Advertise();
    ExpectRegistration(second, "Computer");
}

// How a connection ends, seen from the player.
enum class Ending { OrderlyClose, Reset };

class BotSessionEndings : public BotSession, public ::testing::WithParamInterface<Ending> {};

TEST_P(BotSessionEndings, ComeBackToTheSameServerAfterAConnectionEnds) {
    ScriptedServer server(m_network, SERVER);
    Begin(Immediate(ServerAddress{SERVER, 8000}));
    JoinLobby(server);
    server.Send(StartGame("ann", 1, false));
    ASSERT_TRUE(RunUntil([&] { return m_bot->CurrentPhase() == Bot::Phase::Playing; }));

    const std::size_t sendsBefore = server.Peer().SendCalls();
    if (GetParam() == Ending::OrderlyClose) {
        server.Close();
    } else {
        server.Reset();
    }
    EXPECT_TRUE(RunUntil([&] { return m_bot->CurrentPhase() == Bot::Phase::Reconnecting; }));
    // As the client does when its server closes: it says goodbye.
    EXPECT_EQ(server.Peer().SendCalls() - sendsBefore,
              GetParam() == Ending::OrderlyClose ? 1u : 0u);
    EXPECT_EQ(m_games.str(), "1970-01-01T00:00:00Z\tann\tunfinished\n");
    ASSERT_TRUE(RunUntil([&] { return server.ConnectAttempts() == 2; }, 2s));
    ExpectRegistration(server, "Computer");
}

INSTANTIATE_TEST_SUITE_P(Endings, BotSessionEndings,
                         ::testing::Values(Ending::OrderlyClose, Ending::Reset));

TEST_F(BotSession, KeepsTryingANamedServerUntilItListensLessAndLessOften) {
    ScriptedServer server(m_network, SERVER, 8000, Mode::Refuse);
    Begin(Immediate(ServerAddress{SERVER, 8000}));
    EXPECT_EQ(m_bot->CurrentPhase(), Bot::Phase::Reconnecting);
    RunFor(40s);
    // At once, then after 5, 10 and 20 s.
    EXPECT_EQ(server.ConnectAttempts(), 4u);
    m_network.Serve(platform::MakeSocketAddress(SERVER, 8000), Mode::Accept);
    ExpectRegistration(server, "Computer", 60s);
    EXPECT_EQ(server.ConnectAttempts(), 5u) << "once its 40 s were over";
    EXPECT_EQ(m_bot->CurrentPhase(), Bot::Phase::Lobby);
}

TEST_F(BotSession, LeavesAServerThatDoesNotAnswerItsRegistrationAndPassesItOver) {
    ScriptedServer silent(m_network, SERVER);
    Begin(Immediate(ServerAddress{SERVER, 8000}));
    ExpectRegistration(silent, "Computer");
    const Clock::time_point registered = m_now;
    ASSERT_TRUE(RunUntil([&] { return !silent.HasClient(); }, 6s)) << "still there";
    EXPECT_GE(m_now - registered, 5s);
    EXPECT_LE(m_now - registered, 5s + 100ms);
    EXPECT_TRUE(Said("did not answer the registration"));

    // Each time it answers nothing the server waits longer: it counts as a
    // failure, and only an answer forgets it.
    std::vector<Clock::time_point> connects{registered};
    while (connects.size() < 4) {
        const std::size_t before = silent.ConnectAttempts();
        ASSERT_TRUE(RunUntil([&] { return silent.ConnectAttempts() > before; }, 70s));
        connects.push_back(m_now);
        ASSERT_TRUE(RunUntil([&] { return !silent.HasClient(); }, 6s));
    }
    // 5 s of silence, then a back-off of 5, 10 and 20 s, and a tick.
    const Clock::duration waits[] = {5s, 10s, 20s};
    for (std::size_t i = 0; i < std::size(waits); ++i) {
        const auto gap = connects[i + 1] - connects[i];
        EXPECT_GE(gap, 5s + waits[i]) << "gap " << i;
        EXPECT_LE(gap, 5s + waits[i] + 1200ms) << "gap " << i;
    }

    // An answer ends it.
    const std::size_t before = silent.ConnectAttempts();
    ASSERT_TRUE(RunUntil([&] { return silent.ConnectAttempts() > before; }, 70s));
    ExpectRegistration(silent, "Computer");
    silent.Send(Players("Computer"));
    RunFor(20s);
    EXPECT_TRUE(silent.HasClient()) << "an answered registration keeps the server";
    EXPECT_EQ(m_bot->CurrentPhase(), Bot::Phase::Lobby);
}

TEST_F(BotSession, WaitsAfterEachRoundOfRefusedAliasesOneSecondDoublingToSixty) {
    ScriptedServer server(m_network, SERVER);
    Begin(Immediate(ServerAddress{SERVER, 8000}));
    // The server refuses every alias, as soon as it comes, for eight rounds.
    std::vector<Clock::time_point> rounds;
    std::size_t registrations = 0;
    while (rounds.size() < 9) {
        const auto record = NextRecord(server, 70s);
        ASSERT_TRUE(record) << m_diagnostics.str();
        ASSERT_EQ(record->messageType, corvane::REGISTER_ALIAS);
        if (record->alias == "Computer") {
            rounds.push_back(m_now);
            if (rounds.size() == 9) {
                break;
            }
        }
        ++registrations;
        server.Send(AliasRecord(corvane::REGISTER_ALIAS, record->alias));
    }
    EXPECT_EQ(registrations, 8u * Bot::ALIASES_PER_ROUND);
    // A round runs through its ten names within a few polls, and waits.
    const Clock::duration waits[] = {1s, 2s, 4s, 8s, 16s, 32s, 60s};
    for (std::size_t i = 0; i < std::size(waits); ++i) {
        const auto gap = rounds[i + 1] - rounds[i];
        EXPECT_GE(gap, waits[i]) << "gap " << i;
        EXPECT_LE(gap, waits[i] + 2s) << "gap " << i;
    }
    // At most one line on standard error per wait, besides the connect.
    EXPECT_EQ(TimesSaid("refused every alias"), 8u) << m_diagnostics.str();
    EXPECT_EQ(TimesSaid("\n"), 8u + 1) << m_diagnostics.str();
    EXPECT_TRUE(server.HasClient()) << "it stays on the server";

    // An alias taken at last puts it in the lobby.
    server.Send(Players("ann,Computer"));
    ASSERT_TRUE(RunUntil([&] { return Said("in the lobby as 'Computer'"); }));
}

TEST_F(BotSession, LeavesWithClientDisconnectWhenStoppedInTheMiddleOfAGame) {
    ScriptedServer server(m_network, SERVER);
    Begin(Immediate(ServerAddress{SERVER, 8000}));
    JoinLobby(server);
    server.Send(StartGame("ann", 1, true));
    ASSERT_TRUE(NextRecord(server)); // its first move

    m_bot->Stop();
    const auto goodbye = server.Receive();
    ASSERT_TRUE(goodbye);
    EXPECT_EQ(corvane::DecodeGameMessage(*goodbye).messageType, corvane::CLIENT_DISCONNECT);
    EXPECT_TRUE(server.SeesEndOfStream());
    EXPECT_EQ(m_games.str(), "1970-01-01T00:00:00Z\tann\tunfinished\n");
    EXPECT_TRUE(Said("left the server"));
    EXPECT_FALSE(m_bot->NextWait().deadline) << "nothing more is due";
}

} // namespace
} // namespace bot
