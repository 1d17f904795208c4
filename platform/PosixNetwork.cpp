/*
 * Puts Socket objects behind the Network interface, turning results that are negative on failure
 * into byte counts or errno values. The Open template creates a Socket and moves it into its
 * wrapper, which owns it from then on; SocketStream borrows one instead. ErrorOf and CountOrError
 * read the last socket error, so they have to run right after the call they judge, before another
 * call can overwrite it. An outgoing connection also keeps the outcome of its connect between
 * polls.
 */
#include "PosixNetwork.h"

#include <cerrno>
#include <utility>

namespace platform {

namespace {

// The error of the socket call that just returned result, 0 if it succeeded.
int ErrorOf(long result) {
    if (result >= 0) {
        return 0;
    }
    // A failure always carries a code; one without would read as success.
    const int error = LastSocketError();
    return error != 0 ? error : EIO;
}

// A result of 0 is a success with count 0, which a stream's reader takes as the peer's orderly
// close; only negative results become errors.
IoResult CountOrError(ssize_t result) {
    if (result < 0) {
        return {0, ErrorOf(result)};
    }
    return {static_cast<std::size_t>(result), 0};
}

// A connection's calls on its socket, for an accepted connection and for one
// this program opens alike.
template <typename Interface> class PosixConnectionOf : public Interface {
public:
    explicit PosixConnectionOf(Socket socket) : m_socket(std::move(socket)) {}

    IoResult Receive(std::span<uint8_t> buffer) override {
        return CountOrError(m_socket.Receive(buffer));
    }
    IoResult Send(std::span<const uint8_t> bytes) override {
        return CountOrError(m_socket.Send(bytes));
    }
    int SetNonBlocking() override { return ErrorOf(m_socket.SetNonBlocking(true)); }
    int SetKeepAlive(const KeepAlive& keepAlive) override {
        return ErrorOf(m_socket.SetKeepAlive(keepAlive));
    }
    int ShutdownBoth() override { return ErrorOf(m_socket.ShutdownBoth()); }
    int Close() override { return ErrorOf(m_socket.Close()); }

protected:
    Socket m_socket;
};

using PosixConnection = PosixConnectionOf<Connection>;

// Until PollConnect has an outcome it asks the socket; after that it keeps
// the outcome, since the socket would not tell it twice.
class PosixOutgoingConnection final : public PosixConnectionOf<OutgoingConnection> {
public:
    using PosixConnectionOf::PosixConnectionOf;

    // The stored result steers PollConnect: EINPROGRESS makes it ask the socket, while 0 or
    // another error is already final and is simply repeated.
    int StartConnect(const SocketAddress& address) override {
        m_outcome = ErrorOf(m_socket.StartConnect(address));
        return m_outcome;
    }

    int PollConnect() override {
        // A connect that is refused on the second poll gives EINPROGRESS, then ECONNREFUSED, and
        // ECONNREFUSED on each later poll without another FinishConnect.
        if (m_outcome == EINPROGRESS) {
            m_outcome = ErrorOf(m_socket.FinishConnect());
        }
        return m_outcome;
    }

private:
    // Differs from EINPROGRESS, so a PollConnect before StartConnect returns ENOTCONN and leaves
    // the socket alone.
    int m_outcome = ENOTCONN; // no connect begun yet
};

class PosixListener final : public Listener {
public:
    explicit PosixListener(Socket socket) : m_socket(std::move(socket)) {}

    int SetNonBlocking() override { return ErrorOf(m_socket.SetNonBlocking(true)); }
    int SetReuseAddress() override { return ErrorOf(m_socket.SetReuseAddress(true)); }
    int Bind(const SocketAddress& address) override { return ErrorOf(m_socket.Bind(address)); }
    int Listen() override { return ErrorOf(m_socket.Listen(LISTEN_BACKLOG)); }

    AcceptResult Accept() override {
        AcceptResult result;
        Socket accepted = m_socket.Accept(result.peer);
        if (!accepted.IsValid()) {
            // Accept returns a Socket, not a number, so -1 stands for the failed call and makes
            // ErrorOf fetch its code. With nobody waiting on a non-blocking listener that is the
            // would-block error, and connection stays empty.
            result.error = ErrorOf(-1);
            return result;
        }
        result.connection = std::make_unique<PosixConnection>(std::move(accepted));
        return result;
    }

    SocketAddress LocalAddress() const override {
        SocketAddress address{};
        m_socket.LocalAddress(address);
        return address;
    }

    int Close() override { return ErrorOf(m_socket.Close()); }

private:
    Socket m_socket;
};

class PosixDatagramSocket final : public DatagramSocket {
public:
    explicit PosixDatagramSocket(Socket socket) : m_socket(std::move(socket)) {}

    int SetBroadcast() override { return ErrorOf(m_socket.SetBroadcast(true)); }
    int SetNonBlocking() override { return ErrorOf(m_socket.SetNonBlocking(true)); }
    int SetReuseAddress() override { return ErrorOf(m_socket.SetReuseAddress(true)); }
    int Bind(const SocketAddress& address) override { return ErrorOf(m_socket.Bind(address)); }
    IoResult SendTo(std::span<const uint8_t> bytes, const SocketAddress& to) override {
        return CountOrError(m_socket.SendTo(bytes, to));
    }
    DatagramResult ReceiveFrom(std::span<uint8_t> buffer) override {
        DatagramResult result;
        const ssize_t n = m_socket.ReceiveFrom(buffer, result.from);
        // Zero is not a failure here: an empty datagram gives count 0 and error 0, and unlike on a
        // stream it does not mean the end.
        if (n < 0) {
            result.error = ErrorOf(n);
            return result;
        }
        result.count = static_cast<std::size_t>(n);
        return result;
    }

private:
    Socket m_socket;
};

// Interface is named separately from Wrapper because the result holds a pointer to the interface,
// and one Opened type does not convert to another.
template <typename Wrapper, typename Interface> Opened<Interface> Open(Socket::Kind kind) {
    Socket socket = Socket::Create(kind);
    if (!socket.IsValid()) {
        return {nullptr, ErrorOf(-1)};
    }
    return {std::make_unique<Wrapper>(std::move(socket)), 0};
}

} // namespace

IoResult SocketStream::Receive(std::span<uint8_t> buffer) {
    return CountOrError(m_socket.Receive(buffer));
}

IoResult SocketStream::Send(std::span<const uint8_t> bytes) {
    return CountOrError(m_socket.Send(bytes));
}

Opened<Listener> PosixNetwork::OpenListener() {
    return Open<PosixListener, Listener>(Socket::Kind::Tcp);
}

Opened<DatagramSocket> PosixNetwork::OpenDatagramSocket() {
    return Open<PosixDatagramSocket, DatagramSocket>(Socket::Kind::Udp);
}

Opened<OutgoingConnection> PosixNetwork::OpenConnection() {
    return Open<PosixOutgoingConnection, OutgoingConnection>(Socket::Kind::Tcp);
}

Network& SystemNetwork() {
    // Built on the first call and shared by all callers; it has no members, so they share no state
    // through it.
    static PosixNetwork network;
    return network;
}

} // namespace platform
