// Hearing the server's advertisement and connecting to the server it names.

#include "ClientFixture.h"

#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>

using namespace corvane;
using namespace corvane::test;
using namespace client;

namespace {

// A port on loopback where nothing listens.
uint16_t RefusedPort() {
    platform::Socket probe = platform::Socket::Create(platform::Socket::Kind::Tcp);
    probe.Bind(platform::MakeSocketAddress(LOOPBACK, 0));
    platform::SocketAddress bound{};
    probe.LocalAddress(bound);
    return platform::AddressPort(bound);
}

ServerAdvertisementBytes AdvertisementOf(const platform::Ipv4& address, uint16_t port) {
    ServerAdvertisement advertisement;
    advertisement.serverName = SERVER_NAME;
    advertisement.serverAddress = address;
    advertisement.serverPort = port;
    return EncodeServerAdvertisement(advertisement);
}

int IntOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    ::getsockopt(fd, level, name, &value, &length);
    return value;
}

} // namespace

using ClientDiscovery = ClientTest;

TEST_F(ClientDiscovery, ReadsPastEveryDatagramThatIsNoAdvertisementInOneTick) {
    ScriptedServer server;
    const ServerAdvertisementBytes good = EncodeServerAdvertisement(server.Advertisement());
    ServerAdvertisementBytes typeNine = good;
    typeNine[0] = 9;
    ServerAdvertisementBytes bigEndianEight = good;
    bigEndianEight[0] = 0;
    bigEndianEight[3] = 8;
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
        SendDatagram(datagram);
    }
    server.Advertise();
    Tick();
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Connected to Server");
    EXPECT_TRUE(server.Accept());
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ClientDiscovery, ReadsAtMostSixtyFourDatagramsATick) {
    ScriptedServer server;
    ServerAdvertisementBytes junk = EncodeServerAdvertisement(server.Advertisement());
    junk[0] = 9;
    for (int i = 0; i < CDizoverUzivariCLIENT::DATAGRAMS_PER_TICK; ++i) {
        SendDatagram(junk);
    }
    server.Advertise();
    Tick();
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Not connected") << "the advertisement is the 65th";
    Tick();
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Connected to Server");
    EXPECT_TRUE(server.Accept());
}

TEST_F(ClientDiscovery, ActsOnTheFirstAdvertisementAmongThoseWaiting) {
    ScriptedServer first;
    ScriptedServer second({127, 0, 0, 2});
    SendDatagram(EncodeServerAdvertisement(first.Advertisement("first")));
    SendDatagram(EncodeServerAdvertisement(second.Advertisement("second")));
    Tick();
    EXPECT_EQ(Text(IDC_SERVER_NAME), "first");
    EXPECT_TRUE(first.Accept());
    EXPECT_FALSE(second.Accept(100ms));
}

TEST_F(ClientDiscovery, ShowsWhateverNameTheAdvertisementCarries) {
    ScriptedServer server;
    ServerAdvertisementBytes fullField = EncodeServerAdvertisement(server.Advertisement());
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
        SendDatagram(c.datagram);
        Tick();
        EXPECT_EQ(Text(IDC_SERVER_NAME), c.shown);
        ASSERT_TRUE(server.Accept());
        dialog.ClickDlgItem(IDC_DISCONNECT);
    }
}

TEST_F(ClientDiscovery, ShowsTheAdvertisedAddressAndPortAndConnectsThere) {
    // Not the address the datagram comes from: only the advertised one counts.
    ScriptedServer server({127, 7, 8, 9});
    server.Advertise();
    Tick();
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Connected to Server");
    EXPECT_EQ(Text(1062), "127");
    EXPECT_EQ(Text(1063), "7");
    EXPECT_EQ(Text(1064), "8");
    EXPECT_EQ(Text(1065), "9");
    EXPECT_EQ(Text(IDC_PORT), std::to_string(server.Port()));
    EXPECT_TRUE(server.Accept());
    EXPECT_TRUE(dialog.IsTimerRunning(POLL_TIMER)) << "the connect polls at once";
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ClientDiscovery, HearsNoFurtherServerWhileConnectedAndTakesTheWaitingOneAfterDisconnect) {
    ScriptedServer first;
    ConnectTo(first);
    ScriptedServer second({127, 0, 0, 2});
    SendDatagram(EncodeServerAdvertisement(second.Advertisement("second")));
    Tick();
    EXPECT_EQ(Text(IDC_SERVER_NAME), SERVER_NAME);
    EXPECT_EQ(Text(1065), "1");

    dialog.ClickDlgItem(IDC_DISCONNECT);
    Tick();
    EXPECT_EQ(Text(IDC_SERVER_NAME), "second");
    EXPECT_EQ(Text(1065), "2");
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Connected to Server");
    EXPECT_TRUE(second.Accept());
}

