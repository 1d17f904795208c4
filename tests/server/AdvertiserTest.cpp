// The advertiser: one 44-byte datagram to 255.255.255.255 port 8009 per tick
// of the advertisement timer, naming the server's address and port.

#include "ServerFixture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

using namespace servertest;

namespace {

// Listens on port 8009 the way a client on this host would.
class AdvertisementListener {
public:
    AdvertisementListener() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(corvane::ADVERTISEMENT_PORT);
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
    }
    ~AdvertisementListener() { ::close(m_fd); }
    AdvertisementListener(const AdvertisementListener&) = delete;
    AdvertisementListener& operator=(const AdvertisementListener&) = delete;

    bool IsBound() const { return m_bound; }

    // One datagram, or nothing within timeout.
    std::optional<std::vector<uint8_t>> Receive(std::chrono::milliseconds timeout,
                                                sockaddr_in* from = nullptr) {
        pollfd waiting{m_fd, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(timeout.count())) <= 0) {
            return std::nullopt;
        }
        std::vector<uint8_t> datagram(1500);
        sockaddr_in source{};
        socklen_t length = sizeof source;
        const ssize_t n = ::recvfrom(m_fd, datagram.data(), datagram.size(), 0,
                                     reinterpret_cast<sockaddr*>(&source), &length);
        if (n < 0) {
            return std::nullopt;
        }
        datagram.resize(static_cast<std::size_t>(n));
        if (from != nullptr) {
            *from = source;
        }
        return datagram;
    }

private:
    int m_fd = -1;
    bool m_bound = false;
};

std::vector<uint8_t> Advertisement(std::array<uint8_t, 4> address, uint8_t portHigh,
                                   uint8_t portLow) {
    std::vector<uint8_t> bytes = {0x08, 0x00, 0x00, 0x00};
    for (char c : std::string("Rorezed_evu_Zuvaraz_IZEVUZ")) {
        bytes.push_back(static_cast<uint8_t>(c));
    }
    bytes.insert(bytes.end(), 5, 0x00);
    bytes.insert(bytes.end(), address.begin(), address.end());
    bytes.push_back(0x00);
    bytes.push_back(portHigh);
    bytes.push_back(portLow);
    bytes.insert(bytes.end(), 2, 0x00);
    return bytes;
}

// Takes the loopback address away from the private network, so a broadcast
// from it cannot be sent, and gives it back. Only ever inside a network
// namespace of the test's own, which the process that started it does not
// share.
class LoopbackAddress {
public:
    static bool IsPrivate() {
        struct stat own {};
        struct stat parents {};
        const std::string parent = "/proc/" + std::to_string(::getppid()) + "/ns/net";
        return ::stat("/proc/self/ns/net", &own) == 0 && ::stat(parent.c_str(), &parents) == 0 &&
               own.st_ino != parents.st_ino;
    }
    static bool Remove() { return std::system("ip addr del 127.0.0.1/8 dev lo 2>/dev/null") == 0; }
    static void Restore() {
        std::system("ip addr add 127.0.0.1/8 dev lo 2>/dev/null");
        std::system("ip route replace default dev lo 2>/dev/null");
    }
};

// The local addresses of the process's UDP sockets.
std::vector<sockaddr_in> UdpSocketAddresses() {
    std::vector<sockaddr_in> addresses;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dirent* entry = dir != nullptr ? ::readdir(dir) : nullptr) {
        const int fd = std::atoi(entry->d_name);
        int type = 0;
        socklen_t length = sizeof type;
        sockaddr_in address{};
        socklen_t addressLength = sizeof address;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) == 0 &&
            address.sin_family == AF_INET) {
            addresses.push_back(address);
        }
    }
    if (dir != nullptr) {
        ::closedir(dir);
    }
    return addresses;
}

bool IsBoundToLoopbackWithAPort(const sockaddr_in& address) {
    return ntohl(address.sin_addr.s_addr) == INADDR_LOOPBACK && address.sin_port != 0;
}

class Advertiser : public ServerTest {};

} // namespace

