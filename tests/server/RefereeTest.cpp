// The game table and the referee: pairing players, tokens and the first
// mover, relaying and judging moves, refusing what breaks the rules, and
// ending or abandoning a game.

#include "ServerFixture.h"

#include <set>
#include <vector>

using namespace servertest;
using corvane::GameMessage;

namespace {

// One sent record reduced to what the tests compare. The peer's address is part of the equality,
// so equal records sent to two different peers still differ. Token, turn and alias are left out; a
// test that cares about those reads the GameMessage itself.
struct Sent {
    TestPeer* to;
    int32_t type;
    int32_t value; // the cell of OPPONENT_MOVE, the result of END_OF_GAME
    std::string list;
    bool operator==(const Sent&) const = default;
};

// Google Test prints a failed comparison through this. It dereferences the peer, so a Sent must
// not outlive the peer it points to.
std::ostream& operator<<(std::ostream& out, const Sent& sent) {
    return out << sent.to->AddressText() << " type " << sent.type << " value " << sent.value
               << " list '" << sent.list << "'";
}

// These four builders leave the fields that a type doesn't use at 0 and empty, just as StreamTo
// does. The two must stay in step, or the comparison of whole streams breaks.
Sent List(TestPeer& to, const std::string& list) {
    return {&to, corvane::AVAILABLE_PLAYERS, 0, list};
}
Sent MoveTo(TestPeer& to, int32_t cell) {
    return {&to, corvane::OPPONENT_MOVE, cell, ""};
}
Sent End(TestPeer& to, int32_t result) {
    return {&to, corvane::END_OF_GAME, result, ""};
}
// Equal to a START_GAME to this peer whatever its token, turn and alias, which lets tests expect
// one without knowing how the draw for the first move went.
Sent Start(TestPeer& to) {
    return {&to, corvane::START_GAME, 0, ""};
}

// A move by the first ('F') or the second ('S') mover of a game.
struct Step {
    // Play takes anything other than 'F' as the second mover.
    char by;
    int32_t cell;
};

// Reads the number after the last marker, so "Could not set cell -1, in game 1" gives 1 and not
// the cell. A line without the marker gives -1, which matches no game; a marker with no number
// after it makes std::stoi throw.
int GameIndexIn(const std::string& line) {
    const std::string marker = ", in game ";
    const std::size_t at = line.rfind(marker);
    return at == std::string::npos ? -1 : std::stoi(line.substr(at + marker.size()));
}

class Referee : public GameTest {
protected:
    // What the server sent to one peer since the log was last cleared, in
    // the order of its stream. Only this order is a client's to see: sends
    // to different connections within one poll may come in any order.
    static std::vector<Sent> StreamTo(TestPeer& peer) {
        std::vector<Sent> stream;
        for (const GameMessage& m : peer.SentRecords()) {
            // Only the field that belongs to the type is taken. The other types get 0, so a
            // leftover value in a field they don't use can't make a comparison fail.
            const int32_t value = m.messageType == corvane::OPPONENT_MOVE ? m.cell
                                  : m.messageType == corvane::END_OF_GAME ? m.result
                                                                          : 0;
            stream.push_back({&peer, m.messageType, value,
                              m.messageType == corvane::AVAILABLE_PLAYERS ? m.aliasList : ""});
        }
        return stream;
    }

    // Plays a script written in terms of who starts. The server draws the first mover, so a test
    // can't know in advance which peer that is; the letters are turned into peers here, from the
    // game that was really started.
    void Play(const StartedGame& game, const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            TestPeer& mover = step.by == 'F' ? *game.first : *game.second;
            TestPeer& other = step.by == 'F' ? *game.second : *game.first;
            PlayRelayed(mover, other, step.cell);
        }
    }

    // Sends a move that must be refused with the line; afterwards nobody
    // has been sent anything.
    void ExpectRefused(TestPeer& mover, int32_t cell, const std::string& line, TestPeer& marker) {
        // Counting the lines before the move lets the check below look at just those that this
        // move caused.
        const std::size_t mark = Events().size();
        mover.Move(cell);
        // A failed ASSERT leaves only this helper; the test that called it carries on with its
        // next step.
        ASSERT_TRUE(PollUntil([&] { return Events().size() > mark; }));
        // Comparing the whole vector also fails if the refusal logs a second line.
        EXPECT_EQ(EventsSince(mark), (std::vector<std::string>{line})) << "cell " << cell;
        ExpectNothingElseWasSent(marker);
    }
};

} // namespace

