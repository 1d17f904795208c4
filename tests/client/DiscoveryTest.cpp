// Hearing the server's advertisement and connecting to the server it names,
// as the window shows it.

#include "ClientFixture.h"

#include <algorithm>
#include <chrono>
#include <utility>

using namespace corvane;
using namespace corvane::test;
using namespace client;
using namespace std::chrono_literals;

using ClientDiscovery = ClientTest;

// The five junk datagrams are queued ahead of the real advertisement, so the single Tick has six
// to read, well inside its quota. Tick only starts the connect; the Poll after it is what finishes
// it and turns the status to connected.
TEST_F(ClientDiscovery, ReadsPastEveryDatagramThatIsNoAdvertisementInOneTick) {
    ScriptedServer server(network);
    const ServerAdvertisementBytes good = EncodeServerAdvertisement(server.Advertisement());
    ServerAdvertisementBytes typeNine = good;
    typeNine[0] = 9;
    // Moves the 8 from byte 0 to byte 3 and leaves the two bytes between alone. With those zero,
    // the four bytes 0, 0, 0, 8 are 8 in big-endian order but 0x08000000 in little-endian order,
    // so this covers a reader that takes the type in the wrong byte order.
    ServerAdvertisementBytes bigEndianEight = good;
    bigEndianEight[0] = 0;
    bigEndianEight[3] = 8;
    // One byte more than a whole advertisement: everything up to the old end is still well formed,
    // so only the length tells it apart.
    std::vector<uint8_t> tooLong(good.begin(), good.end());
    tooLong.push_back(0);
    const std::vector<std::vector<uint8_t>> datagrams = {
        {typeNine.begin(), typeNine.end()},
        {bigEndianEight.begin(), bigEndianEight.end()},
        {good.begin(), good.begin() + 40}, // ends before the port
        tooLong,
        {},
    };
    for (const auto& datagram : datagrams) {
        SendDatagram(network, datagram);
    }
    server.Advertise();
    Tick();
    Poll();
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Connected to Server");
    EXPECT_TRUE(server.HasClient());
    EXPECT_TRUE(Boxes().empty());
}

// The junk fills one tick's quota exactly, which leaves the advertisement unread in the socket. It
// is not lost: the second Tick starts with it, although nothing is sent in between.
TEST_F(ClientDiscovery, ReadsAtMostSixtyFourDatagramsATick) {
    ScriptedServer server(network);
    ServerAdvertisementBytes junk = EncodeServerAdvertisement(server.Advertisement());
    junk[0] = 9;
    for (int i = 0; i < CDizoverUzivariCLIENT::DATAGRAMS_PER_TICK; ++i) {
        SendDatagram(network, junk);
    }
    server.Advertise();
    Tick();
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Not connected") << "the advertisement is the 65th";
    EXPECT_EQ(server.ConnectAttempts(), 0u);
    Tick();
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Server discovered");
    // No Poll follows the second Tick, so the connect has been started once but not completed, and
    // the status stays at discovered.
    EXPECT_EQ(server.ConnectAttempts(), 1u);
}

TEST_F(ClientDiscovery, ShowsWhateverNameTheAdvertisementCarries) {
    ScriptedServer server(network);
    ServerAdvertisementBytes fullField = EncodeServerAdvertisement(server.Advertisement());
    // Overwrites the whole name field, including the place where a terminator would stand. The
    // client has to stop at the field's end by count, since no NUL stops it before the bytes that
    // follow.
    std::fill_n(fullField.begin() + ServerAdvertisementLayout::SERVER_NAME, SERVER_NAME_FIELD_SIZE,
                'n');
    const ServerAdvertisementBytes x = EncodeServerAdvertisement(server.Advertisement("X"));
    struct Case {
        ServerAdvertisementBytes datagram;
        std::string shown;
    };
    const Case cases[] = {
        {x, "X"},
        {fullField, std::string(SERVER_NAME_FIELD_SIZE, 'n')}, // no NUL: the field's 31 bytes
    };
    for (const Case& c : cases) {
        SendDatagram(network, c.datagram);
        Tick();
        EXPECT_EQ(Text(IDC_SERVER_NAME), c.shown);
        Poll();
        ASSERT_TRUE(server.HasClient());
        // Each round must end disconnected, because a connected client does not act on
        // advertisements. Without this click the second case would still show "X" from the first.
        dialog.ClickDlgItem(IDC_DISCONNECT);
    }
}

