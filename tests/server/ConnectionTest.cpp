// The connection table: the cap of ten, the lowest free slot, the ways a
// connection ends, and "Shutdown Server".

#include "ServerFixture.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace servertest;
using corvane::GameMessage;

namespace {

const std::string FULL = "Accept refused - Maximum number of Connections reached";

class Connections : public EnabledServerTest {
protected:
    std::vector<std::string> NewEvents(std::size_t since) const {
        const auto all = Events();
        return {all.begin() + static_cast<std::ptrdiff_t>(since), all.end()};
    }
};

int IntOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    ::getsockopt(fd, level, name, &value, &length);
    return value;
}

} // namespace

TEST_F(Connections, HoldTenAndAcceptTheWaitingClientIntoTheSlotThatFrees) {
    ConnectPeers(10);
    EXPECT_EQ(ConnectionCount(), 10);

    std::size_t mark = Events().size();
    Poll();
    EXPECT_EQ(NewEvents(mark), (std::vector<std::string>{FULL})) << "full, with nobody waiting";

    TestPeer& waiting = peers.emplace_back(21, port);
    ASSERT_TRUE(waiting.IsConnected()) << "the connection completes in the listening queue";
    mark = Events().size();
    Poll(2);
    EXPECT_EQ(NewEvents(mark), (std::vector<std::string>{FULL, FULL}));
    EXPECT_EQ(ConnectionCount(), 10);

    peers[3].SendDisconnect();
    mark = Events().size();
    Poll();
    EXPECT_EQ(NewEvents(mark),
              (std::vector<std::string>{FULL, "Client  Disconnected", "127.0.0.14 Disconnected"}))
        << "the accept comes before the receives of the same poll";
    peers[3].Close();
    mark = Events().size();
    Poll();
    EXPECT_EQ(NewEvents(mark), (std::vector<std::string>{"Client 127.0.0.21 Connected"}));
    EXPECT_EQ(ConnectionCount(), 10);

    // The list is in slot order, so it shows where the newcomer sits.
    for (TestPeer* peer : ConnectedPeers()) {
        ASSERT_TRUE(peer == &waiting || peer->Next()) << "the list sent at the close";
    }
    Register(peers[2], "two");
    Register(peers[4], "four");
    Register(waiting, "new");
    ExpectNothingElseWasSent(peers[2]);
    EXPECT_EQ(SentTo(waiting.Port()).back().aliasList, "two,new,four");
}

TEST_F(Connections, NewClientsTakeTheLowestFreeSlotsOnePerPoll) {
    ConnectPeers(3);
    peers[1].SendDisconnect();
    Poll();
    peers[1].Close();
    ASSERT_EQ(ConnectionCount(), 2);

    for (uint8_t host : {31, 32, 33}) {
        ASSERT_TRUE(peers.emplace_back(host, port).IsConnected());
    }
    for (const char* address : {"127.0.0.31", "127.0.0.32", "127.0.0.33"}) {
        const std::size_t mark = Events().size();
        Poll();
        EXPECT_EQ(NewEvents(mark),
                  (std::vector<std::string>{std::string("Client ") + address + " Connected"}));
    }
    EXPECT_EQ(ConnectionCount(), 5);

    while (peers[0].Next(50ms) || peers[2].Next(50ms)) {
    }
    // Registered out of order: the list is in slot order all the same.
    Register(peers[5], "slot4");
    Register(peers[2], "slot2");
    Register(peers[0], "slot0");
    Register(peers[4], "slot3");
    Register(peers[3], "slot1");
    EXPECT_EQ(SentTo(peers[0].Port()).back().aliasList, "slot0,slot1,slot2,slot3,slot4");
}

TEST_F(Connections, ADisconnectingClientIsLoggedByItsAliasAndItsAddress) {
    ConnectPeers(3);
    Register(peers[0], "ann");

    struct Case {
        std::size_t peer;
        std::string line;
    };
    for (const Case& c : {Case{0, "Client ann Disconnected"}, Case{1, "Client  Disconnected"}}) {
        const int before = ConnectionCount();
        const std::size_t mark = Events().size();
        peers[c.peer].SendDisconnect();
        Poll();
        EXPECT_EQ(NewEvents(mark), (std::vector<std::string>{c.line, peers[c.peer].AddressText() +
                                                                         " Disconnected"}));
        EXPECT_EQ(ConnectionCount(), before - 1);
        EXPECT_TRUE(peers[c.peer].IsClosedByServer());
        peers[c.peer].Close();
        ExpectListEverywhere("", ConnectedPeers());
    }
}

TEST_F(Connections, AClientThatClosesItsEndLeavesTheTableAndTheLists) {
    ConnectPeers(2);
    RegisterAll({"ann", "bob"});
    peers[0].Close();
    const std::size_t mark = Events().size();
    ASSERT_TRUE(PollUntil([&] { return ConnectionCount() == 1; }));
    EXPECT_EQ(NewEvents(mark), (std::vector<std::string>{"127.0.0.11 Disconnected"}));
    ExpectListEverywhere("bob", {&peers[1]});
}

