#pragma once

// The network on real sockets: each call is the Socket call of the same name,
// with the same flags and options the programs have always used.

#include "Network.h"
#include "Socket.h"

namespace platform {

// A byte stream over a socket that someone else owns, such as the client's
// connection to the server.
class SocketStream final : public ByteStream {
public:
    explicit SocketStream(Socket& socket) : m_socket(socket) {}
    IoResult Receive(std::span<uint8_t> buffer) override;
    IoResult Send(std::span<const uint8_t> bytes) override;

private:
    Socket& m_socket;
};

class PosixNetwork final : public Network {
public:
    Opened<Listener> OpenListener() override;
    Opened<DatagramSocket> OpenDatagramSocket() override;
    Opened<OutgoingConnection> OpenConnection() override;
};

// The real network, for the programs themselves.
Network& SystemNetwork();

} // namespace platform
