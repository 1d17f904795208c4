#pragma once

// The client's peer in its tests, on the network in memory: a server of the
// test's own at an address the network serves, which advertises itself to
// the client's discovery socket and plays its side of the conversation
// record by record. Nothing waits: what the client sent is there to take at
// once, and "nothing was received" is exact.

#include "GameMessage.h"
#include "LocalAddress.h"
#include "MemoryNetwork.h"
#include "ServerAdvertisement.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvane::test {

inline constexpr platform::Ipv4 LOOPBACK{127, 0, 0, 1};
inline constexpr platform::Ipv4 BROADCAST{255, 255, 255, 255};

GameMessageBytes Bytes(const GameMessage& message);

// One datagram to port 8009 of `to`, as the network hands it to every
// socket bound there.
void SendDatagram(platform::MemoryNetwork& network, std::span<const uint8_t> datagram,
                  const platform::Ipv4& to = BROADCAST);

ServerAdvertisementBytes AdvertisementOf(const platform::Ipv4& address, uint16_t port,
                                         const std::string& name = SERVER_NAME);

class ScriptedServer {
public:
    using Mode = platform::MemoryNetwork::ServeMode;

    // Serves address:port on the network, answering connects as mode says.
    ScriptedServer(platform::MemoryNetwork& network, const platform::Ipv4& address = LOOPBACK,
                   uint16_t port = DEFAULT_SERVER_PORT, Mode mode = Mode::Accept);

    const platform::Ipv4& Address() const { return m_address; }
    uint16_t Port() const { return m_port; }

    // An advertisement naming this server, and its broadcast.
    ServerAdvertisement Advertisement(const std::string& name = SERVER_NAME) const;
    void Advertise(const std::string& name = SERVER_NAME) const;

    // Connects the client began to this server, whatever came of them.
    std::size_t ConnectAttempts() const;
    // The client's latest connection is still open at its end.
    bool HasClient() const;
    // The test's end of the client's latest connection.
    platform::MemoryPeer& Peer() const;

    void Send(const GameMessage& message);
    void SendBytes(std::span<const uint8_t> bytes);

    // The next whole record the client sent on its latest connection; the
    // bytes of a record not wholly sent yet are kept for the next call.
    std::optional<GameMessageBytes> Receive();
    // The client sent nothing that has not been taken.
    bool ReceivesNothing();
    // The client closed its end, and sent nothing that has not been taken.
    bool SeesEndOfStream();

    // An orderly close of the server's end.
    void Close();
    // A close the client sees as a reset connection.
    void Reset();

private:
    platform::MemoryNetwork& m_network;
    platform::Ipv4 m_address;
    uint16_t m_port;
    // What arrived from the client's latest connection and was not taken.
    platform::MemoryPeer* m_peer = nullptr;
    std::vector<uint8_t> m_received;
    void Collect();
};

} // namespace corvane::test
