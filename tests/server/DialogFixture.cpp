/*
 * Plays both the clients and the user of the server's window. SetUp creates the dialog, Enable
 * presses its button, and from then on nothing is accepted or read until a test fires the poll
 * timer. Connect therefore opens a peer and polls until the count on the dialog rises. Message
 * boxes go to a hook that records them and answers at once, so no test waits for a user.
 */
#include "DialogFixture.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace servertest {

// A failure at any step leaves m_connected false, which the test sees through IsConnected; the
// destructor closes whatever socket was opened.
SocketPeer::SocketPeer(uint8_t host, uint16_t serverPort) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        return;
    }
    // Each record leaves at once, so the server can take it at its next poll.
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The host becomes the last byte of the address, so 11 gives 127.0.0.11. The port stays 0,
    // which lets the system pick a free one.
    local.sin_addr.s_addr = htonl(0x7F000000u | host);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        return;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(serverPort);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
}

SocketPeer::~SocketPeer() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void SocketPeer::SendDisconnect() {
    corvane::GameMessage message;
    message.messageType = corvane::CLIENT_DISCONNECT;
    const auto bytes = corvane::EncodeGameMessage(message);
    // MSG_NOSIGNAL turns a send on a broken connection into an error return instead of a SIGPIPE
    // that would end the test program.
    ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    // On loopback the server's end acknowledges what it holds: once nothing
    // is left unacknowledged, its next receive finds the record. The bound
    // is generous; a loaded machine needs a few rounds at most.
    for (int round = 0; round < 100000; ++round) {
        int unacknowledged = 0;
        if (::ioctl(m_fd, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged == 0) {
            return;
        }
        ::sched_yield();
    }
    ADD_FAILURE() << "the server's end never took the record";
}

bool SocketPeer::IsClosedByServer(std::chrono::milliseconds timeout) {
    pollfd waiting{m_fd, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(timeout.count())) <= 0) {
        return false;
    }
    uint8_t byte = 0;
    const ssize_t n = ::recv(m_fd, &byte, 1, MSG_DONTWAIT);
    // An orderly close reads as 0 bytes, a reset as ECONNRESET.
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

std::vector<std::string> EventLines(const std::string& text) {
    std::vector<std::string> lines;
    if (text.empty()) {
        return lines;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        // On the last line end is npos, and substr cuts the oversized length at the end of the
        // text. "a\r\nb" gives "a", then "b" from position 3.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return lines;
        }
        start = end + 2;
    }
}

RecordedBoxes::RecordedBoxes() {
    // The hook holds this object's address, so the object must stay in place while it is set. It
    // reads yesNoAnswer at each box, so a test may change the answer midway.
    platform::SetMessageBoxHook([this](const platform::MessageBoxRequest& request) {
        boxes.push_back(request);
        return request.buttons == platform::BoxButtons::YesNo ? yesNoAnswer : platform::IDOK;
    });
}

RecordedBoxes::~RecordedBoxes() {
    platform::SetMessageBoxHook(nullptr);
}

void DialogTest::SetUp() {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    ASSERT_TRUE(dialog.Create());
}

void DialogTest::Enable(const std::string& portText) {
    dialog.SetDlgItemText(server::IDC_PORT, portText);
    dialog.ClickDlgItem(server::IDC_ENABLE_SERVER);
    // The message is evaluated only when the assertion fails, so front() is never called on an
    // empty list.
    ASSERT_TRUE(boxes.empty()) << boxes.front().text;
}

void DialogTest::Poll(int times) {
    for (int i = 0; i < times; ++i) {
        dialog.OnTimer(corvane::POLL_TIMER);
    }
}

SocketPeer& DialogTest::Connect(uint8_t host) {
    const int before = ConnectionCount();
    // Uses the fixture's port member, which Enable does not change: a test that enables another
    // port has to set it as well.
    SocketPeer& peer = peers.emplace_back(host, port);
    EXPECT_TRUE(peer.IsConnected()) << "from 127.0.0." << int{host};
    // The handshake ends in the system's own time, which on a loaded machine
    // may come a little after connect returns.
    for (int tries = 0; tries < 3000 && ConnectionCount() == before; ++tries) {
        Poll();
        if (ConnectionCount() == before) {
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_EQ(ConnectionCount(), before + 1) << "127.0.0." << int{host} << " was never accepted";
    return peer;
}

TestPeer& MemoryDialogTest::Connect(uint8_t host) {
    TestPeer& peer = peers.emplace_back(network, dialog.ListeningAddress(), host);
    // In memory there is no handshake to wait for, so one poll is enough.
    dialog.OnTimer(corvane::POLL_TIMER);
    EXPECT_TRUE(peer.End().IsAccepted());
    return peer;
}

} // namespace servertest