TEST_F(ClientDiscovery, ShowsTheAdvertisedAddressAndPortAndConnectsThere) {
    // Not the address the datagram comes from: only the advertised one counts.
    ScriptedServer server(network, {127, 7, 8, 9}, 47123);
    server.Advertise();
    Tick();
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Server discovered") << "while the connect runs";
    // 1062 to 1065 hold the address from its first octet to its last. They are filled as soon as
    // the advertisement is read, before the connect has an outcome.
    EXPECT_EQ(Text(1062), "127");
    EXPECT_EQ(Text(1063), "7");
    EXPECT_EQ(Text(1064), "8");
    EXPECT_EQ(Text(1065), "9");
    EXPECT_EQ(Text(IDC_PORT), "47123");
    EXPECT_TRUE(dialog.IsTimerRunning(POLL_TIMER)) << "the poll follows the connect";
    Poll();
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Connected to Server");
    EXPECT_TRUE(server.HasClient());
    // The whole set is compared, so an address or port field left enabled after connecting fails
    // here just as a missing control does.
    EXPECT_EQ(EnabledStateControls(), (std::set<int>{1068, 1069, 1070}))
        << "the fields show the server and take no typing";
    EXPECT_TRUE(dialog.IsTimerRunning(POLL_TIMER)) << "the connect polls at once";
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ClientDiscovery, HearsNoFurtherServerWhileConnectedAndTakesTheWaitingOneAfterDisconnect) {
    ScriptedServer first(network);
    ConnectTo(first);
    ScriptedServer second(network, {127, 0, 0, 2});
    // Sent while the client is connected to the first server. This one datagram is the only
    // advertisement the second server makes in the test, so the later connect can come from
    // nothing else.
    second.Advertise("second");
    Tick();
    EXPECT_EQ(Text(IDC_SERVER_NAME), SERVER_NAME);
    EXPECT_EQ(Text(1065), "1");
    EXPECT_EQ(second.ConnectAttempts(), 0u);

    dialog.ClickDlgItem(IDC_DISCONNECT);
    // This tick reads the datagram that has been waiting in the socket since before the
    // disconnect. The second server's address differs only in its last octet, hence the check that
    // field 1065 goes from 1 to 2.
    Tick();
    EXPECT_EQ(Text(IDC_SERVER_NAME), "second");
    EXPECT_EQ(Text(1065), "2");
    Poll();
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Connected to Server");
    EXPECT_TRUE(second.HasClient());
}

TEST_F(ClientDiscovery, ConnectsWithKeepAliveSoAServerThatVanishesIsFound) {
    ScriptedServer server(network);
    ConnectTo(server);
    // An ASSERT, because the lines below dereference the result and must not run when no keepalive
    // was set.
    ASSERT_TRUE(server.Peer().KeepAliveSet());
    // Together the three values bound how long a vanished server goes unnoticed on an idle
    // connection: 10 s of silence, then 3 probes 5 s apart, so about 10 + 3 * 5 = 25 s.
    EXPECT_EQ(server.Peer().KeepAliveSet()->idleSeconds, 10);
    EXPECT_EQ(server.Peer().KeepAliveSet()->intervalSeconds, 5);
    EXPECT_EQ(server.Peer().KeepAliveSet()->probes, 3);
}

TEST_F(ClientDiscovery, AnswersClicksAndKeysWhileAConnectRuns) {
    // A dead address: the connect neither succeeds nor fails until its
    // time-out, and the window is the player's meanwhile.
    ScriptedServer dead(network, {192, 0, 2, 1}, 8000, ScriptedServer::Mode::Silent);
    dead.Advertise();
    Tick();
    ASSERT_TRUE(dead.Peer().IsConnecting());
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Server discovered");
    dialog.SetFocusTo(IDC_PORT);
    dialog.SetDlgItemText(IDC_PORT, "8001");
    EXPECT_EQ(Text(IDC_PORT), "8001") << "the port field takes typing";
    // The test moves the clock by hand, and the time-out is noticed only when a poll looks at it.
    // 2900 ms is just short of the limit; the 100 ms added below make 3000 ms, and the poll after
    // that gives the connect up.
    clock.Advance(2900ms);
    Poll();
    EXPECT_TRUE(Boxes().empty()) << "not yet given up";
    EXPECT_TRUE(dialog.IsTimerRunning(POLL_TIMER));
    clock.Advance(100ms);
    Poll();
    EXPECT_EQ(Boxes(), std::vector<Box>{CONNECT_FAILED}) << "3 s bound the connect";
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Server discovered");
    // One more poll looks for another server heard meanwhile, and finds none.
    Poll();
    // With no connect running and no other server heard, the poll timer stops itself instead of
    // running on idle.
    EXPECT_FALSE(dialog.IsTimerRunning(POLL_TIMER));
    EXPECT_EQ(dead.ConnectAttempts(), 1u);
    dialog.ClickDlgItem(IDC_DONE);
    EXPECT_TRUE(dialog.IsEnded());
}

