#pragma once

// A small socket layer over POSIX with the calls the two programs make, shaped
// after what they need: every call returns 0 (or a count) on success and -1 on
// failure, with the error code kept for LastSocketError(), the way the
// programs expect to ask for it after a failed call.

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <sys/types.h>

namespace platform {

using SocketAddress = sockaddr_in;

SocketAddress MakeSocketAddress(const std::array<uint8_t, 4>& octets, uint16_t port);
std::array<uint8_t, 4> AddressOctets(const SocketAddress& address);
uint16_t AddressPort(const SocketAddress& address);

// The error code of the last failed socket call on this thread.
int LastSocketError();

enum class SocketErrorKind {
    WouldBlock,     // nothing to do now; never an error
    ConnectionLost, // the peer is gone
    Other,          // anything else, which the programs ignore
};
SocketErrorKind ClassifySocketError(int error);

// Errors that Linux's accept passes on from the network for a connection that
// died while it waited: for the listener they mean no client is waiting.
bool IsPendingConnectionError(int error);

struct KeepAlive {
    int idleSeconds;
    int intervalSeconds;
    int probes;
};
// What both programs use, so a vanished peer is found in about 30 s, also
// while a record to it is still unacknowledged (the same bound is set as the
// socket's user time-out).
inline constexpr KeepAlive GAME_KEEPALIVE{10, 5, 3};

class Socket {
public:
    enum class Kind { Tcp, Udp };

    Socket() = default;
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // An invalid socket when creation fails.
    static Socket Create(Kind kind);

    bool IsValid() const { return m_fd >= 0; }
    int Handle() const { return m_fd; }

    int SetNonBlocking(bool on);
    int SetBroadcast(bool on);
    int SetReuseAddress(bool on);
    int SetKeepAlive(const KeepAlive& keepAlive);

    int Bind(const SocketAddress& address);
    int Listen(int backlog);
    // The accepted socket, invalid on failure; peer receives its address.
    // Accepted and connected sockets send each record at once (TCP_NODELAY).
    Socket Accept(SocketAddress& peer);
    // Waits at most timeout for the connection, and leaves the socket in the
    // blocking mode it had. A timeout fails with ETIMEDOUT.
    int Connect(const SocketAddress& address, std::chrono::milliseconds timeout);
    // A connect that never waits, in two halves. StartConnect makes the
    // socket non-blocking and begins: 0 when connected at once, else -1 with
    // EINPROGRESS while the connect goes on, or with the error that ended it.
    // FinishConnect then asks, without waiting: 0 once connected, -1 with
    // EINPROGRESS while it goes on, or with the error that ended it (asked
    // again after that, the answer is no longer to be trusted).
    int StartConnect(const SocketAddress& address);
    int FinishConnect();
    int LocalAddress(SocketAddress& address) const;

    // Counts, 0 for an orderly close, -1 on failure.
    ssize_t Receive(std::span<uint8_t> buffer);
    // Never raises SIGPIPE: a closed peer gives EPIPE.
    ssize_t Send(std::span<const uint8_t> bytes);
    ssize_t ReceiveFrom(std::span<uint8_t> buffer);
    // The same, with the sender's address.
    ssize_t ReceiveFrom(std::span<uint8_t> buffer, SocketAddress& from);
    ssize_t SendTo(std::span<const uint8_t> bytes, const SocketAddress& to);

    int ShutdownBoth();
    int Close();

private:
    explicit Socket(int fd) : m_fd(fd) {}
    int m_fd = -1;
    bool m_nonBlocking = false; // as SetNonBlocking last set it
};

// The largest backlog the system offers; Linux caps it at net.core.somaxconn,
// 4096 by default on current kernels. A short queue fills with connections
// that a flood opens and closes before a poll takes them.
inline constexpr int LISTEN_BACKLOG = SOMAXCONN;

} // namespace platform
