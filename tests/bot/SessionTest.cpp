// The computer player's session against a scripted server on loopback: the
// records it sends, and what it does on the records it gets.

#include "Bot.h"

#include "NetworkIsolation.h"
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

// The other builders here start from this one, so any field a test leaves unset keeps
// GameMessage's own default.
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

// The alias field carries the opponent's name, not the player's. Token and first move are
// independent: token 0 with botFirst true is a valid start, and the tests use it.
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

// Read from the running server, so each test connects to whatever port its own server has.
ServerAddress AddressOf(const ScriptedServer& server) {
    return {server.Address(), server.Port()};
}

class BotSession : public ::testing::Test {
protected:
    // Runs ahead of the test body, so the check comes before a test makes its server or player.
    void SetUp() override { CORVANE_REQUIRE_PRIVATE_NETWORK(); }

    // A player that answers at once, for a server of the test's own.
    static Options Immediate(std::optional<ServerAddress> server) {
        // With both ends of the pause at 0 ms a move is due as soon as it is the player's turn.
        // Passing nullopt for the server makes the player start by discovering one.
        Options options;
        options.server = server;
        options.pauseMin = options.pauseMax = 0ms;
        return options;
    }

    // Builds and starts the player with the fixture's random source, clock and streams. The wall
    // clock stands still at the epoch, which is why the expected game lines begin with
    // 1970-01-01T00:00:00Z. A test that steps time itself passes its own now; the others run on
    // the real clock.
    Bot& Begin(Options options, Clock::time_point now = Clock::now()) {
        Environment environment;
        environment.random = [this] { return static_cast<uint32_t>(m_engine()); };
        environment.wallClock = [] { return std::chrono::system_clock::time_point(); };
        environment.games = &m_games;
        environment.diagnostics = &m_diagnostics;
        m_bot = std::make_unique<Bot>(std::move(options), environment);
        // Kept rather than asserted, so that a test can check it and print the diagnostics, as the
        // discovery tests do.
        m_started = m_bot->Start(now);
        return *m_bot;
    }

    // Runs the player on the real clock, waiting as it asks, until done
    // holds or the bound has passed.
    bool AdvanceUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 5s) {
        const auto deadline = Clock::now() + bound;
        // The condition is tried before the bound, so it runs at least once, and again after each
        // Advance. It may have side effects, such as taking a record from the server: the loop
        // ends at the first true, so nothing calls it again and loses the result.
        while (!done()) {
            if (Clock::now() > deadline) {
                return false;
            }
            Bot::Wait wait = m_bot->NextWait();
            auto left = deadline - Clock::now();
            // The player's own timer shortens the wait, so a move or retry that falls due before
            // the bound is not held up by it.
            if (wait.deadline) {
                left = std::min(left, *wait.deadline - Clock::now());
            }
            // At most 20 ms, because done may depend on the server's side, which the player's
            // descriptors do not show: a timer 300 ms away gives 20. At least 0, because poll
            // takes a negative timeout as waiting without end: a timer 5 ms overdue gives 0.
            const int ms = static_cast<int>(std::clamp<int64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(left).count(), 0, 20));
            ::poll(wait.descriptors.data(), wait.descriptors.size(), ms);
            // Called whether poll found a ready descriptor or timed out, since a timer that has
            // run out makes no descriptor ready.
            m_bot->Advance(Clock::now());
        }
        return true;
    }

    // The next record the player sends, running it meanwhile.
    std::optional<GameMessage> NextRecord(ScriptedServer& server,
                                          std::chrono::milliseconds bound = 5s) {
        std::optional<corvane::GameMessageBytes> bytes;
        // Player and test share one thread, so the server is asked in slices of 10 ms with the
        // player advanced in between; one long wait would keep the player from sending at all. The
        // result of AdvanceUntil is not needed: bytes is empty exactly when the bound passed.
        AdvanceUntil([&] { return (bytes = server.Receive(10ms)).has_value(); }, bound);
        if (!bytes) {
            return std::nullopt;
        }
        return corvane::DecodeGameMessage(*bytes);
    }

    // The player sends nothing while it runs for this long.
    bool SendsNothingFor(ScriptedServer& server, std::chrono::milliseconds time) {
        // Lasts the whole time when it succeeds, and takes the unexpected record off the
        // connection when it fails.
        return !NextRecord(server, time).has_value();
    }

    // Takes the player's next connection, running it meanwhile.
    bool AcceptPlayer(ScriptedServer& server, std::chrono::milliseconds bound = 5s) {
        // For connections the player makes only once it is advanced, after a discovery or a lost
        // connection.
        return AdvanceUntil([&] { return server.Accept(10ms); }, bound);
    }

    // Takes the next record whatever its type, so anything sent ahead of the registration fails
    // here. The ASSERT guards the dereferences below, but it leaves only this helper: the calling
    // test goes on.
    void ExpectRegistration(ScriptedServer& server, const std::string& alias) {
        const auto record = NextRecord(server);
        ASSERT_TRUE(record) << "no registration; the player said:\n" << m_diagnostics.str();
        EXPECT_EQ(record->messageType, corvane::REGISTER_ALIAS);
        EXPECT_EQ(record->alias, alias);
    }

    // A fixed seed, so each run hands the player the same sequence of rolls.
    std::mt19937 m_engine{20261221};
    std::ostringstream m_games;
    std::ostringstream m_diagnostics;
    // Declared after the engine and both streams, and so destroyed before them: the player holds
    // pointers to the streams and a callback into the engine.
    std::unique_ptr<Bot> m_bot;
    bool m_started = false;
};

