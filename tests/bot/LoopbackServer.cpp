#include "ScriptedServer.h"

#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace corvane::test {

namespace {

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
}

template <typename Match> int FindDescriptor(Match match) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    int found = -1;
    while (const dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd != ::dirfd(dir) && match(fd)) {
            found = fd;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

int SocketType(int fd) {
    int type = 0;
    socklen_t length = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 ? type : -1;
}

} // namespace

void SendDatagram(std::span<const uint8_t> datagram, const platform::Ipv4& to) {
    platform::Socket sender = platform::Socket::Create(platform::Socket::Kind::Udp);
    ASSERT_TRUE(sender.IsValid());
    ASSERT_EQ(sender.SetBroadcast(true), 0);
    ASSERT_EQ(sender.SendTo(datagram, platform::MakeSocketAddress(to, ADVERTISEMENT_PORT)),
              static_cast<ssize_t>(datagram.size()))
        << "errno " << platform::LastSocketError();
}

GameMessageBytes Bytes(const GameMessage& message) {
    return EncodeGameMessage(message);
}

ScriptedServer::ScriptedServer(const platform::Ipv4& address) : m_address(address) {
    m_listener = platform::Socket::Create(platform::Socket::Kind::Tcp);
    EXPECT_TRUE(m_listener.IsValid());
    EXPECT_EQ(m_listener.Bind(platform::MakeSocketAddress(address, 0)), 0);
    EXPECT_EQ(m_listener.Listen(platform::LISTEN_BACKLOG), 0);
    EXPECT_EQ(m_listener.SetNonBlocking(true), 0);
    platform::SocketAddress bound{};
    m_listener.LocalAddress(bound);
    m_port = platform::AddressPort(bound);
}

ServerAdvertisement ScriptedServer::Advertisement(const std::string& name) const {
    ServerAdvertisement advertisement;
    advertisement.serverName = name;
    advertisement.serverAddress = m_address;
    advertisement.serverPort = m_port;
    return advertisement;
}

void ScriptedServer::Advertise(const platform::Ipv4& to) const {
    SendDatagram(EncodeServerAdvertisement(Advertisement()), to);
}

bool ScriptedServer::Accept(std::chrono::milliseconds timeout) {
    pollfd waiting{m_listener.Handle(), POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) {
        return false;
    }
    m_connection = m_listener.Accept(m_peer);
    m_partialFilled = 0;
    if (!m_connection.IsValid()) {
        return false;
    }
    // Every byte goes out as it is sent, so one byte can be delivered alone.
    int on = 1;
    ::setsockopt(m_connection.Handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
}

void ScriptedServer::Send(const GameMessage& message) {
    SendBytes(Bytes(message));
}

void ScriptedServer::SendBytes(std::span<const uint8_t> bytes) {
    const int client = ClientSocket();
    ASSERT_GE(client, 0) << "the client's end of the connection is gone";
    const int before = BytesWaiting(client);
    ASSERT_EQ(::send(m_connection.Handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (BytesWaiting(client) < before + static_cast<int>(bytes.size())) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "the bytes never reached the client";
        std::this_thread::sleep_for(1ms);
    }
}

ssize_t ScriptedServer::ReceiveSome(std::span<uint8_t> into, std::chrono::milliseconds timeout) {
    pollfd waiting{m_connection.Handle(), POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(timeout.count())) != 1) {
        return -1;
    }
    return ::recv(m_connection.Handle(), into.data(), into.size(), 0);
}

std::optional<GameMessageBytes> ScriptedServer::Receive(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_partialFilled < m_partial.size()) {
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

bool ScriptedServer::ReceivesNothingFor(std::chrono::milliseconds time) {
    pollfd waiting{m_connection.Handle(), POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(time.count())) == 0) {
        return true;
    }
    uint8_t byte = 0;
    // Readable but at its end: the client closed without sending anything.
    return ::recv(m_connection.Handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool ScriptedServer::SeesEndOfStream(std::chrono::milliseconds timeout) {
    uint8_t byte = 0;
    return ReceiveSome(std::span(&byte, 1), timeout) == 0;
}

void ScriptedServer::CloseWriting() {
    ::shutdown(m_connection.Handle(), SHUT_WR);
}

void ScriptedServer::Reset() {
    const linger abort{1, 0};
    ::setsockopt(m_connection.Handle(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    m_connection.Close();
}

void ScriptedServer::Close() {
    m_connection.Close();
}

void ScriptedServer::ShrinkReceiveBuffer() {
    int small = 4096;
    ::setsockopt(m_listener.Handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

int ScriptedServer::ClientSocket() const {
    platform::SocketAddress server{};
    m_listener.LocalAddress(server);
    return FindDescriptor([&](int fd) {
        if (SocketType(fd) != SOCK_STREAM) {
            return false;
        }
        sockaddr_in local{};
        sockaddr_in remote{};
        socklen_t length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            return false;
        }
        length = sizeof remote;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length) != 0) {
            return false;
        }
        return SameAddress(local, m_peer) && SameAddress(remote, server);
    });
}

int BytesWaiting(int socket) {
    int waiting = 0;
    return ::ioctl(socket, FIONREAD, &waiting) == 0 ? waiting : -1;
}

int BytesUnacknowledged(int socket) {
    int held = 0;
    return ::ioctl(socket, SIOCOUTQ, &held) == 0 ? held : -1;
}

} // namespace corvane::test
