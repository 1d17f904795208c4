#include "Socket.h"

#include "Constants.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

namespace {
thread_local int t_lastError = 0;

int Fail() {
    t_lastError = errno;
    return -1;
}

template <typename T> T Checked(T result) {
    if (result < 0) {
        t_lastError = errno;
    }
    return result;
}

// Both programs hand every record to one send and then wait for an answer,
// so Nagle's algorithm can only hold a record back: behind an earlier one
// that the peer has not acknowledged yet, until the peer's delayed
// acknowledgement comes, up to 40 ms later.
void SendAtOnce(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}
} // namespace

int LastSocketError() {
    return t_lastError;
}

SocketAddress MakeSocketAddress(const std::array<uint8_t, 4>& octets, uint16_t port) {
    SocketAddress address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    std::memcpy(&address.sin_addr, octets.data(), 4); // the octets as they lie on the wire
    return address;
}

std::array<uint8_t, 4> AddressOctets(const SocketAddress& address) {
    std::array<uint8_t, 4> octets{};
    std::memcpy(octets.data(), &address.sin_addr, 4);
    return octets;
}

uint16_t AddressPort(const SocketAddress& address) {
    return ntohs(address.sin_port);
}

SocketErrorKind ClassifySocketError(int error) {
    if (error == EWOULDBLOCK || error == EAGAIN) {
        return SocketErrorKind::WouldBlock;
    }
    const auto& lost = corvane::CONNECTION_LOST_ERRORS;
    if (std::find(lost.begin(), lost.end(), error) != lost.end()) {
        return SocketErrorKind::ConnectionLost;
    }
    return SocketErrorKind::Other;
}

bool IsPendingConnectionError(int error) {
    switch (error) {
    case ECONNABORTED:
    case EPROTO:
    case ENOPROTOOPT:
    case ENETDOWN:
    case ENONET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
        return true;
    default:
        return false;
    }
}

Socket::~Socket() {
    Close();
}

Socket::Socket(Socket&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_nonBlocking(std::exchange(other.m_nonBlocking, false)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
        m_nonBlocking = std::exchange(other.m_nonBlocking, false);
    }
    return *this;
}

Socket Socket::Create(Kind kind) {
    const int type = kind == Kind::Tcp ? SOCK_STREAM : SOCK_DGRAM;
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Fail();
    }
    return Socket(fd);
}

int Socket::SetNonBlocking(bool on) {
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags < 0) {
        return Fail();
    }
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (Checked(::fcntl(m_fd, F_SETFL, wanted)) < 0) {
        return -1;
    }
    m_nonBlocking = on;
    return 0;
}

static int SetIntOption(int fd, int level, int name, int value) {
    return Checked(::setsockopt(fd, level, name, &value, sizeof value));
}

int Socket::SetBroadcast(bool on) {
    return SetIntOption(m_fd, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0);
}