TEST_F(BotSession, RegistersItsAliasOnConnectingAndTriesTheNextOneWhenItIsRefused) {
    ScriptedServer server;
    Begin(Immediate(AddressOf(server)));
    // Start has already begun the connection to a named server, so the accept succeeds without
    // advancing the player.
    ASSERT_TRUE(server.Accept());
    ExpectRegistration(server, "Computer");

    // The server refuses an alias by sending the registration back with the same alias in it.
    server.Send(AliasRecord(corvane::REGISTER_ALIAS, "Computer"));
    ExpectRegistration(server, "Computer-2");
    // The server's comparison ignores case, and so may its answer.
    server.Send(AliasRecord(corvane::REGISTER_ALIAS, "COMPUTER-2"));
    ExpectRegistration(server, "Computer-3");

    // A refusal of an alias it no longer asks for, and the list that shows it
    // in the lobby, need no answer.
    server.Send(AliasRecord(corvane::REGISTER_ALIAS, "Computer"));
    GameMessage list = Record(corvane::AVAILABLE_PLAYERS);
    list.aliasList = "ann,Computer-3";
    server.Send(list);
    // Silence alone does not show that the late refusal was ignored, so the alias and the phase
    // are checked after it.
    EXPECT_TRUE(SendsNothingFor(server, 300ms));
    EXPECT_EQ(m_bot->Alias(), "Computer-3");
    EXPECT_EQ(m_bot->CurrentPhase(), Bot::Phase::Lobby);
}

struct Seat {
    int32_t token;
    bool botFirst;
};

class BotSessionSeats : public BotSession, public ::testing::WithParamInterface<Seat> {};