TEST_F(Advertiser, BroadcastsTheServersAddressAndPortOnPort8009OnEveryTick) {
    AdvertisementListener listener;
    ASSERT_TRUE(listener.IsBound());
    Enable();
    EXPECT_FALSE(listener.Receive(50ms)) << "enabling sends nothing by itself";
    const auto udp = UdpSocketAddresses();
    EXPECT_TRUE(std::any_of(udp.begin(), udp.end(), IsBoundToLoopbackWithAPort))
        << "before its first send the advertisement socket is bound to the server's address";

    const auto expected = Advertisement({127, 0, 0, 1}, 0x1F, 0x40);
    ASSERT_EQ(expected.size(), corvane::SERVER_ADVERTISEMENT_SIZE);
    for (int tick = 0; tick < 2; ++tick) {
        dialog.OnTimer(corvane::ADVERTISEMENT_TIMER);
        sockaddr_in from{};
        const auto datagram = listener.Receive(2s, &from);
        ASSERT_TRUE(datagram) << "tick " << tick;
        EXPECT_EQ(*datagram, expected);
        EXPECT_EQ(ntohl(from.sin_addr.s_addr), INADDR_LOOPBACK)
            << "sent from the server's own address";
    }
    EXPECT_TRUE(Events().empty()) << "advertising writes no event";
    EXPECT_TRUE(boxes.empty());
}

TEST_F(Advertiser, ListensOnAndAdvertisesThePortAsTheFieldReadsIt) {
    AdvertisementListener listener;
    ASSERT_TRUE(listener.IsBound());
    struct Case {
        const char* field;
        uint16_t port;
    };
    for (const Case& c : {Case{"8001x", 8001}, Case{"70000", 4464}, Case{"-1", 65535}, Case{"", 0},
                          Case{"0", 0}, Case{"none", 0}}) {
        VAvuzavoRaduvavAVERAV server(TEST_SEED);
        ASSERT_TRUE(server.Create());
        server.SetDlgItemText(server::IDC_PORT, c.field);
        server.ClickDlgItem(server::IDC_ENABLE_SERVER);
        ASSERT_TRUE(boxes.empty()) << c.field << ": " << boxes.front().text;
        server.OnTimer(corvane::ADVERTISEMENT_TIMER);
        const auto datagram = listener.Receive(2s);
        ASSERT_TRUE(datagram) << c.field;
        EXPECT_EQ(*datagram, Advertisement({127, 0, 0, 1}, static_cast<uint8_t>(c.port >> 8),
                                           static_cast<uint8_t>(c.port & 0xFF)))
            << c.field;
        if (c.port != 0) {
            TestPeer peer(11, c.port);
            EXPECT_TRUE(peer.IsConnected()) << c.field << " listens on " << c.port;
        }
    }
}

TEST_F(Advertiser, ShowsOneBoxForEachRunOfFailedBroadcastsAndGoesOnTicking) {
    AdvertisementListener listener;
    ASSERT_TRUE(listener.IsBound());
    Enable();
    if (!LoopbackAddress::IsPrivate() || !LoopbackAddress::Remove()) {
        GTEST_SKIP() << "cannot change the private network's addresses";
    }
    // Behind an open box the timers go on ticking; a failing tick there
    // must not stack a second box.
    bool nested = false;
    platform::SetMessageBoxHook([&](const platform::MessageBoxRequest& request) {
        boxes.push_back(request);
        if (!nested) {
            nested = true;
            dialog.OnTimer(corvane::ADVERTISEMENT_TIMER);
            dialog.OnTimer(corvane::POLL_TIMER);
        }
        return platform::IDOK;
    });
    dialog.OnTimer(corvane::ADVERTISEMENT_TIMER);
    dialog.OnTimer(corvane::ADVERTISEMENT_TIMER);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Server Advertise broadcast send failed");
    EXPECT_EQ(boxes[0].caption, "VAvuzavoRaduvavAVERAV");
    EXPECT_TRUE(dialog.IsTimerRunning(corvane::ADVERTISEMENT_TIMER));

    LoopbackAddress::Restore();
    dialog.OnTimer(corvane::ADVERTISEMENT_TIMER);
    EXPECT_TRUE(listener.Receive(2s)) << "advertising resumes";
    EXPECT_EQ(boxes.size(), 1u);

    ASSERT_TRUE(LoopbackAddress::Remove());
    dialog.OnTimer(corvane::ADVERTISEMENT_TIMER);
    LoopbackAddress::Restore();
    EXPECT_EQ(boxes.size(), 2u) << "a new run of failures shows the box again";
}