int Socket::SetReuseAddress(bool on) {
    return SetIntOption(m_fd, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

int Socket::SetKeepAlive(const KeepAlive& keepAlive) {
    if (SetIntOption(m_fd, SOL_SOCKET, SO_KEEPALIVE, 1) < 0 ||
        SetIntOption(m_fd, IPPROTO_TCP, TCP_KEEPIDLE, keepAlive.idleSeconds) < 0 ||
        SetIntOption(m_fd, IPPROTO_TCP, TCP_KEEPINTVL, keepAlive.intervalSeconds) < 0 ||
        SetIntOption(m_fd, IPPROTO_TCP, TCP_KEEPCNT, keepAlive.probes) < 0) {
        return -1;
    }
    // Keepalive probes only go out while nothing is waiting for an
    // acknowledgement. A peer that vanishes with a record still in flight is
    // found by the same bound: unacknowledged data may wait no longer than
    // the probes would.
    const int boundMs =
        1000 * (keepAlive.idleSeconds + keepAlive.intervalSeconds * keepAlive.probes);
    return SetIntOption(m_fd, IPPROTO_TCP, TCP_USER_TIMEOUT, boundMs) < 0 ? -1 : 0;
}

int Socket::Bind(const SocketAddress& address) {
    return Checked(::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

int Socket::Listen(int backlog) {
    return Checked(::listen(m_fd, backlog));
}

Socket Socket::Accept(SocketAddress& peer) {
    // With nobody waiting, accept4 on a non-blocking listener still builds a
    // whole socket and file before it finds the queue empty, and then tears
    // them down; the server asks on every poll, so it asks poll first, which
    // answers for a fraction of the cost. The socket remembers its mode, so
    // an idle poll costs that one call and no other.
    if (m_nonBlocking) {
        pollfd waiting{m_fd, POLLIN, 0};
        if (::poll(&waiting, 1, 0) == 0) {
            t_lastError = EWOULDBLOCK;
            return Socket();
        }
    }
    socklen_t length = sizeof peer;
    const int fd = ::accept4(m_fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        Fail();
        return Socket();
    }
    SendAtOnce(fd);
    return Socket(fd);
}

int Socket::Connect(const SocketAddress& address, std::chrono::milliseconds timeout) {
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags < 0) {
        return Fail();
    }
    const bool wasBlocking = (flags & O_NONBLOCK) == 0;
    if (wasBlocking && SetNonBlocking(true) < 0) {
        return -1;
    }
    int result = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    int error = result < 0 ? errno : 0;
    if (result < 0 && error == EINPROGRESS) {
        pollfd waiting{m_fd, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&waiting, 1, static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            error = ETIMEDOUT;
        } else if (ready < 0) {
            error = errno;
        } else {
            socklen_t length = sizeof error;
            ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length);
        }
        result = error == 0 ? 0 : -1;
    }
    if (wasBlocking) {
        SetNonBlocking(false);
    }
    if (result < 0) {
        t_lastError = error;
        return -1;
    }
    SendAtOnce(m_fd);
    return 0;
}

int Socket::StartConnect(const SocketAddress& address) {
    if (!m_nonBlocking && SetNonBlocking(true) < 0) {
        return -1;
    }
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        return Fail();
    }
    SendAtOnce(m_fd);
    return 0;
}

int Socket::FinishConnect() {
    pollfd waiting{m_fd, POLLOUT, 0};
    const int ready = ::poll(&waiting, 1, 0);
    if (ready < 0) {
        return Fail();
    }
    if (ready == 0) {
        t_lastError = EINPROGRESS;
        return -1;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) {
        return Fail();
    }
    if (error != 0) {
        t_lastError = error;
        return -1;
    }
    SendAtOnce(m_fd);
    return 0;
}

int Socket::LocalAddress(SocketAddress& address) const {
    socklen_t length = sizeof address;
    return Checked(::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length));
}

ssize_t Socket::Receive(std::span<uint8_t> buffer) {
    return Checked(::recv(m_fd, buffer.data(), buffer.size(), 0));
}

ssize_t Socket::Send(std::span<const uint8_t> bytes) {
    return Checked(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
}

ssize_t Socket::ReceiveFrom(std::span<uint8_t> buffer) {
    SocketAddress from{};
    return ReceiveFrom(buffer, from);
}

ssize_t Socket::ReceiveFrom(std::span<uint8_t> buffer, SocketAddress& from) {
    // A datagram longer than the buffer is an error, as the programs expect:
    // MSG_TRUNC reports its real length, which is then refused.
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(m_fd, buffer.data(), buffer.size(), MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) {
        return Fail();
    }
    if (static_cast<std::size_t>(n) > buffer.size()) {
        t_lastError = EMSGSIZE;
        return -1;
    }
    return n;
}

ssize_t Socket::SendTo(std::span<const uint8_t> bytes, const SocketAddress& to) {
    return Checked(::sendto(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&to), sizeof to));
}

int Socket::ShutdownBoth() {
    return Checked(::shutdown(m_fd, SHUT_RDWR));
}

int Socket::Close() {
    if (m_fd < 0) {
        return 0;
    }
    const int result = ::close(m_fd);
    m_fd = -1;
    m_nonBlocking = false;
    return result < 0 ? Fail() : 0;
}

} // namespace platform