TEST_P(BotSessionSeats, PlaysAWholeGameOnFreeCellsThenComesBackToTheLobby) {
    ScriptedServer server;
    Begin(Immediate(AddressOf(server)));
    ASSERT_TRUE(server.Accept());
    ExpectRegistration(server, "Computer");
    // The refusal moves the player off its first alias, so that the registration at the end can
    // show it going back to "Computer" instead of keeping "Computer-2".
    server.Send(AliasRecord(corvane::REGISTER_ALIAS, "Computer")); // taken
    ExpectRegistration(server, "Computer-2");

    // Any token but 0 plays as mark 1. Token 7 moving second gives botMark 1 and theirMark 0, so
    // toMove starts at 0.
    const int32_t botMark = GetParam().token != 0 ? 1 : 0;
    const int32_t theirMark = 1 - botMark;
    server.Send(StartGame("ann", GetParam().token, GetParam().botFirst));
    // The test's own board, built from the records alone, so the moves are judged without relying
    // on what the player believes.
    Board board = EMPTY_BOARD;
    int32_t toMove = GetParam().botFirst ? botMark : theirMark;
    while (!game::Judge(board).IsOver()) {
        if (toMove == botMark) {
            const auto move = NextRecord(server);
            ASSERT_TRUE(move) << "the player did not move on board\n" << m_diagnostics.str();
            ASSERT_EQ(move->messageType, corvane::CLIENT_MOVE);
            // The range is asserted before the cell is used as an index into board.
            ASSERT_GE(move->cell, 0);
            ASSERT_LT(move->cell, corvane::BOARD_CELLS);
            ASSERT_EQ(board[move->cell], corvane::EMPTY_CELL) << "cell " << move->cell;
            board[move->cell] = botMark;
        } else {
            // ann plays the first free cell, which a perfect player beats.
            const int cell = static_cast<int>(
                std::find(board.begin(), board.end(), corvane::EMPTY_CELL) - board.begin());
            board[cell] = theirMark;
            server.Send(OpponentMove(cell));
            // With no pause the player may answer in the same Advance that takes this move, so
            // only the opponent's cell is compared, not the whole board.
            EXPECT_TRUE(AdvanceUntil([&] { return m_bot->CurrentBoard()[cell] == theirMark; }))
                << "the opponent's move was not taken";
        }
        toMove = 1 - toMove;
    }
    ASSERT_NE(game::Judge(board).Winner(), theirMark)
        << "a perfect player lost to the first free cell";
    // A loss is ruled out above, so anything but a win is a draw.
    const bool won = game::Judge(board).Winner() == botMark;
    server.Send(EndOfGame(won ? corvane::RESULT_WIN : corvane::RESULT_DRAW));

    // It leaves as the client leaves, with CLIENT_DISCONNECT, and then joins
    // the lobby again under its first choice of alias.
    const auto leaving = NextRecord(server);
    ASSERT_TRUE(leaving);
    EXPECT_EQ(leaving->messageType, corvane::CLIENT_DISCONNECT);
    // The old connection must be seen to end before the next one is accepted from the same server.
    EXPECT_TRUE(server.SeesEndOfStream());
    EXPECT_EQ(m_games.str(),
              std::string("1970-01-01T00:00:00Z\tann\t") + (won ? "computer won" : "draw") + "\n");
    ASSERT_TRUE(AcceptPlayer(server)) << m_diagnostics.str();
    ExpectRegistration(server, "Computer");
}

// Both marks move first and second; token 7 shows that the mark depends on the token being
// nonzero, not on its being 1.
INSTANTIATE_TEST_SUITE_P(FirstAndSecond, BotSessionSeats,
                         ::testing::Values(Seat{1, true}, Seat{0, false}, Seat{0, true},
                                           Seat{7, false}),
                         [](const auto& info) {
                             // Google Test wants unique names of letters and digits, such as
                             // Token7MovingSecond.
                             return "Token" + std::to_string(info.param.token) +
                                    (info.param.botFirst ? "MovingFirst" : "MovingSecond");
                         });

