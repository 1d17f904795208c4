#pragma once

// The client's peer in its tests: a server of the test's own that advertises
// itself on UDP port 8009, accepts the client on loopback TCP and plays its
// side of the conversation record by record, over real sockets. Every wait is
// bounded.

#include "GameMessage.h"
#include "LocalAddress.h"
#include "ServerAdvertisement.h"
#include "Socket.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::test {

using namespace std::chrono_literals;

inline constexpr platform::Ipv4 LOOPBACK{127, 0, 0, 1};
inline constexpr platform::Ipv4 BROADCAST{255, 255, 255, 255};

// One datagram to port 8009 of `to`.
void SendDatagram(std::span<const uint8_t> datagram, const platform::Ipv4& to = LOOPBACK);

GameMessageBytes Bytes(const GameMessage& message);

class ScriptedServer {
public:
    // Listens on an ephemeral port of `address`.
    explicit ScriptedServer(const platform::Ipv4& address = LOOPBACK);

    const platform::Ipv4& Address() const { return m_address; }
    uint16_t Port() const { return m_port; }

    // An advertisement naming this server.
    ServerAdvertisement Advertisement(const std::string& name = SERVER_NAME) const;
    void Advertise(const platform::Ipv4& to = LOOPBACK) const;

    // Takes the client's pending connection.
    bool Accept(std::chrono::milliseconds timeout = 5s);
    bool HasClient() const { return m_connection.IsValid(); }

    // Sends, and returns once the bytes wait in the client's socket, so the
    // client's next receive finds them.
    void Send(const GameMessage& message);
    void SendBytes(std::span<const uint8_t> bytes);

    // One whole record from the client; the bytes of a record that has not
    // wholly arrived in time are kept for the next call.
    std::optional<GameMessageBytes> Receive(std::chrono::milliseconds timeout = 5s);
    // No byte arrives within the time.
    bool ReceivesNothingFor(std::chrono::milliseconds time);
    // The client closed its end, and nothing came before the close.
    bool SeesEndOfStream(std::chrono::milliseconds timeout = 5s);

    // The server's orderly close of its sending side; it can still read.
    void CloseWriting();
    // A close the client sees as a reset connection.
    void Reset();
    void Close();

    // A small receive buffer for the connections accepted from now on, so that
    // a server that does not read soon stops taking bytes.
    void ShrinkReceiveBuffer();

    // The server's end of the accepted connection.
    int ConnectionSocket() const { return m_connection.Handle(); }
    // The client's end of the accepted connection, among this process's
    // descriptors; -1 when not found.
    int ClientSocket() const;

private:
    ssize_t ReceiveSome(std::span<uint8_t> into, std::chrono::milliseconds timeout);

    platform::Ipv4 m_address;
    uint16_t m_port = 0;
    platform::Socket m_listener;
    platform::Socket m_connection;
    platform::SocketAddress m_peer{};
    GameMessageBytes m_partial{};
    std::size_t m_partialFilled = 0;
};

// Bytes waiting to be read on a socket, and bytes that a socket holds but
// its peer has not yet acknowledged.
int BytesWaiting(int socket);
int BytesUnacknowledged(int socket);

} // namespace corvane::test
