// The connection table: the cap of ten, the lowest free slot, the ways a
// connection ends, and closing every connection at shutdown.

#include "ServerFixture.h"

#include <cerrno>

using namespace servertest;
using corvane::GameMessage;
using Call = platform::MemoryNetwork::Call;

namespace {

// The server logs this line once in each poll that starts with ten connections, whether or not a
// client is waiting.
const std::string FULL = "Accept refused - Maximum number of Connections reached";

class Connections : public EnabledServerTest {};

} // namespace

TEST_F(Connections, HoldTenAndAcceptTheWaitingClientIntoTheSlotThatFrees) {
    ConnectPeers(10);
    EXPECT_EQ(ConnectionCount(), 10);

    std::size_t mark = Events().size();
    Poll();
    EXPECT_EQ(EventsSince(mark), (std::vector<std::string>{FULL})) << "full, with nobody waiting";

    TestPeer& waiting = AddPeer(21);
    mark = Events().size();
    Poll(2);
    EXPECT_EQ(EventsSince(mark), (std::vector<std::string>{FULL, FULL}));
    EXPECT_EQ(ConnectionCount(), 10);
    EXPECT_FALSE(waiting.End().IsAccepted()) << "the waiting client stays in the queue";
    EXPECT_EQ(network.PendingAccepts(ServerAddress()), 1u);

    peers[3].SendDisconnect();
    mark = Events().size();
    Poll();
    EXPECT_EQ(EventsSince(mark),
              (std::vector<std::string>{FULL, "Client  Disconnected", "127.0.0.14 Disconnected"}))
        << "the accept comes before the receives of the same poll";
    // The previous poll freed slot 3 only after its accept step had passed, so the newcomer gets
    // in with this one and no refusal is logged.
    mark = Events().size();
    Poll();
    EXPECT_EQ(EventsSince(mark), (std::vector<std::string>{"Client 127.0.0.21 Connected"}));
    EXPECT_EQ(ConnectionCount(), 10);

    // The list is in slot order, so it shows where the newcomer sits.
    for (TestPeer* peer : ConnectedPeers()) {
        // Next() takes the list out of each older peer, so the registrations below start with
        // nothing left over. The newcomer was accepted after the close and was not sent that list.
        ASSERT_TRUE(peer == &waiting || peer->Next()) << "the list sent at the close";
    }
    Register(peers[2], "two");
    Register(peers[4], "four");
    Register(waiting, "new");
    ExpectNothingElseWasSent(peers[2]);
    // The newcomer registered last but stands between slots 2 and 4, so it holds slot 3. Appended
    // at the end, it would have given "two,four,new".
    EXPECT_EQ(waiting.SentRecords().back().aliasList, "two,new,four");
}

TEST_F(Connections, OnePollTakesEveryWaitingClientIntoTheLowestFreeSlotsInTurn) {
    ConnectPeers(3);
    // This leaves slots 0 and 2 in use. The three newcomers then fill slots 1, 3 and 4 in turn, as
    // peers[3], peers[4] and peers[5].
    peers[1].SendDisconnect();
    Poll();
    ASSERT_EQ(ConnectionCount(), 2);

    for (uint8_t host : {31, 32, 33}) {
        AddPeer(host);
    }
    const std::size_t mark = Events().size();
    Poll();
    EXPECT_EQ(EventsSince(mark), (std::vector<std::string>{"Client 127.0.0.31 Connected",
                                                           "Client 127.0.0.32 Connected",
                                                           "Client 127.0.0.33 Connected"}));
    EXPECT_EQ(ConnectionCount(), 5);
    EXPECT_EQ(network.PendingAccepts(ServerAddress()), 0u);

    // Empties both older peers of the lists sent so far: peers[2] is read only when peers[0] has
    // nothing, and the loop ends when neither has.
    while (peers[0].Next() || peers[2].Next()) {
    }
    // Registered out of order: the list is in slot order all the same.
    Register(peers[5], "slot4");
    Register(peers[2], "slot2");
    Register(peers[0], "slot0");
    Register(peers[4], "slot3");
    Register(peers[3], "slot1");
    EXPECT_EQ(peers[0].SentRecords().back().aliasList, "slot0,slot1,slot2,slot3,slot4");
}