TEST_F(Connections, AReceiveErrorOtherThanALostConnectionIsIgnored) {
    ConnectPeers(1);
    FailNextReceiveFrom(peers[0].Port(), EINVAL);
    Poll();
    EXPECT_EQ(ConnectionCount(), 1);
    Register(peers[0], "still-here");
    EXPECT_EQ(Events().back(), "Alias 'still-here' Registered");
}

TEST_F(Connections, RecordsOfTypesTheServerDoesNotActOnChangeNothing) {
    ConnectPeers(2);
    RegisterAll({"ann", "bob"});
    for (int32_t type : {corvane::AVAILABLE_PLAYERS, corvane::OPPONENT_MOVE, corvane::START_GAME,
                         corvane::END_OF_GAME, corvane::SERVER_ADVERTISEMENT, 9, -1}) {
        GameMessage message = Message(type);
        message.alias = "bob";
        message.cell = 4;
        peers[0].Send(message);
        const std::size_t mark = Events().size();
        Poll();
        EXPECT_TRUE(NewEvents(mark).empty()) << "type " << type;
    }
    EXPECT_EQ(ConnectionCount(), 2);
    ExpectNothingElseWasSent(peers[1]);
}

TEST_F(Connections, EveryAcceptedConnectionProbesAPeerThatFallsSilent) {
    ConnectPeers(1);
    Register(peers[0], "ann");
    const int fd = SocketThatSentTo(peers[0].Port());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), platform::GAME_KEEPALIVE.idleSeconds);
    EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), platform::GAME_KEEPALIVE.intervalSeconds);
    EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT), platform::GAME_KEEPALIVE.probes);
    // A record still unacknowledged when the peer vanished waits no longer.
    EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), 25000);
}

TEST_F(Connections, ShutdownServerClosesEveryConnectionInSlotOrderAndEndsTheDialog) {
    ConnectPeers(3);
    RegisterAll({"a", "b", "c"});
    const std::size_t mark = Events().size();
    dialog.ClickDlgItem(server::IDC_SHUTDOWN_SERVER);

    EXPECT_EQ(NewEvents(mark),
              (std::vector<std::string>{"127.0.0.11 Disconnected", "127.0.0.12 Disconnected",
                                        "127.0.0.13 Disconnected"}));
    EXPECT_EQ(ConnectionCount(), 0);
    EXPECT_TRUE(dialog.IsEnded());
    EXPECT_EQ(dialog.Result(), platform::IDCANCEL);
    // Each close sends the remaining connections a list without the closed;
    // a list that has not gone out yet gives way to the newer one.
    EXPECT_TRUE(peers[0].IsClosedByServer());
    ExpectListEverywhere("b,c", {&peers[1]});
    EXPECT_TRUE(peers[1].IsClosedByServer());
    ExpectListEverywhere("c", {&peers[2]});
    EXPECT_TRUE(peers[2].IsClosedByServer());

    TestPeer late(21, port);
    EXPECT_FALSE(late.IsConnected()) << "the listening socket is closed";
}

TEST_F(Connections, AnAcceptErrorFromTheNetworkMeansNoClientWaitingAndShowsNoBox) {
    const int fromTheNetwork[] = {ECONNABORTED, EPROTO,       ENOPROTOOPT, ENETDOWN,   ENONET,
                                  EHOSTDOWN,    EHOSTUNREACH, EOPNOTSUPP,  ENETUNREACH};
    uint8_t host = 11;
    for (const int error : fromTheNetwork) {
        TestPeer& waiting = peers.emplace_back(host++, port);
        FailNextAccept(error);
        Poll();
        EXPECT_TRUE(boxes.empty()) << "errno " << error;
        // The next poll takes the client that was waiting all along.
        Poll();
        EXPECT_EQ(Events().back(), "Client " + waiting.AddressText() + " Connected")
            << "errno " << error;
    }
    EXPECT_EQ(ConnectionCount(), static_cast<int>(std::size(fromTheNetwork)));

    peers.emplace_back(host, port);
    FailNextAccept(EMFILE);
    Poll();
    ASSERT_EQ(boxes.size(), 1u) << "any other failure is still shown";
    EXPECT_EQ(boxes[0].text, "Accept failed");
}

TEST_F(Connections, ASendThatFailsWithAnotherErrorIsNotRetried) {
    ConnectPeers(2);
    RegisterAll({"ann", "bob"});
    FailNextSendTo(peers[0].Port(), ENOBUFS);
    peers[1].Register("cat");
    Poll();
    EXPECT_EQ(ConnectionCount(), 2) << "the connection stays";
    EXPECT_FALSE(peers[0].Next(50ms)) << "the failed list is not sent later";
    ExpectListEverywhere("ann,cat", {&peers[1]});
    peers[1].Register("dan");
    Poll();
    ExpectListEverywhere("ann,dan", AllPeers());
}