TEST_F(BotSession, StaysOnItsConnectionWhenTheOpponentLeavesAndCanBeChosenAgain) {
    ScriptedServer server;
    Begin(Immediate(AddressOf(server)));
    ASSERT_TRUE(server.Accept());
    ExpectRegistration(server, "Computer");

    server.Send(StartGame("ann", 1, true));
    const auto first = NextRecord(server);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->messageType, corvane::CLIENT_MOVE);
    // The same record type that makes the player leave after a win or a draw; only the result
    // tells it to stay.
    server.Send(EndOfGame(corvane::RESULT_OPPONENT_LEFT));
    EXPECT_TRUE(SendsNothingFor(server, 300ms)) << "it left a connection the server keeps open";
    EXPECT_EQ(m_bot->CurrentPhase(), Bot::Phase::Lobby);
    EXPECT_EQ(m_games.str(), "1970-01-01T00:00:00Z\tann\topponent left\n");

    // A new game starts from an empty board.
    server.Send(StartGame("bob", 0, true));
    // The second game gives token 0 where the first gave 1, so a mark carried over would show in
    // the check of the cell. A move left over from the first game would leave 7 empty cells, not
    // 8.
    const auto again = NextRecord(server);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->messageType, corvane::CLIENT_MOVE);
    EXPECT_EQ(m_bot->CurrentBoard()[again->cell], 0);
    EXPECT_EQ(
        std::count(m_bot->CurrentBoard().begin(), m_bot->CurrentBoard().end(), corvane::EMPTY_CELL),
        8);
}

TEST_F(BotSession, IgnoresRecordsItDoesNotActOn) {
    ScriptedServer server;
    Begin(Immediate(AddressOf(server)));
    ASSERT_TRUE(server.Accept());
    ExpectRegistration(server, "Computer");
    GameMessage move = Record(corvane::CLIENT_MOVE);
    // A cell on the board, so the record cannot be passed over merely for being out of range.
    move.cell = 4;
    for (const GameMessage& record :
         {move, Record(corvane::CHOOSE_OPPONENT), Record(corvane::CLIENT_DISCONNECT),
          Record(corvane::SERVER_ADVERTISEMENT), Record(9), Record(-1),
          // A move and an end outside any game.
          OpponentMove(4), EndOfGame(corvane::RESULT_WIN)}) {
        server.Send(record);
    }
    EXPECT_TRUE(SendsNothingFor(server, 500ms));
    EXPECT_EQ(m_bot->CurrentPhase(), Bot::Phase::Lobby);
    // The stray END_OF_GAME must not write a result for a game that never began.
    EXPECT_EQ(m_games.str(), "");
}

TEST_F(BotSession, WaitsAShortPauseBeforeEachMove) {
    ScriptedServer server;
    Options options = Immediate(AddressOf(server));
    options.pauseMin = 300ms;
    options.pauseMax = 800ms;
    const Clock::time_point t0{};
    Begin(options, t0);
    ASSERT_TRUE(server.Accept());
    // Asked of the server directly: NextRecord would advance the player to the real time and spoil
    // the clock this test steps by hand.
    ASSERT_TRUE(server.Receive()); // the registration
    server.Send(StartGame("ann", 1, true));

    // The time on the player's clock is the test's; only the records travel
    // for real, and each is waiting before the player is advanced.
    std::set<int64_t> pauses;
    Clock::time_point now = t0;
    int32_t cell = -1;
    for (int move = 0; move < 3; ++move) {
        const Clock::time_point asked = now;
        // Lets the player read the waiting record at the time asked, so its pause is counted from
        // there.
        m_bot->Advance(now);
        // Copied after that Advance, so it already holds the opponent's mark. Copied earlier, that
        // mark would count as the change and end the loop at once.
        const Board before = m_bot->CurrentBoard();
        // The 2 s are on the test's clock. A player that never moves ends the loop there and fails
        // the upper limit below.
        while (m_bot->CurrentBoard() == before && now - asked < 2s) {
            // Steps of 5 ms round the pause up: a move due after 302 ms is seen at 305.
            now += 5ms;
            m_bot->Advance(now);
        }
        const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(now - asked);
        EXPECT_GE(pause, 300ms);
        EXPECT_LE(pause, 805ms); // one step of the test's clock past the longest pause
        pauses.insert(pause.count());
        const auto sent = server.Receive();
        ASSERT_TRUE(sent);
        // The opponent answers in the first free cell.
        const Board& board = m_bot->CurrentBoard();
        // No more than five marks stand here, after the third move, so a free cell is found each
        // time.
        cell = static_cast<int32_t>(std::find(board.begin(), board.end(), corvane::EMPTY_CELL) -
                                    board.begin());
        server.Send(OpponentMove(cell));
    }
    // The set keeps different lengths only, so three equal pauses would leave a single entry.
    EXPECT_GT(pauses.size(), 1u) << "every pause was as long as the first";
}