// Slots follow the order of connecting, so peers[4] is connection 4 with alias "e". It chooses the
// lower connection 2 on purpose: if tokens went by who asked, the requester would get 0 and the
// test would fail.
TEST_F(Referee, GivesTokenZeroToTheLowerConnectionAndTheFirstMoveToExactlyOnePlayer) {
    ConnectPeers(5);
    RegisterAll({"a", "b", "c", "d", "e"});
    const StartedGame game = StartGame(peers[4], peers[2]);
    // Each START_GAME carries the other player's alias, so the requester "e" reads "c" here and
    // the opponent reads "e".
    EXPECT_EQ(game.requesterStart.alias, "c");
    EXPECT_EQ(game.requesterStart.token, 1) << "connection 4 chose, and plays 1";
    EXPECT_EQ(game.opponentStart.alias, "e");
    EXPECT_EQ(game.opponentStart.token, 0) << "connection 2 was chosen, and plays 0";
    // The draw may go either way. A sum of 1 accepts both outcomes, but not two players who both
    // wait or both move.
    EXPECT_EQ(game.requesterStart.yourTurn + game.opponentStart.yourTurn, 1);
    // The requester's alias comes first in the name, whichever token it plays.
    EXPECT_EQ(Events().back(), "Game 'e-c' created");
    EXPECT_EQ(GameCount(), 1);
}

TEST_F(Referee, SendsEveryoneTheListAheadOfEachPlayersStartGameInOneSendPerConnection) {
    ConnectPeers(5);
    RegisterAll({"a", "b", "c", "d", "e"});
    // Registering has already caused sends. Without this they would count in both the streams and
    // the number of send calls below.
    ClearSendLog();
    StartGame(peers[4], peers[2]);
    // The three who are not in the game get the list alone. It leaves out "c" and "e", who are no
    // longer free.
    for (int i : {0, 1, 3}) {
        EXPECT_EQ(StreamTo(peers[i]), (std::vector<Sent>{List(peers[i], "a,b,d")})) << "peer " << i;
    }
    EXPECT_EQ(StreamTo(peers[2]), (std::vector<Sent>{List(peers[2], "a,b,d"), Start(peers[2])}));
    EXPECT_EQ(StreamTo(peers[4]), (std::vector<Sent>{List(peers[4], "a,b,d"), Start(peers[4])}));
    // The two players receive two records each, the list and the start, yet still in one send
    // call. A second call for either of them would fail here.
    for (TestPeer& peer : peers) {
        EXPECT_EQ(peer.SendCalls(), 1u) << peer.AddressText();
    }
}

TEST_F(Referee, FindsTheOpponentIgnoringLetterCase) {
    ConnectPeers(3);
    RegisterAll({"Bob", "cat", "ann"});
    peers[2].Choose("BOB");
    ASSERT_TRUE(PollUntil([&] { return GameCount() == 1; }));
    // The list goes out ahead of START_GAME, so it has to be read from each peer before Next can
    // return the start.
    ExpectListEverywhere("cat", AllPeers());
    const auto requesterStart = peers[2].Next();
    // The requester is told the alias as it was registered, "Bob", and not as it typed it. The
    // game's name below is built the same way.
    EXPECT_TRUE(requesterStart && requesterStart->messageType == corvane::START_GAME &&
                requesterStart->alias == "Bob")
        << Describe(requesterStart);
    const auto start = peers[0].Next();
    EXPECT_TRUE(start && start->messageType == corvane::START_GAME && start->alias == "ann")
        << Describe(start);
    EXPECT_EQ(Events().back(), "Game 'ann-Bob' created");
    ExpectNothingElseWasSent(peers[1]);
}

TEST_F(Referee, RefusesEveryChoiceThatCannotPairTwoFreeRegisteredPlayers) {
    ConnectPeers(5);
    // Slot 3 never registers.
    Register(peers[0], "ann");
    Register(peers[1], "bob");
    Register(peers[2], "cat");
    Register(peers[4], "dan");
    // Puts ann and bob in a game, so that the cases can name a requester and an opponent who are
    // already playing. It must remain the only game until the end.
    StartGame(peers[0], peers[1]);

    // One choice that has to fail. The field shown is the alias as the Events line prints it,
    // which differs from the alias sent only where control characters are replaced: "c\x01t\n" has
    // two of them and becomes "c?t?".
    struct Case {
        std::size_t requester;
        std::string alias;
        std::string shown;
        const char* why;
    };
    const Case cases[] = {
        {0, "cat", "cat", "the requester is playing"},
        {2, "BOB", "BOB", "the opponent is playing"},
        {2, "zed", "zed", "nobody has that alias"},
        {3, "cat", "cat", "the requester has not registered"},
        {2, "", "", "the empty alias names a connection that has not registered"},
        {2, "CAT", "CAT", "the alias names the requester itself"},
        {4, "c\x01t\n", "c?t?", "nobody has that alias, shown without its control characters"},
    };
    // All cases run against the same server, so each one also depends on the earlier refusals
    // having changed nothing.
    for (const Case& c : cases) {
        const std::size_t mark = Events().size();
        peers[c.requester].Choose(c.alias);
        ASSERT_TRUE(PollUntil([&] { return Events().size() > mark; }));
        EXPECT_EQ(EventsSince(mark),
                  (std::vector<std::string>{"ChooseOpponent '" + c.shown + "' FAILED"}))
            << c.why;
        EXPECT_EQ(GameCount(), 1) << c.why;
        ExpectNothingElseWasSent(peers[4]);
    }
}