TEST_F(ClientDiscovery, ConnectsWithKeepAliveSoAServerThatVanishesIsFound) {
    ScriptedServer server;
    ConnectTo(server);
    const int socket = server.ClientSocket();
    ASSERT_GE(socket, 0);
    EXPECT_EQ(IntOption(socket, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(IntOption(socket, IPPROTO_TCP, TCP_KEEPIDLE), 10);
    EXPECT_EQ(IntOption(socket, IPPROTO_TCP, TCP_KEEPINTVL), 5);
    EXPECT_EQ(IntOption(socket, IPPROTO_TCP, TCP_KEEPCNT), 3);
}

TEST_F(ClientDiscovery, ShowsTheConnectFailureOncePerRunOfFailuresToOneServer) {
    const uint16_t refused = RefusedPort();
    const uint16_t alsoRefused = RefusedPort();
    ASSERT_NE(refused, alsoRefused);
    ScriptedServer server;
    struct Step {
        const char* what;
        ServerAdvertisementBytes advertisement;
        std::size_t boxes; // shown so far
    };
    const Step steps[] = {
        {"a refused server", AdvertisementOf(LOOPBACK, refused), 1},
        {"the same again", AdvertisementOf(LOOPBACK, refused), 1},
        {"and again", AdvertisementOf(LOOPBACK, refused), 1},
        {"another port", AdvertisementOf(LOOPBACK, alsoRefused), 2},
        {"the first port again", AdvertisementOf(LOOPBACK, refused), 3},
        {"the same again", AdvertisementOf(LOOPBACK, refused), 3},
        {"another address", AdvertisementOf({127, 0, 0, 3}, refused), 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        SendDatagram(step.advertisement);
        Tick();
        EXPECT_EQ(Boxes().size(), step.boxes);
        EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Server discovered");
        EXPECT_EQ(EnabledStateControls(), std::set<int>{});
        EXPECT_FALSE(dialog.IsTimerRunning(POLL_TIMER));
    }
    EXPECT_EQ(Boxes(), std::vector<Box>(4, CONNECT_FAILED));

    // A success ends the run: the next failure to the same server is shown.
    SendDatagram(AdvertisementOf({127, 0, 0, 3}, refused));
    Tick();
    EXPECT_EQ(Boxes().size(), 4u);
    ConnectTo(server);
    dialog.ClickDlgItem(IDC_DISCONNECT);
    SendDatagram(AdvertisementOf({127, 0, 0, 3}, refused));
    Tick();
    EXPECT_EQ(Boxes().size(), 5u);
}

TEST_F(ClientDiscovery, GivesUpOnAnAddressThatNeverAnswersAfterItsTimeOut) {
    // The window freezes at most this long for a server that never answers.
    EXPECT_EQ(CDizoverUzivariCLIENT::CONNECT_TIMEOUT, 3000ms);
    dialog.SetConnectTimeout(300ms);
    // Routed to loopback in the test's namespace, where nothing owns it.
    SendDatagram(AdvertisementOf({192, 0, 2, 1}, 8000));
    const auto start = std::chrono::steady_clock::now();
    Tick();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(Boxes(), std::vector<Box>{CONNECT_FAILED});
    EXPECT_GE(waited, 290ms) << "it failed for another reason than the time-out";
    EXPECT_LT(waited, 10s);
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Server discovered");
}

TEST_F(ClientDiscovery, HoldsDiscoveryWhileAFailureBoxIsOpen) {
    const uint16_t refused = RefusedPort();
    const uint16_t alsoRefused = RefusedPort();
    SendDatagram(AdvertisementOf(LOOPBACK, refused));
    int ticksBehindTheBox = 0;
    recorder->onBox = [&](const Box&) {
        if (ticksBehindTheBox++ == 0) {
            SendDatagram(AdvertisementOf(LOOPBACK, alsoRefused));
            Tick();
            Tick();
        }
    };
    Tick();
    EXPECT_EQ(Boxes(), std::vector<Box>{CONNECT_FAILED}) << "no box stacked on the open one";

    // The advertisement that waited behind the box is taken once it closed.
    Tick();
    EXPECT_EQ(Boxes(), (std::vector<Box>{CONNECT_FAILED, CONNECT_FAILED}));
}

TEST(ClientDiscoverySocket, FailsToBindOnlyWhenAnotherProgramHoldsThePortUnshared) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    BoxRecorder recorder;
    platform::Socket holder = platform::Socket::Create(platform::Socket::Kind::Udp);
    ASSERT_EQ(holder.Bind(platform::MakeSocketAddress({0, 0, 0, 0}, ADVERTISEMENT_PORT)), 0);

    CDizoverUzivariCLIENT dialog;
    EXPECT_TRUE(dialog.Create()) << "the dialog stays open";
    EXPECT_EQ(recorder.boxes, (std::vector<Box>{{"Bind failed !\nPort is probably in use",
                                                 "CDizoverUzivariCLIENT"}}));
    EXPECT_FALSE(dialog.IsTimerRunning(ADVERTISEMENT_TIMER)) << "it never discovers a server";
    EXPECT_EQ(dialog.GetDlgItemText(IDC_CONNECTION_STATUS), "Not connected");
}

TEST(ClientDiscoverySocket, LetsEveryClientOnTheComputerHearTheBroadcast) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    BoxRecorder recorder;
    CDizoverUzivariCLIENT first;
    CDizoverUzivariCLIENT second;
    ASSERT_TRUE(first.Create());
    ASSERT_TRUE(second.Create());
    EXPECT_TRUE(recorder.boxes.empty());

    ScriptedServer server;
    server.Advertise(BROADCAST);
    first.OnTimer(ADVERTISEMENT_TIMER);
    second.OnTimer(ADVERTISEMENT_TIMER);
    EXPECT_EQ(first.GetDlgItemText(IDC_CONNECTION_STATUS), "Connected to Server");
    EXPECT_EQ(second.GetDlgItemText(IDC_CONNECTION_STATUS), "Connected to Server");
    EXPECT_TRUE(server.Accept());
    EXPECT_TRUE(server.Accept());
}