TEST_F(BotSession, FindsTheServerByItsAdvertisementAndSkipsDatagramsThatAreNone) {
    ScriptedServer server;
    Begin(Immediate(std::nullopt));
    ASSERT_TRUE(m_started) << m_diagnostics.str();
    EXPECT_EQ(m_bot->CurrentPhase(), Bot::Phase::Discovering);

    corvane::ServerAdvertisementBytes wrongType =
        corvane::EncodeServerAdvertisement(server.Advertisement());
    // The rest of the datagram stays a valid advertisement, so the type byte alone must make the
    // player skip it.
    wrongType[0] = 9;
    corvane::test::SendDatagram(wrongType);
    const auto whole = corvane::EncodeServerAdvertisement(server.Advertisement());
    corvane::test::SendDatagram(std::span<const uint8_t>(whole).first(40)); // no port
    // False is the wanted answer: the phase did not change in 300 ms. The real advertisement that
    // follows shows the player still listening after both bad ones.
    EXPECT_FALSE(
        AdvanceUntil([&] { return m_bot->CurrentPhase() != Bot::Phase::Discovering; }, 300ms));

    server.Advertise();
    ASSERT_TRUE(AcceptPlayer(server)) << m_diagnostics.str();
    ExpectRegistration(server, "Computer");
}

TEST_F(BotSession, LooksForANewServerWhenItsServerGoesAway) {
    // Held by pointer so that the server can be destroyed in the middle of the test.
    auto first = std::make_unique<ScriptedServer>();
    Begin(Immediate(std::nullopt));
    ASSERT_TRUE(m_started) << m_diagnostics.str();
    first->Advertise();
    ASSERT_TRUE(AcceptPlayer(*first));
    ExpectRegistration(*first, "Computer");

    first.reset(); // its listener too: nobody answers at its address any more
    // A server found by advertisement is given up for a new search, whereas one named in the
    // options is tried again, as the tests below show.
    ASSERT_TRUE(AdvanceUntil([&] { return m_bot->CurrentPhase() == Bot::Phase::Discovering; }))
        << m_diagnostics.str();

    ScriptedServer second;
    second.Advertise();
    ASSERT_TRUE(AcceptPlayer(second)) << m_diagnostics.str();
    ExpectRegistration(second, "Computer");
}

// How a connection ends, seen from the player.
enum class Ending { OrderlyClose, Reset };

class BotSessionEndings : public BotSession, public ::testing::WithParamInterface<Ending> {};

TEST_P(BotSessionEndings, ComeBackToTheSameServerAfterAConnectionEnds) {
    ScriptedServer server;
    Begin(Immediate(AddressOf(server)));
    ASSERT_TRUE(server.Accept());
    ExpectRegistration(server, "Computer");
    // The opponent moves first, so the player sends no move and its next record can only come from
    // the connection's end. Waiting for Playing makes sure there is a game to be logged as
    // unfinished.
    server.Send(StartGame("ann", 1, false));
    ASSERT_TRUE(AdvanceUntil([&] { return m_bot->CurrentPhase() == Bot::Phase::Playing; }));

    if (GetParam() == Ending::OrderlyClose) {
        // Closes one direction only, so the server can still read the goodbye. A reset ends both,
        // so none is expected in that case.
        server.CloseWriting();
        // As the client does when its server closes: it says goodbye.
        const auto goodbye = NextRecord(server);
        ASSERT_TRUE(goodbye);
        EXPECT_EQ(goodbye->messageType, corvane::CLIENT_DISCONNECT);
    } else {
        server.Reset();
    }
    EXPECT_TRUE(AdvanceUntil([&] { return m_bot->CurrentPhase() == Bot::Phase::Reconnecting; }));
    EXPECT_EQ(m_games.str(), "1970-01-01T00:00:00Z\tann\tunfinished\n");
    ASSERT_TRUE(AcceptPlayer(server)) << m_diagnostics.str();
    ExpectRegistration(server, "Computer");
}