// Game g pairs peers 2g and 2g+1, so peers 2 and 3 play in game 1. That is the slot freed and
// taken again further down.
TEST_F(Referee, RunsFiveGamesAtOnceAndTakesTheLowestFreeGameSlot) {
    ConnectPeers(10);
    RegisterAll({"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"});
    std::vector<StartedGame> games;
    for (int g = 0; g < 5; ++g) {
        games.push_back(StartGame(peers[2 * g], peers[2 * g + 1]));
        EXPECT_EQ(GameCount(), g + 1);
    }
    // A refused move names its game.
    for (int g = 0; g < 5; ++g) {
        const std::size_t mark = Events().size();
        // Cell 9 is off the board and comes from the player whose turn it is, so the move is
        // refused for its cell. The game goes on, and its slot number can be read from the line.
        games[g].first->Move(9);
        ASSERT_TRUE(PollUntil([&] { return Events().size() > mark; }));
        EXPECT_EQ(Events().back(), "Could not set cell 9, in game " + std::to_string(g));
    }

    // Ends game 1 and leaves games 0, 2, 3 and 4 running, so the free slot is in the middle and
    // not at the end.
    peers[2].SendDisconnect();
    Poll();
    // The list sent when the connection goes comes first, then the end of the game; the reads have
    // to follow that order.
    const auto left = PollFor(peers[3]);
    EXPECT_TRUE(left && left->messageType == corvane::AVAILABLE_PLAYERS) << Describe(left);
    const auto told = peers[3].Next();
    EXPECT_TRUE(told && told->messageType == corvane::END_OF_GAME &&
                told->result == corvane::RESULT_OPPONENT_LEFT)
        << Describe(told);
    EXPECT_EQ(GameCount(), 4);
    peers[2].Close();
    // Reads away what the other peers still have waiting, so that later reads start with new
    // records. What peers[3] received was read and checked above.
    for (TestPeer* peer : ConnectedPeers()) {
        while (peer != &peers[3] && peer->Next()) {
        }
    }

    TestPeer& newcomer = Connect(30);
    Register(newcomer, "new");
    // The player who was left behind is free to play again. With slots 0, 2, 3 and 4 taken, this
    // game has to land in slot 1.
    const StartedGame next = StartGame(peers[3], newcomer);
    EXPECT_EQ(GameCount(), 5);
    const std::size_t mark = Events().size();
    // Another refused move, used only to make the server name the game's slot.
    next.first->Move(-1);
    ASSERT_TRUE(PollUntil([&] { return Events().size() > mark; }));
    EXPECT_EQ(GameIndexIn(Events().back()), 1) << Events().back();
}

TEST_F(Referee, RelaysAWinningMoveBeforeTheWinAndTheLossThenClosesTheRequesterFirst) {
    ConnectPeers(3);
    RegisterAll({"ann", "bob", "cat"});
    const StartedGame game = StartGame(peers[0], peers[1]);
    // The chosen player wins, so the last mover is not the requester.
    TestPeer& winner = peers[1];
    TestPeer& loser = peers[0];
    const bool winnerFirst = game.first == &winner;
    // Both scripts give the winner cells 0 and 1 and bring it to its turn, so that cell 2
    // completes the top row. If the loser starts, it needs a third move first; it plays 8, since
    // 3, 4 and 8 make no line.
    Play(game, winnerFirst ? std::vector<Step>{{'F', 0}, {'S', 3}, {'F', 1}, {'S', 4}}
                           : std::vector<Step>{{'F', 3}, {'S', 0}, {'F', 4}, {'S', 1}, {'F', 8}});
    ClearSendLog();
    const std::size_t mark = Events().size();
    winner.Move(2);
    // Of the three connections only the third player's remains once both players have been closed.
    ASSERT_TRUE(PollUntil([&] { return ConnectionCount() == 1; }));

    // The winner's END_OF_GAME and the list sent at the loser's close go out
    // ahead of the winner's own close; the third player gets the newest list.
    EXPECT_EQ(StreamTo(loser),
              (std::vector<Sent>{MoveTo(loser, 2), End(loser, corvane::RESULT_LOSE)}));
    EXPECT_EQ(StreamTo(winner),
              (std::vector<Sent>{End(winner, corvane::RESULT_WIN), List(winner, "cat")}));
    // Two connections closed, yet this peer gets a single list, the one with both players gone.
    EXPECT_EQ(StreamTo(peers[2]), (std::vector<Sent>{List(peers[2], "cat")}));
    EXPECT_EQ(EventsSince(mark),
              (std::vector<std::string>{"127.0.0.11 Disconnected", "127.0.0.12 Disconnected"}));
    EXPECT_EQ(GameCount(), 0);

    // From here on the records are read at the clients' end, which shows that they arrive before
    // the close and are not lost with it.
    const auto relayed = loser.Next();
    EXPECT_TRUE(relayed && relayed->messageType == corvane::OPPONENT_MOVE && relayed->cell == 2);
    const auto lost = loser.Next();
    EXPECT_TRUE(lost && lost->result == corvane::RESULT_LOSE) << Describe(lost);
    EXPECT_TRUE(loser.IsClosedByServer());
    const auto won = winner.Next();
    EXPECT_TRUE(won && won->messageType == corvane::END_OF_GAME &&
                won->result == corvane::RESULT_WIN)
        << Describe(won);
    EXPECT_TRUE(winner.Next());
    EXPECT_TRUE(winner.IsClosedByServer());
}

