// The advertiser: one 44-byte datagram to 255.255.255.255 port 8009 per tick
// of the advertisement timer, naming the server's address and port.

#include "ServerFixture.h"

#include <cerrno>

using namespace servertest;
using Call = platform::MemoryNetwork::Call;

namespace {

// Puts the expected datagram together by hand, without the encoder, so a mistake in the encoder
// can't hide by appearing on both sides of the comparison.
std::vector<uint8_t> Advertisement(std::array<uint8_t, 4> address, uint8_t portHigh,
                                   uint8_t portLow) {
    std::vector<uint8_t> bytes = {0x08, 0x00, 0x00, 0x00};
    for (char c : std::string("Rorezed_evu_Zuvaraz_IZEVUZ")) {
        bytes.push_back(static_cast<uint8_t>(c));
    }
    // The name has 26 characters, and five zeros fill its 31-byte field. The address therefore
    // starts at 4 + 31 = 35.
    bytes.insert(bytes.end(), 5, 0x00);
    bytes.insert(bytes.end(), address.begin(), address.end());
    // One byte of padding moves the port from 39 to 40.
    bytes.push_back(0x00);
    bytes.push_back(portHigh);
    bytes.push_back(portLow);
    bytes.insert(bytes.end(), 2, 0x00);
    return bytes;
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class Advertiser : public ServerTest {};

} // namespace

TEST_F(Advertiser, BroadcastsTheServersAddressAndPortOnPort8009OnEveryTick) {
    Enable();
    EXPECT_TRUE(network.Datagrams().empty()) << "enabling sends nothing by itself";
    EXPECT_TRUE(server.IsAdvertisementTimerRunning());

    // 0x1F40 is 8000, the port in the expected datagram.
    const auto expected = Advertisement({127, 0, 0, 1}, 0x1F, 0x40);
    ASSERT_EQ(expected.size(), 44u);
    for (int tick = 0; tick < 2; ++tick) {
        server.OnAdvertisementTimer();
        // The count must grow by exactly one per tick, which also rules out a second datagram sent
        // by the same tick.
        ASSERT_EQ(network.Datagrams().size(), static_cast<std::size_t>(tick + 1));
        const auto& datagram = network.Datagrams().back();
        EXPECT_EQ(datagram.bytes, expected) << "tick " << tick;
        EXPECT_EQ(platform::AddressOctets(datagram.to), (platform::Ipv4{255, 255, 255, 255}));
        EXPECT_EQ(platform::AddressPort(datagram.to), 8009);
        // Bound to the server's own address, so it leaves through the network
        // the clients can connect on.
        EXPECT_EQ(platform::AddressOctets(datagram.from), (platform::Ipv4{127, 0, 0, 1}));
        // Any port but 0 will do, as this shows only that the sending socket was really bound.
        EXPECT_NE(platform::AddressPort(datagram.from), 0);
    }
    EXPECT_TRUE(Events().empty()) << "advertising writes no event";
    EXPECT_TRUE(Failures().empty());
}

TEST_F(Advertiser, AdvertisesThePortItListensOn) {
    // The ports exercise both bytes: 8001 is 1F 41, 4464 is 11 70 and 65535 is FF FF.
    for (const uint16_t port : {8001, 4464, 65535}) {
        // A fresh network and server for each port keep the datagram count at one and leave no
        // listener over from the round before.
        platform::MemoryNetwork own;
        RecordingServer other(own, TEST_SEED);
        // The port given here differs from every port in the list, so the datagram can match only
        // if its port comes from the socket that was opened.
        other.SetLocalAddress({127, 0, 0, 1}, 8000);
        ASSERT_TRUE(other.OpenListenSocket(port) && other.StartListening()) << port;
        other.OnAdvertisementTimer();
        ASSERT_EQ(own.Datagrams().size(), 1u) << port;
        EXPECT_EQ(own.Datagrams()[0].bytes,
                  Advertisement({127, 0, 0, 1}, static_cast<uint8_t>(port >> 8),
                                static_cast<uint8_t>(port & 0xFF)))
            << port;
        EXPECT_TRUE(own.IsListening(platform::MakeSocketAddress({127, 0, 0, 1}, port))) << port;
    }
}

TEST_F(Advertiser, ReportsOneFailureForEachRunOfFailedBroadcastsAndGoesOnTicking) {
    Enable();
    // Behind an open box the timers go on ticking; a failing tick there
    // must not stack a second box.
    bool nested = false;
    // Runs while the first failure is being reported, as if the timers fired behind the open box.
    // The flag lets it act only once, so a report made from inside it could not start another
    // round.
    server.onFailure = [&] {
        if (!nested) {
            nested = true;
            // The failure set up below is used up by the outer tick, so the nested tick needs one
            // of its own.
            network.FailNext(Call::SendDatagram, ENETUNREACH);
            server.OnAdvertisementTimer();
            server.OnPollTimer();
        }
    };
    network.FailNext(Call::SendDatagram, ENETUNREACH);
    server.OnAdvertisementTimer();
    network.FailNext(Call::SendDatagram, ENETUNREACH);
    server.OnAdvertisementTimer();
    // Three sends have failed by now: the outer one, the nested one and the one after. They form
    // one run, so one report is expected.
    ASSERT_EQ(Failures().size(), 1u);
    EXPECT_EQ(Failures()[0].kind, server::FailureKind::AdvertisementSend);
    EXPECT_EQ(Failures()[0].error, ENETUNREACH);
    EXPECT_EQ(Failures()[0].text, "Server Advertise broadcast send failed");
    EXPECT_TRUE(server.IsAdvertisementTimerRunning());
    EXPECT_TRUE(network.Datagrams().empty());

    // No failure is set up for this tick, so the send succeeds. That success ends the run and
    // makes the next failure worth reporting again.
    server.OnAdvertisementTimer();
    EXPECT_EQ(network.Datagrams().size(), 1u) << "advertising resumes";
    EXPECT_EQ(Failures().size(), 1u);

    network.FailNext(Call::SendDatagram, ENETUNREACH);
    server.OnAdvertisementTimer();
    EXPECT_EQ(Failures().size(), 2u) << "a new run of failures shows the box again";
}

TEST_F(Advertiser, EachFailureToSetUpTheBroadcastSocketIsReportedAndStartsNoTimer) {
    struct Case {
        Call call;
        server::FailureKind kind;
        const char* box;
    };
    for (const Case& c :
         {Case{Call::OpenDatagramSocket, server::FailureKind::AdvertisementSocketCreate,
               "Socket create failed"},
          Case{Call::SetBroadcast, server::FailureKind::AdvertisementBroadcast,
               "Set socket broadcast failed"}}) {
        platform::MemoryNetwork own;
        RecordingServer other(own, TEST_SEED);
        other.SetLocalAddress({127, 0, 0, 1}, 8000);
        // Set before the socket calls, because FailNext applies to the next call of that kind.
        // Opening the listening socket goes through, as the assertion below requires.
        own.FailNext(c.call, EMFILE);
        ASSERT_TRUE(other.OpenListenSocket(8000));
        // Advertising is an extra: losing it costs a report and the timer, while clients that know
        // the address can still connect.
        EXPECT_TRUE(other.StartListening()) << c.box << ": the server still listens";
        ASSERT_EQ(other.Failures().size(), 1u) << c.box;
        EXPECT_EQ(other.Failures()[0].kind, c.kind);
        EXPECT_EQ(other.Failures()[0].error, EMFILE);
        EXPECT_EQ(other.Failures()[0].text, c.box);
        EXPECT_FALSE(other.IsAdvertisementTimerRunning()) << c.box << ": no advertising";
    }
}