TEST_F(ClientDiscovery, GoesOnLookingBehindAConnectFailureBoxAndStacksNoOtherBox) {
    ScriptedServer refusing(network, {127, 0, 0, 5}, 8000, ScriptedServer::Mode::Refuse);
    ScriptedServer alsoRefusing(network, {127, 0, 0, 6}, 8000, ScriptedServer::Mode::Refuse);
    ScriptedServer server(network);
    refusing.Advertise();
    bool first = true;
    // Runs while the box is open, so the ticks and polls in it are nested inside the outer Poll
    // that opened the box. The exchange yields true on the first call and false afterwards, so a
    // second box would return at once instead of starting the sequence again.
    recorder->onBox = [&](const Box&) {
        if (!std::exchange(first, false)) {
            return;
        }
        // Ticks behind the open box: another refusing server fails without
        // a box of its own, and the real one is joined.
        alsoRefusing.Advertise();
        Tick();
        Poll();
        server.Advertise();
        Tick();
        Poll();
    };
    Tick();
    Poll();
    // Two connects failed, but only the first opened a box.
    EXPECT_EQ(Boxes(), std::vector<Box>{CONNECT_FAILED});
    EXPECT_EQ(alsoRefusing.ConnectAttempts(), 1u);
    // The connection was made behind the box. Once the box closes, the outer Poll carries on and
    // must leave that newer connection in place rather than finish its own failure over it.
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Connected to Server");
    EXPECT_TRUE(server.HasClient());
}

TEST_F(ClientDiscovery, EnterInTheServerFieldsConnectsToWhatTheyHold) {
    // This server never advertises, so the typed fields are the client's only way to its address.
    ScriptedServer server(network, {10, 1, 2, 3}, 9001);
    dialog.SetFocusTo(IDC_PORT);
    const char* octets[] = {"10", "1", "2", "3"};
    for (int i = 0; i < ADDRESS_OCTETS; ++i) {
        // The four octet fields have consecutive control ids, so the index of the octet gives its
        // control.
        dialog.SetDlgItemText(IDC_ADDRESS_FIRST + i, octets[i]);
    }
    dialog.SetDlgItemText(IDC_PORT, "9001");
    PressKey(dialog.ControlWidget(IDC_PORT), Qt::Key_Return);
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Server discovered");
    Poll();
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Connected to Server");
    EXPECT_TRUE(server.HasClient());
    EXPECT_EQ(remembered, (ServerEndpoint{{10, 1, 2, 3}, 9001})) << "kept for the next run";

    // Connected, the fields show the server and Enter there does nothing.
    dialog.ClickDlgItem(IDC_DISCONNECT);
    ASSERT_EQ(EnabledStateControls(), NOT_CONNECTED);
    // 300 is above the octet limit of 255, so Enter must be answered with the box before any
    // connect starts. The attempt count below stays at the 1 from the first connect.
    dialog.SetDlgItemText(IDC_ADDRESS_FIRST, "300");
    dialog.SetFocusTo(IDC_ADDRESS_FIRST);
    PressKey(dialog.ControlWidget(IDC_ADDRESS_FIRST), Qt::Key_Return);
    EXPECT_EQ(Boxes(), (std::vector<Box>{{"Type the server's address as four numbers from 0 to "
                                          "255, and its port as a number from 1 to 65535.",
                                          "'Noughts and Crosses' Client"}}));
    EXPECT_EQ(server.ConnectAttempts(), 1u);
}