// In the first case the first mover ends with 0, 1, 5, 6 and 8, which hold no line, and its last
// cell 1 also blocks the column 1, 4, 7. In the second it holds 0, 1, 4 and 6, and cell 8
// completes the diagonal 0, 4, 8 as the board fills up, so the win has to be looked for before the
// draw.
TEST_F(Referee, ANinthMoveEndsTheGameWithAWinWhenItCompletesALineElseADraw) {
    struct Case {
        const char* name;
        std::vector<Step> firstEight;
        int32_t lastCell;
        int32_t moverResult;
        int32_t otherResult;
    };
    const Case cases[] = {
        {"no line",
         {{'F', 0}, {'S', 4}, {'F', 8}, {'S', 2}, {'F', 6}, {'S', 3}, {'F', 5}, {'S', 7}},
         1,
         corvane::RESULT_DRAW,
         corvane::RESULT_DRAW},
        {"a line",
         {{'F', 0}, {'S', 2}, {'F', 4}, {'S', 3}, {'F', 1}, {'S', 5}, {'F', 6}, {'S', 7}},
         8,
         corvane::RESULT_WIN,
         corvane::RESULT_LOSE},
    };
    for (const Case& c : cases) {
        peers.clear(); // the players of the last case, closed by the server
        TestPeer& ann = Connect(11);
        TestPeer& bob = Connect(12);
        Register(ann, "ann");
        Register(bob, "bob");
        // Ann asks in both cases, so she is the requester whether or not she moves first. The
        // expected streams keep these two roles apart.
        const StartedGame game = StartGame(ann, bob);
        Play(game, c.firstEight);
        ClearSendLog();
        const std::size_t mark = Events().size();
        game.first->Move(c.lastCell);
        ASSERT_TRUE(PollUntil([&] { return ConnectionCount() == 0; })) << c.name;

        // The opponent also gets the list sent when the requester's
        // connection closes, ahead of its own close.
        const auto expectedStream = [&](TestPeer& peer) {
            std::vector<Sent> stream;
            // The ninth move is always the first mover's, so only the second mover has it relayed.
            if (&peer == game.second) {
                stream.push_back(MoveTo(peer, c.lastCell));
            }
            stream.push_back(End(peer, &peer == game.first ? c.moverResult : c.otherResult));
            // Bob's list is empty, since nobody is registered apart from the two players.
            if (&peer == &bob) {
                stream.push_back(List(peer, ""));
            }
            return stream;
        };
        EXPECT_EQ(StreamTo(ann), expectedStream(ann)) << c.name;
        EXPECT_EQ(StreamTo(bob), expectedStream(bob)) << c.name;
        EXPECT_EQ(EventsSince(mark),
                  (std::vector<std::string>{ann.AddressText() + " Disconnected",
                                            bob.AddressText() + " Disconnected"}))
            << c.name << ": the requester's connection is closed first";
        EXPECT_EQ(GameCount(), 0) << c.name;
    }
}