TEST_F(Connections, AcceptingStopsWhenTheTableFillsAndTheRestWaitForAFreedSlot) {
    ConnectPeers(8);
    for (uint8_t host = 31; host < 36; ++host) {
        AddPeer(host);
    }
    // Eight connections and five waiting clients: two fit, three stay in the queue.
    std::size_t mark = Events().size();
    Poll();
    EXPECT_EQ(EventsSince(mark), (std::vector<std::string>{"Client 127.0.0.31 Connected",
                                                           "Client 127.0.0.32 Connected"}))
        << "two slots were free; the table filled in this poll, so no refusal yet";
    EXPECT_EQ(ConnectionCount(), 10);
    EXPECT_EQ(network.PendingAccepts(ServerAddress()), 3u);

    mark = Events().size();
    Poll();
    EXPECT_EQ(EventsSince(mark), (std::vector<std::string>{FULL}));

    // Two leave in one poll; the next takes two of the three still waiting,
    // in the order they came.
    peers[2].SendDisconnect();
    peers[5].SendDisconnect();
    // This poll still starts with a full table, so it logs a refusal and frees the two slots only
    // when it reads the goodbyes. The mark is set after it to keep those lines out of the
    // comparison.
    Poll();
    mark = Events().size();
    Poll();
    EXPECT_EQ(EventsSince(mark), (std::vector<std::string>{"Client 127.0.0.33 Connected",
                                                           "Client 127.0.0.34 Connected"}));
    EXPECT_EQ(network.PendingAccepts(ServerAddress()), 1u);
    EXPECT_FALSE(peers.back().End().IsAccepted());
}

TEST_F(Connections, ADisconnectingClientIsLoggedByItsAliasAndItsAddress) {
    ConnectPeers(3);
    Register(peers[0], "ann");

    struct Case {
        std::size_t peer;
        std::string line;
    };
    // The second client never registered, so its alias is empty and the line keeps two spaces in a
    // row.
    for (const Case& c : {Case{0, "Client ann Disconnected"}, Case{1, "Client  Disconnected"}}) {
        const int before = ConnectionCount();
        const std::size_t mark = Events().size();
        peers[c.peer].SendDisconnect();
        Poll();
        EXPECT_EQ(EventsSince(mark), (std::vector<std::string>{c.line, peers[c.peer].AddressText() +
                                                                           " Disconnected"}));
        EXPECT_EQ(ConnectionCount(), before - 1);
        EXPECT_TRUE(peers[c.peer].IsClosedByServer());
        // The list is empty both times: "ann" has left by the first check and the others have no
        // alias. It is still sent when the client that left was not on it.
        ExpectListEverywhere("", ConnectedPeers());
    }
}

// Without a goodbye record the server logs only the address line, not the "Client ...
// Disconnected" line before it.
TEST_F(Connections, AClientThatClosesItsEndOrResetsItLeavesTheTableAndTheLists) {
    struct Case {
        const char* how;
        // A pointer to the member function lets both ways of leaving run through the same body.
        void (TestPeer::*leave)();
    };
    for (const Case& c :
         {Case{"end of stream", &TestPeer::Close}, Case{"reset", &TestPeer::Reset}}) {
        peers.clear();
        ASSERT_TRUE(PollUntil([&] { return ConnectionCount() == 0; })) << c.how;
        ConnectPeers(2);
        RegisterAll({"ann", "bob"});
        (peers[0].*c.leave)();
        const std::size_t mark = Events().size();
        Poll();
        EXPECT_EQ(ConnectionCount(), 1) << c.how;
        EXPECT_EQ(EventsSince(mark), (std::vector<std::string>{"127.0.0.11 Disconnected"}))
            << c.how;
        EXPECT_TRUE(peers[0].End().ServerClosed()) << c.how;
        ExpectListEverywhere("bob", {&peers[1]});
    }
}

TEST_F(Connections, AReceiveErrorOtherThanALostConnectionIsIgnored) {
    ConnectPeers(1);
    peers[0].End().FailNextReceive(EINVAL);
    Poll();
    EXPECT_EQ(ConnectionCount(), 1);
    // A registration that still gets through shows that the connection works, not merely that it
    // is counted.
    Register(peers[0], "still-here");
    EXPECT_EQ(Events().back(), "Alias 'still-here' Registered");
}

TEST_F(Connections, RecordsOfTypesTheServerDoesNotActOnChangeNothing) {
    ConnectPeers(2);
    RegisterAll({"ann", "bob"});
    for (int32_t type : {corvane::AVAILABLE_PLAYERS, corvane::OPPONENT_MOVE, corvane::START_GAME,
                         corvane::END_OF_GAME, corvane::SERVER_ADVERTISEMENT, 9, -1}) {
        GameMessage message = Message(type);
        // The alias is registered and the cell is on the board, so a type wrongly taken for a
        // choice of opponent or a move would have something to act on.
        message.alias = "bob";
        message.cell = 4;
        peers[0].Send(message);
        const std::size_t mark = Events().size();
        Poll();
        EXPECT_TRUE(EventsSince(mark).empty()) << "type " << type;
    }
    EXPECT_EQ(ConnectionCount(), 2);
    ExpectNothingElseWasSent(peers[1]);
}