TEST(ClientDiscoverySocket, FailsToBindOnlyWhenAnotherProgramHoldsThePortUnshared) {
    BoxRecorder recorder;
    platform::MemoryNetwork network;
    // The holder takes the port before the dialog is created and keeps it until the test ends. It
    // binds without asking to share, so the client's own bind is refused.
    auto holder = network.OpenDatagramSocket();
    ASSERT_TRUE(holder.socket);
    ASSERT_EQ(holder.socket->Bind(platform::MakeSocketAddress({0, 0, 0, 0}, ADVERTISEMENT_PORT)),
              0);
    ClientSetup setup;
    setup.network = &network;
    CDizoverUzivariCLIENT dialog(std::move(setup));
    // Create still reports success after the failed bind. The failure shows only as the box and as
    // an advertisement timer that never starts.
    EXPECT_TRUE(dialog.Create()) << "the dialog stays open";
    EXPECT_EQ(recorder.boxes, (std::vector<Box>{{"Bind failed !\nPort is probably in use",
                                                 "CDizoverUzivariCLIENT"}}));
    EXPECT_FALSE(dialog.IsTimerRunning(ADVERTISEMENT_TIMER)) << "it never discovers a server";
    EXPECT_EQ(dialog.GetDlgItemText(IDC_CONNECTION_STATUS), "Not connected");
}

TEST(ClientDiscoverySocket, LetsEveryClientOnTheComputerHearTheBroadcast) {
    BoxRecorder recorder;
    platform::MemoryNetwork network;
    // Builds a fresh setup for each client, as each constructor takes its setup as an rvalue. Both
    // point to the one network, so the two clients compete for the same advertisement port.
    auto setup = [&] {
        ClientSetup s;
        s.network = &network;
        return s;
    };
    CDizoverUzivariCLIENT first(setup());
    CDizoverUzivariCLIENT second(setup());
    ASSERT_TRUE(first.Create());
    ASSERT_TRUE(second.Create());
    EXPECT_TRUE(recorder.boxes.empty());

    ScriptedServer server(network);
    server.Advertise();
    // Calls the timer handler directly in place of a running timer. One datagram was sent, yet
    // each client reads its own copy and connects, which makes two attempts.
    first.OnTimer(ADVERTISEMENT_TIMER);
    second.OnTimer(ADVERTISEMENT_TIMER);
    EXPECT_EQ(server.ConnectAttempts(), 2u);
}

TEST(ClientStartUp, FillsTheServerFieldsWithTheLastServerAndConnectsToANamedOneAtOnce) {
    BoxRecorder recorder;
    platform::MemoryNetwork network;
    ClientSetup remembered;
    remembered.network = &network;
    remembered.recallServer = [] { return ServerEndpoint{{10, 4, 5, 6}, 8123}; };
    CDizoverUzivariCLIENT last(std::move(remembered));
    ASSERT_TRUE(last.Create());
    EXPECT_EQ(last.GetDlgItemText(IDC_ADDRESS_FIRST), "10");
    EXPECT_EQ(last.GetDlgItemText(IDC_ADDRESS_FIRST + 3), "6");
    EXPECT_EQ(last.GetDlgItemText(IDC_PORT), "8123");
    EXPECT_EQ(network.ConnectAttempts(platform::MakeSocketAddress({10, 4, 5, 6}, 8123)), 0u)
        << "a remembered server waits for Enter";

    ScriptedServer server(network, {10, 7, 7, 7}, 8000);
    ClientSetup named;
    named.network = &network;
    named.server = ServerEndpoint{{10, 7, 7, 7}, 8000};
    CDizoverUzivariCLIENT client(std::move(named));
    // Create itself starts the connect to a named server: the attempt is counted with no
    // advertisement sent and no timer fired. As after a discovery, one poll then completes it.
    ASSERT_TRUE(client.Create());
    EXPECT_EQ(server.ConnectAttempts(), 1u) << "no advertisement waited for";
    EXPECT_EQ(client.GetDlgItemText(IDC_ADDRESS_FIRST + 3), "7");
    client.OnTimer(POLL_TIMER);
    EXPECT_EQ(client.GetDlgItemText(IDC_CONNECTION_STATUS), "Connected to Server");
    EXPECT_TRUE(recorder.boxes.empty());
}