TEST_F(Referee, RefusesMovesOutOfTurnOrOntoABadCellAndTheGameGoesOn) {
    ConnectPeers(3);
    RegisterAll({"ann", "bob", "cat"});
    const StartedGame game = StartGame(peers[0], peers[1]);
    TestPeer& first = *game.first;
    TestPeer& second = *game.second;
    // The line names the connection by its slot. Ann has slot 0 and bob slot 1, and the draw
    // decides which of them moves first.
    const std::string firstIndex = &first == &peers[0] ? "0" : "1";
    Play(game, {{'F', 4}});

    const std::string outOfTurn = "Move out of turn from " + firstIndex + ", in game 0";
    struct Refused {
        TestPeer* mover;
        int32_t cell;
        std::string line;
    };
    // The first mover's three tries are a free cell, a taken one and one off the board. All give
    // the same line, which shows that the turn is checked before the cell.
    const Refused refusals[] = {
        {&second, 4, "Could not set cell 4, in game 0"},   // taken
        {&second, -1, "Could not set cell -1, in game 0"}, // off the board
        {&second, 9, "Could not set cell 9, in game 0"},
        {&first, 0, outOfTurn}, // out of turn, whatever the cell
        {&first, 4, outOfTurn},
        {&first, 12, outOfTurn},
    };
    for (const Refused& r : refusals) {
        ExpectRefused(*r.mover, r.cell, r.line, peers[2]);
    }

    // None of them was recorded: cell 0 is still free, and the first mover
    // still holds the centre, which its diagonal then completes.
    Play(game, {{'S', 0}, {'F', 2}, {'S', 1}});
    first.Move(6);
    const auto won = PollFor(first);
    EXPECT_TRUE(won && won->messageType == corvane::END_OF_GAME &&
                won->result == corvane::RESULT_WIN)
        << Describe(won);
}

// One stray move gives two lines, first for the opponent it could not be relayed to, then for the
// game it could not be recorded in. Connection 2 is registered and free, so only the lack of a
// game stops it.
TEST_F(Referee, AMoveFromAConnectionInNoGameIsLoggedAndGoesNowhere) {
    ConnectPeers(3);
    RegisterAll({"ann", "bob", "cat"});
    StartGame(peers[0], peers[1]);
    const std::size_t mark = Events().size();
    peers[2].Move(4);
    ASSERT_TRUE(PollUntil([&] { return Events().size() > mark; }));
    EXPECT_EQ(EventsSince(mark), (std::vector<std::string>{"Opponent not found for 2",
                                                           "Game for connection 2 not found"}));
    ExpectNothingElseWasSent(peers[2]);
}

TEST_F(Referee, APlayerLostWhenItsStartGoesOutLeavesAGameTheOtherPlayerIsToldOfInOrder) {
    // Which of the two is sent to first depends on their slots: both orders.
    for (const bool requesterInLowerSlot : {true, false}) {
        peers.clear();
        // The next pair needs slots 0 and 1 again, so the server must first have noticed that the
        // last opponent is gone. In the first round this holds at once.
        ASSERT_TRUE(PollUntil([&] { return ConnectionCount() == 0; }));
        ConnectPeers(2);
        TestPeer& requester = requesterInLowerSlot ? peers[0] : peers[1];
        TestPeer& opponent = requesterInLowerSlot ? peers[1] : peers[0];
        Register(requester, "bob");
        Register(opponent, "ann");
        const std::size_t mark = Events().size();
        ClearSendLog();
        // Set after both have registered and just before the choice, so that the send which fails
        // is the one that follows the new game.
        requester.End().FailNextSend(ECONNRESET);
        requester.Choose("ann");
        ASSERT_TRUE(PollUntil([&] { return ConnectionCount() == 1; }));
        Poll(); // what a lower slot could get only at the next poll

        EXPECT_EQ(EventsSince(mark),
                  (std::vector<std::string>{"Game 'bob-ann' created",
                                            requester.AddressText() + " Disconnected"}))
            << "requester in the lower slot: " << requesterInLowerSlot;
        EXPECT_EQ(GameCount(), 0);
        const std::vector<Sent> stream = StreamTo(opponent);
        // At least a list, the start and the end of the game. The check is fatal because front()
        // and back() below need a stream that isn't empty.
        ASSERT_GE(stream.size(), 3u);
        EXPECT_EQ(stream.front().type, corvane::AVAILABLE_PLAYERS);
        // Only the first record, the last one and the single start are pinned down. How many lists
        // come between them is left open for the two slot orders.
        const auto start = std::find(stream.begin(), stream.end(), Start(opponent));
        ASSERT_NE(start, stream.end()) << "the opponent was never started";
        EXPECT_EQ(stream.back(), End(opponent, corvane::RESULT_OPPONENT_LEFT))
            << "the end of the game comes after its start";
        EXPECT_EQ(std::count_if(stream.begin(), stream.end(),
                                [](const Sent& sent) { return sent.type == corvane::START_GAME; }),
                  1);
        // Sent has no alias, so the name in the start is looked up in the full records.
        const auto told = opponent.SentRecords();
        const auto startRecord = std::find_if(told.begin(), told.end(), [](const GameMessage& m) {
            return m.messageType == corvane::START_GAME;
        });
        ASSERT_NE(startRecord, told.end());
        EXPECT_EQ(startRecord->alias, "bob") << "the start names the opponent";
        EXPECT_TRUE(requester.IsClosedByServer());
    }
}