TEST_F(Connections, EveryAcceptedConnectionIsNonBlockingAndProbesAPeerThatFallsSilent) {
    ConnectPeers(1);
    const platform::MemoryPeer& end = peers[0].End();
    EXPECT_TRUE(end.IsNonBlocking());
    // Must be an ASSERT: the lines below dereference the value, so the test has to stop here when
    // no keep-alive was set.
    ASSERT_TRUE(end.KeepAliveSet());
    // Idle 10 s, then 3 probes 5 s apart: a vanished peer is found in 25 s.
    EXPECT_EQ(end.KeepAliveSet()->idleSeconds, 10);
    EXPECT_EQ(end.KeepAliveSet()->intervalSeconds, 5);
    EXPECT_EQ(end.KeepAliveSet()->probes, 3);
}

TEST_F(Connections, ClosingEveryConnectionGoesInSlotOrderAndStopsListening) {
    ConnectPeers(3);
    RegisterAll({"a", "b", "c"});
    const std::size_t mark = Events().size();
    server.CloseAllConnections();

    // No poll comes between the call and this check, so the closes are logged before
    // CloseAllConnections returns.
    EXPECT_EQ(EventsSince(mark),
              (std::vector<std::string>{"127.0.0.11 Disconnected", "127.0.0.12 Disconnected",
                                        "127.0.0.13 Disconnected"}));
    EXPECT_EQ(ConnectionCount(), 0);
    // Each close sends the remaining connections a list without the closed;
    // a list that has not gone out yet gives way to the newer one.
    EXPECT_TRUE(peers[0].IsClosedByServer());
    // Closing "a" sends "b,c" to the other two; closing "b" then sends "c" to the last. So
    // peers[1] ends with "b,c" and peers[2] with "c".
    ExpectListEverywhere("b,c", {&peers[1]});
    EXPECT_TRUE(peers[1].IsClosedByServer());
    ExpectListEverywhere("c", {&peers[2]});
    EXPECT_TRUE(peers[2].IsClosedByServer());

    EXPECT_TRUE(AddPeer(21).End().IsRefused()) << "the listening socket is closed";
}

TEST_F(Connections, AnAcceptErrorFromTheNetworkIsAConnectionThatDiedWaitingAndTheNextIsTaken) {
    // Linux hands an error already pending on a new connection to the accept call, so these say
    // something about that one client and nothing about the listener.
    const int fromTheNetwork[] = {ECONNABORTED, EPROTO,       ENOPROTOOPT, ENETDOWN,   ENONET,
                                  EHOSTDOWN,    EHOSTUNREACH, EOPNOTSUPP,  ENETUNREACH};
    uint8_t host = 11;
    for (const int error : fromTheNetwork) {
        TestPeer& waiting = AddPeer(host++);
        // Only one accept call fails. The client stays queued, and the server has to call accept
        // again within the same poll to reach it.
        network.FailNext(Call::Accept, error);
        Poll();
        EXPECT_TRUE(Failures().empty()) << "errno " << error;
        EXPECT_EQ(Events().back(), "Client " + waiting.AddressText() + " Connected")
            << "errno " << error << ": the client behind it is taken in the same poll";
    }
    EXPECT_EQ(ConnectionCount(), static_cast<int>(std::size(fromTheNetwork)));

    TestPeer& behind = AddPeer(host);
    // EMFILE means the process has run out of file descriptors, so trying the next client at once
    // would not help.
    network.FailNext(Call::Accept, EMFILE);
    Poll();
    ASSERT_EQ(Failures().size(), 1u) << "any other failure is still reported";
    EXPECT_EQ(Failures()[0].kind, server::FailureKind::Accept);
    EXPECT_EQ(Failures()[0].error, EMFILE);
    EXPECT_EQ(Failures()[0].text, "Accept failed");
    EXPECT_FALSE(behind.End().IsAccepted()) << "and ends the poll's accepting";
    EXPECT_TRUE(server.IsPollTimerRunning()) << "polling goes on";
    // The injected failure is used up, so an ordinary poll now takes the client, which kept its
    // place in the queue.
    Poll();
    EXPECT_TRUE(behind.End().IsAccepted());
}

TEST_F(Connections, ASendThatFailsWithAnotherErrorIsNotRetried) {
    ConnectPeers(2);
    RegisterAll({"ann", "bob"});
    // Set before "bob" takes a new alias, so that the send that fails is the one carrying the
    // resulting list to peers[0].
    peers[0].End().FailNextSend(ENOBUFS);
    peers[1].Register("cat");
    Poll();
    EXPECT_EQ(ConnectionCount(), 2) << "the connection stays";
    // Gives the server another poll in which it could send the list again, so the check below
    // would catch a retry.
    Poll();
    EXPECT_FALSE(peers[0].Next()) << "the failed list is not sent later";
    ExpectListEverywhere("ann,cat", {&peers[1]});
    // The next change produces a fresh list that reaches both peers, so the failed send cost
    // peers[0] one list and nothing more.
    peers[1].Register("dan");
    Poll();
    ExpectListEverywhere("ann,dan", AllPeers());
}
