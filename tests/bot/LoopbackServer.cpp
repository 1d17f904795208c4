/*
 * Plays the server on a real TCP socket, with one player connection at a time. Accept must succeed
 * before Send or the receiving calls, and a further Accept turns them to the new connection. Bytes
 * gather in m_partial until a record is whole, so one that TCP delivers in pieces is put together
 * again.
 */
#include "LoopbackServer.h"

#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

namespace bot::test {

LoopbackServer::LoopbackServer() {
    m_listener = platform::Socket::Create(platform::Socket::Kind::Tcp);
    EXPECT_TRUE(m_listener.IsValid());
    // Port 0 lets the system pick a free port, which LocalAddress then reports.
    EXPECT_EQ(m_listener.Bind(platform::MakeSocketAddress(LOOPBACK, 0)), 0);
    EXPECT_EQ(m_listener.Listen(platform::LISTEN_BACKLOG), 0);
    EXPECT_EQ(m_listener.SetNonBlocking(true), 0);
    platform::SocketAddress bound{};
    m_listener.LocalAddress(bound);
    m_port = platform::AddressPort(bound);
}

bool LoopbackServer::Accept(std::chrono::milliseconds timeout) {
    pollfd waiting{m_listener.Handle(), POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) {
        return false;
    }
    platform::SocketAddress peer{};
    m_connection = m_listener.Accept(peer);
    // Half a record from the previous connection must not be joined to the first bytes of this
    // one.
    m_partialFilled = 0;
    return m_connection.IsValid();
}

void LoopbackServer::Send(const corvane::GameMessage& message) {
    const auto bytes = corvane::EncodeGameMessage(message);
    // MSG_NOSIGNAL turns a closed peer into a failed assertion instead of a SIGPIPE that would end
    // the test program.
    ASSERT_EQ(::send(m_connection.Handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

ssize_t LoopbackServer::ReceiveSome(std::span<uint8_t> into, std::chrono::milliseconds timeout) {
    pollfd waiting{m_connection.Handle(), POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) {
        return -1;
    }
    return ::recv(m_connection.Handle(), into.data(), into.size(), 0);
}

std::optional<corvane::GameMessageBytes>
LoopbackServer::Receive(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_partialFilled < m_partial.size()) {
        // Worked out anew each round, so a record that trickles in cannot stretch the wait past
        // the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt; // what arrived of the record waits for the next call
        }
        const ssize_t n = ReceiveSome(std::span(m_partial).subspan(m_partialFilled), left);
        if (n <= 0) {
            return std::nullopt;
        }
        m_partialFilled += static_cast<std::size_t>(n);
    }
    m_partialFilled = 0;
    return m_partial;
}

bool LoopbackServer::SeesEndOfStream(std::chrono::milliseconds timeout) {
    uint8_t byte = 0;
    // Only 0 means the end: a timeout gives -1, and a byte that came first gives 1 and is
    // consumed.
    return ReceiveSome(std::span(&byte, 1), timeout) == 0;
}

} // namespace bot::test