TEST_F(Referee, AnOpponentLostWhenAMoveIsRelayedEndsTheGameForTheMoverAloneAndQuietly) {
    ConnectPeers(3);
    RegisterAll({"ann", "bob", "cat"});
    const StartedGame game = StartGame(peers[0], peers[1]);
    const std::size_t mark = Events().size();
    // The relay is the next thing sent to the second mover, so its connection is lost in the
    // middle of handling the first mover's move.
    game.second->End().FailNextSend(ECONNRESET);
    game.first->Move(4);
    ASSERT_TRUE(PollUntil([&] { return ConnectionCount() == 2; }));

    // Just one line is allowed. A game removed too early would add the "not found" lines of a move
    // from outside any game.
    EXPECT_EQ(EventsSince(mark),
              (std::vector<std::string>{game.second->AddressText() + " Disconnected"}))
        << "a move that was relayed and recorded is no move from outside a game";
    EXPECT_EQ(GameCount(), 0);
    const auto told = PollFor(*game.first);
    EXPECT_TRUE(told && told->messageType == corvane::AVAILABLE_PLAYERS) << Describe(told);
    const auto left = game.first->Next();
    EXPECT_TRUE(left && left->messageType == corvane::END_OF_GAME &&
                left->result == corvane::RESULT_OPPONENT_LEFT)
        << Describe(left);
}

TEST_F(Referee, TheFirstMoverFollowsTheSeedTheServerWasGiven) {
    // A server of its own for each draw, seeded as given.
    auto requesterMovesFirst = [](unsigned seed) -> std::optional<bool> {
        // Declared first so that it is destroyed last; the server and both peers are built on it.
        platform::MemoryNetwork network;
        RecordingServer server(network, seed);
        server.SetLocalAddress({127, 0, 0, 1}, TEST_PORT);
        if (!server.OpenListenSocket(TEST_PORT) || !server.StartListening()) {
            return std::nullopt;
        }
        TestPeer requester(network, server.ListeningAddress(), 11);
        TestPeer opponent(network, server.ListeningAddress(), 12);
        requester.Register("a");
        opponent.Register("b");
        for (int poll = 0; poll < 3; ++poll) { // one accept per poll
            server.OnPollTimer();
        }
        requester.Choose("b");
        server.OnPollTimer();
        std::optional<GameMessage> start;
        // Skips the lists ahead of the start. It also stops when nothing is left to read, and
        // start is then empty.
        while ((start = requester.Next()) && start->messageType != corvane::START_GAME) {
        }
        if (!start) {
            return std::nullopt;
        }
        return start->yourTurn == 1;
    };

    const auto once = requesterMovesFirst(1);
    ASSERT_TRUE(once);
    // Each call builds a new server, so only the seed can make the two results agree by rule.
    EXPECT_EQ(requesterMovesFirst(1), once) << "the same seed, the same draw";
    // A set of bool holds two values at most, so a size of 2 means that each player started at
    // least once. The seeds are fixed, so the result doesn't vary from run to run.
    std::set<bool> outcomes;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        const auto first = requesterMovesFirst(seed);
        ASSERT_TRUE(first) << "seed " << seed;
        outcomes.insert(*first);
    }
    EXPECT_EQ(outcomes.size(), 2u) << "over twelve seeds both players get to start";
}

namespace {

enum class Leaving { SendsClientDisconnect, ClosesItsEnd, TimesOut, IsReset };

struct LeavingCase {
    const char* name;
    bool requesterLeaves;
    Leaving how;
};

// Google Test finds this by its name and shows the case's name in its output; otherwise it would
// print the raw bytes of the struct.
void PrintTo(const LeavingCase& c, std::ostream* out) {
    *out << c.name;
}

// Adds the parameter to the fixture, so the same test body runs once for each way of leaving.
class OpponentLeaving : public Referee, public ::testing::WithParamInterface<LeavingCase> {};

} // namespace

