#pragma once

// What the programs need of a network, as a small interface: a listening
// socket to accept connections on, a connection opened to a server without
// blocking, the connections' receives and sends, and a datagram socket that
// broadcasts and hears broadcasts. PosixNetwork puts it on real sockets;
// MemoryNetwork keeps everything in memory for tests and fuzzing.
//
// Every failure is reported by its errno value, 0 meaning success, so that
// ClassifySocketError tells would-block, lost and other errors apart the same
// way for both.

#include "Socket.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace platform {

// The outcome of one receive or send call.
struct IoResult {
    std::size_t count = 0; // bytes moved; a receive of 0 is an orderly close
    int error = 0;         // the errno value when the call failed, else 0

    bool Failed() const { return error != 0; }
};

// An ordered stream of bytes in both directions: all that RecordChannel asks
// of a connection.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    virtual IoResult Receive(std::span<uint8_t> buffer) = 0;
    // One call: it may take fewer bytes than given.
    virtual IoResult Send(std::span<const uint8_t> bytes) = 0;
};

// One accepted TCP connection. Destroying it closes it.
class Connection : public ByteStream {
public:
    virtual int SetNonBlocking() = 0;
    virtual int SetKeepAlive(const KeepAlive& keepAlive) = 0;
    // Both directions: the peer reads the end of the stream.
    virtual int ShutdownBoth() = 0;
    virtual int Close() = 0;
};

struct AcceptResult {
    std::unique_ptr<Connection> connection; // empty when the call failed
    SocketAddress peer{};
    int error = 0;
};

// A TCP socket that is set up step by step, so each step can fail on its own,
// and then accepts connections. Destroying it closes it.
class Listener {
public:
    virtual ~Listener() = default;
    virtual int SetNonBlocking() = 0;
    virtual int SetReuseAddress() = 0;
    virtual int Bind(const SocketAddress& address) = 0;
    // With the system's largest backlog.
    virtual int Listen() = 0;
    // One pending connection; EWOULDBLOCK when nobody is waiting.
    virtual AcceptResult Accept() = 0;
    // The address it is bound to, with the port the system chose for port 0.
    virtual SocketAddress LocalAddress() const = 0;
    virtual int Close() = 0;
};

// A TCP connection that this program opens to a server. The connect never
// blocks: StartConnect begins it and PollConnect, called from the program's
// poll, reports how it ended. Destroying it closes it.
class OutgoingConnection : public Connection {
public:
    // 0 when connected at once, EINPROGRESS while the connect goes on, else
    // the error that ended it. The socket is non-blocking from here on.
    virtual int StartConnect(const SocketAddress& address) = 0;
    // Never waits: EINPROGRESS while the connect goes on, 0 once connected,
    // else the error that ended it (ECONNREFUSED, ETIMEDOUT, ...). Asked
    // again after the outcome, it reports the same outcome.
    virtual int PollConnect() = 0;
};

// One datagram taken from a datagram socket.
struct DatagramResult {
    std::size_t count = 0; // bytes of the datagram in the buffer
    SocketAddress from{};  // who sent it
    int error = 0;         // EWOULDBLOCK when none waits; EMSGSIZE when it
                           // was longer than the buffer (it is dropped)

    bool Failed() const { return error != 0; }
};

// A UDP socket for broadcasts and for hearing them. Destroying it closes it.
class DatagramSocket {
public:
    virtual ~DatagramSocket() = default;
    virtual int SetBroadcast() = 0;
    virtual int SetNonBlocking() = 0;
    // Shared, so that every program on one computer hears one broadcast.
    virtual int SetReuseAddress() = 0;
    virtual int Bind(const SocketAddress& address) = 0;
    virtual IoResult SendTo(std::span<const uint8_t> bytes, const SocketAddress& to) = 0;
    // One waiting datagram; never waits once non-blocking.
    virtual DatagramResult ReceiveFrom(std::span<uint8_t> buffer) = 0;
};

// A socket just created, or the reason it could not be.
template <typename T> struct Opened {
    std::unique_ptr<T> socket; // empty when creation failed
    int error = 0;
};

class Network {
public:
    virtual ~Network() = default;
    virtual Opened<Listener> OpenListener() = 0;
    virtual Opened<DatagramSocket> OpenDatagramSocket() = 0;
    virtual Opened<OutgoingConnection> OpenConnection() = 0;
};

} // namespace platform