INSTANTIATE_TEST_SUITE_P(Endings, BotSessionEndings,
                         ::testing::Values(Ending::OrderlyClose, Ending::Reset));

TEST_F(BotSession, KeepsTryingANamedServerUntilItListens) {
    // A port that is bound but not listening refuses every connection.
    platform::Socket listener = platform::Socket::Create(platform::Socket::Kind::Tcp);
    // Port 0 lets the system choose a free port, which LocalAddress then reads back for the
    // player.
    ASSERT_EQ(listener.Bind(platform::MakeSocketAddress(corvane::test::LOOPBACK, 0)), 0);
    platform::SocketAddress bound{};
    ASSERT_EQ(listener.LocalAddress(bound), 0);
    Begin(Immediate(ServerAddress{corvane::test::LOOPBACK, platform::AddressPort(bound)}));
    // The refusal has been dealt with inside Start, as nothing has advanced the player yet.
    EXPECT_EQ(m_bot->CurrentPhase(), Bot::Phase::Reconnecting);
    const auto retry = m_bot->NextWait().deadline;
    ASSERT_TRUE(retry);
    // The retry lies in the future, so the player waits between attempts instead of spinning.
    EXPECT_GT(*retry, Clock::now());

    ASSERT_EQ(listener.Listen(platform::LISTEN_BACKLOG), 0);
    // The system completes the connection from the backlog, so the player reaches the lobby before
    // the test calls Accept.
    EXPECT_TRUE(AdvanceUntil([&] { return m_bot->CurrentPhase() == Bot::Phase::Lobby; }))
        << m_diagnostics.str();
    platform::SocketAddress peer{};
    platform::Socket connection = listener.Accept(peer);
    ASSERT_TRUE(connection.IsValid());
    pollfd arrived{connection.Handle(), POLLIN, 0};
    // The player is not advanced again, so the registration must have been sent by the time it
    // reached the lobby.
    ASSERT_EQ(::poll(&arrived, 1, 5000), 1) << "no registration within 5 s";
    corvane::GameMessageBytes bytes{};
    EXPECT_EQ(connection.Receive(bytes), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(corvane::DecodeGameMessage(bytes).alias, "Computer");
}

TEST_F(BotSession, LeavesWithClientDisconnectWhenStoppedInTheMiddleOfAGame) {
    ScriptedServer server;
    Begin(Immediate(AddressOf(server)));
    ASSERT_TRUE(server.Accept());
    ExpectRegistration(server, "Computer");
    server.Send(StartGame("ann", 1, true));
    // Takes the move off the connection, so that the next record read is the goodbye.
    ASSERT_TRUE(NextRecord(server)); // its first move

    m_bot->Stop();
    // Nothing advances the player after Stop, so Stop itself must have sent the goodbye and closed
    // the connection.
    const auto goodbye = server.Receive();
    ASSERT_TRUE(goodbye);
    EXPECT_EQ(corvane::DecodeGameMessage(*goodbye).messageType, corvane::CLIENT_DISCONNECT);
    EXPECT_TRUE(server.SeesEndOfStream());
    EXPECT_EQ(m_games.str(), "1970-01-01T00:00:00Z\tann\tunfinished\n");
    // A stopped player can still be asked what it waits for, and has nothing left to poll.
    EXPECT_TRUE(m_bot->NextWait().descriptors.empty());
}

} // namespace
} // namespace bot