TEST_P(OpponentLeaving, EndsTheGameForTheOtherPlayerWhoStaysConnectedAndFree) {
    ConnectPeers(3);
    RegisterAll({"ann", "bob", "cat"});
    StartGame(peers[0], peers[1]);
    TestPeer& leaver = GetParam().requesterLeaves ? peers[0] : peers[1];
    TestPeer& stayer = GetParam().requesterLeaves ? peers[1] : peers[0];
    // Peers take slots in the order they connect, so the index in peers is also the connection
    // number in the Events lines.
    const int stayerIndex = GetParam().requesterLeaves ? 1 : 0;

    const std::size_t mark = Events().size();
    switch (GetParam().how) {
    case Leaving::SendsClientDisconnect:
        leaver.SendDisconnect();
        break;
    case Leaving::ClosesItsEnd:
        leaver.Close();
        break;
    case Leaving::TimesOut:
        leaver.End().FailNextReceive(ETIMEDOUT);
        break;
    case Leaving::IsReset:
        leaver.Reset();
        break;
    }
    ASSERT_TRUE(PollUntil([&] { return ConnectionCount() == 2; }));
    std::vector<std::string> expected;
    // Only a client that says goodbye gets the extra line with its alias, and that line comes
    // before the one for the closed connection. The other three ways log the address alone.
    if (GetParam().how == Leaving::SendsClientDisconnect) {
        expected.push_back("Client " + leaver.Alias() + " Disconnected");
    }
    expected.push_back(leaver.AddressText() + " Disconnected");
    EXPECT_EQ(EventsSince(mark), expected);
    EXPECT_EQ(GameCount(), 0);

    // The list sent at the close is built while the game still runs, so it
    // leaves the remaining player out.
    ExpectListEverywhere("cat", {&stayer, &peers[2]});
    const auto told = stayer.Next();
    EXPECT_TRUE(told && told->messageType == corvane::END_OF_GAME &&
                told->result == corvane::RESULT_OPPONENT_LEFT)
        << Describe(told);

    const std::size_t later = Events().size();
    // A move after the end must be treated like one from a player who was never in a game, which
    // shows that nothing ties the stayer to the old game.
    stayer.Move(4);
    ASSERT_TRUE(PollUntil([&] { return Events().size() > later; }));
    const std::string index = std::to_string(stayerIndex);
    EXPECT_EQ(EventsSince(later),
              (std::vector<std::string>{"Opponent not found for " + index,
                                        "Game for connection " + index + " not found"}));
    // Registering again under the same alias makes the server send a new list. The stayer is on it
    // now, because its game is over; the order is by slot, so cat comes last.
    peers[2].Register("cat");
    Poll();
    ExpectListEverywhere(stayerIndex == 0 ? "ann,cat" : "bob,cat", {&stayer, &peers[2]});
}

// The names become part of the test names, so they must be unique and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Referee, OpponentLeaving,
    ::testing::Values(
        LeavingCase{"RequesterSendsClientDisconnect", true, Leaving::SendsClientDisconnect},
        LeavingCase{"OpponentSendsClientDisconnect", false, Leaving::SendsClientDisconnect},
        LeavingCase{"RequesterClosesItsEnd", true, Leaving::ClosesItsEnd},
        LeavingCase{"OpponentTimesOut", false, Leaving::TimesOut},
        LeavingCase{"RequesterIsReset", true, Leaving::IsReset}),
    [](const ::testing::TestParamInfo<LeavingCase>& info) { return info.param.name; });

namespace {

using server::GameCreation;
using server::GameRefusal;
using server::MoveCheck;
using server::MoveJudgement;
using server::MoveOutcome;
using server::MoveRefusal;

} // namespace

TEST(RefereeVerdicts, CreatingAGameRefusesWithTheReasonAndTakesTheLowestFreeSlot) {
    // The qualified name is needed, since plain Referee is the fixture in this file. These tests
    // call it directly, without a server or a network.
    server::Referee referee;
    EXPECT_EQ(referee.CreateGame(4, 2), (GameCreation{GameRefusal::None, 0}));
    EXPECT_EQ(referee.CreateGame(6, 7), (GameCreation{GameRefusal::None, 1}));
    struct Case {
        const char* what;
        int requester;
        int opponent;
        GameRefusal refusal;
    };
    // Connections 2 and 4 play in game 0, 6 and 7 in game 1. Each case breaks one rule only, so
    // the reason it gets doesn't depend on the order of the checks.
    const Case cases[] = {
        {"nobody named", 0, -1, GameRefusal::NoOpponent},
        {"oneself", 0, 0, GameRefusal::SamePlayer},
        {"the requester plays", 2, 0, GameRefusal::RequesterPlaying},
        {"the opponent plays", 0, 7, GameRefusal::OpponentPlaying},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(referee.CreateGame(c.requester, c.opponent), (GameCreation{c.refusal, -1}))
            << c.what;
    }
    EXPECT_EQ(referee.GameCount(), 2) << "no refusal took a slot";
    // Connection 0 appears in every refused pair and must not be in the set.
    EXPECT_EQ(referee.PlayingConnections(), server::ConnectionSet{}.set(2).set(4).set(6).set(7));

    EXPECT_EQ(referee.GetToken(0, 2), 0) << "the lower connection plays 0, though chosen";
    EXPECT_EQ(referee.GetToken(0, 4), 1);
    EXPECT_EQ(referee.GetOpponent(4), 2);
    EXPECT_EQ(referee.GetOpponent(2), 4);
    EXPECT_EQ(referee.GetOpponent(5), -1);

    referee.FreeGame(0);
    // Four new pairs, from 10 and 11 up to 16 and 17, join the game of 6 and 7 and fill all five
    // slots.
    for (int pair = 0; pair < 4; ++pair) {
        EXPECT_TRUE(referee.CreateGame(10 + 2 * pair, 11 + 2 * pair).Created());
    }
    EXPECT_EQ(referee.Games()[0].connectionA, 10) << "the freed slot was taken first";
    // Connections 0 and 1 are both free, so the full table is the only reason left to refuse them.
    EXPECT_EQ(referee.CreateGame(0, 1), (GameCreation{GameRefusal::AllGamesInUse, -1}));
}

TEST(RefereeVerdicts, AMoveIsCheckedRecordedAndJudgedAsTheMoverSeesIt) {
    server::Referee referee;
    ASSERT_TRUE(referee.CreateGame(3, 1).Created());
    // The flag says whether the requester starts. It is false here, so the turn goes to the chosen
    // connection 1, though 3 asked for the game.
    referee.SetFirstMover(0, false); // connection 1 (token 0) moves first
    EXPECT_EQ(referee.CheckMove(3, 4), (MoveCheck{MoveRefusal::OutOfTurn, 0}));
    EXPECT_EQ(referee.CheckMove(8, 4), (MoveCheck{MoveRefusal::NotInGame, -1}));
    EXPECT_EQ(referee.CheckMove(1, 9), (MoveCheck{MoveRefusal::BadCell, 0}));
    EXPECT_EQ(referee.CheckMove(1, -1), (MoveCheck{MoveRefusal::BadCell, 0}));
    // Checking records nothing: cell 4 passes for connection 1 here and is still free when 3 takes
    // it below.
    EXPECT_EQ(referee.CheckMove(1, 4), (MoveCheck{MoveRefusal::None, 0}));

    // 0 takes the left column while X plays 4 and 8.
    struct Step {
        int mover;
        int32_t cell;
        MoveOutcome outcome;
    };
    const Step steps[] = {
        {1, 0, MoveOutcome::GoingOn}, {3, 4, MoveOutcome::GoingOn}, {1, 3, MoveOutcome::GoingOn},
        {3, 8, MoveOutcome::GoingOn}, {1, 6, MoveOutcome::Won},
    };
    for (const Step& step : steps) {
        // The order is check, record, judge. Judging looks at the cells already recorded, so a win
        // shows only after the winning cell has been set.
        ASSERT_EQ(referee.CheckMove(step.mover, step.cell).refusal, MoveRefusal::None)
            << "cell " << step.cell;
        EXPECT_EQ(referee.RecordMove(step.mover, step.cell), 0);
        EXPECT_EQ(referee.JudgeMove(step.mover), (MoveJudgement{step.outcome, 0}))
            << "cell " << step.cell;
    }
    // The answer is BadCell and not OutOfTurn: the turn has passed to 3 even though the game is
    // won. A verdict doesn't remove the game; that takes FreeGame.
    EXPECT_EQ(referee.CheckMove(3, 0), (MoveCheck{MoveRefusal::BadCell, 0})) << "taken";
    EXPECT_EQ(referee.JudgeMove(3), (MoveJudgement{MoveOutcome::GoingOn, 0}))
        << "only the mover's own lines count for it";
    EXPECT_EQ(referee.RecordMove(8, 5), -1);
    EXPECT_EQ(referee.JudgeMove(8), (MoveJudgement{MoveOutcome::NoGame, -1}));
}

// The same two boards as in the ninth move test above, here without a server, so a failure in both
// points to the judging and not to the sending.
TEST(RefereeVerdicts, AFullBoardWithoutALineIsADrawAndALineOnTheLastCellAWin) {
    struct Case {
        const char* what;
        std::vector<int32_t> cells; // alternately by the first and the second mover
        MoveOutcome last;
    };
    const Case cases[] = {
        {"no line", {0, 4, 8, 2, 6, 3, 5, 7, 1}, MoveOutcome::Drawn},
        {"a line", {0, 2, 4, 3, 1, 5, 6, 7, 8}, MoveOutcome::Won},
    };
    for (const Case& c : cases) {
        server::Referee referee;
        ASSERT_TRUE(referee.CreateGame(0, 1).Created());
        referee.SetFirstMover(0, true);
        MoveJudgement judged;
        for (std::size_t i = 0; i < c.cells.size(); ++i) {
            // The requester 0 was made first mover, so it has the even positions and also the
            // ninth move, at i = 8.
            const int mover = i % 2 == 0 ? 0 : 1;
            ASSERT_EQ(referee.CheckMove(mover, c.cells[i]).refusal, MoveRefusal::None) << c.what;
            referee.RecordMove(mover, c.cells[i]);
            judged = referee.JudgeMove(mover);
            // Each of the first eight moves must leave the game open, which catches a draw or a
            // win that is called too early.
            if (i + 1 < c.cells.size()) {
                ASSERT_EQ(judged.outcome, MoveOutcome::GoingOn) << c.what << ", move " << i;
            }
        }
        EXPECT_EQ(judged, (MoveJudgement{c.last, 0})) << c.what;
    }
}
