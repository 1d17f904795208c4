/*
 * Plays the game server in tests, speaking over an in-memory network instead of sockets.
 * Construction starts serving an address and port; once the client connects, Send and SendBytes
 * feed it data, while Receive and its companions pull what it sent into m_received, from which
 * whole records are cut. These calls go through Peer, which picks the newest connection, so a
 * client must have connected first. Advertisements are datagrams delivered straight to the network
 * and need no connection.
 */
#include "ScriptedServer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace corvane::test {

GameMessageBytes Bytes(const GameMessage& message) {
    return EncodeGameMessage(message);
}

void SendDatagram(platform::MemoryNetwork& network, std::span<const uint8_t> datagram,
                  const platform::Ipv4& to) {
    network.Deliver(platform::MakeSocketAddress(to, ADVERTISEMENT_PORT), datagram,
                    platform::MakeSocketAddress({10, 9, 9, 9}, 40000));
}

ServerAdvertisementBytes AdvertisementOf(const platform::Ipv4& address, uint16_t port,
                                         const std::string& name) {
    ServerAdvertisement advertisement;
    advertisement.serverName = name;
    advertisement.serverAddress = address;
    advertisement.serverPort = port;
    return EncodeServerAdvertisement(advertisement);
}

ScriptedServer::ScriptedServer(platform::MemoryNetwork& network, const platform::Ipv4& address,
                               uint16_t port, Mode mode)
    : m_network(network), m_address(address), m_port(port) {
    m_network.Serve(platform::MakeSocketAddress(address, port), mode);
}

ServerAdvertisement ScriptedServer::Advertisement(const std::string& name) const {
    ServerAdvertisement advertisement;
    advertisement.serverName = name;
    advertisement.serverAddress = m_address;
    advertisement.serverPort = m_port;
    return advertisement;
}

void ScriptedServer::Advertise(const std::string& name) const {
    SendDatagram(m_network, EncodeServerAdvertisement(Advertisement(name)));
}

std::size_t ScriptedServer::ConnectAttempts() const {
    return m_network.ConnectAttempts(platform::MakeSocketAddress(m_address, m_port));
}

platform::MemoryPeer& ScriptedServer::Peer() const {
    const auto peers = m_network.ConnectionsTo(platform::MakeSocketAddress(m_address, m_port));
    EXPECT_FALSE(peers.empty()) << "the client never connected here";
    return *peers.back();
}

// Can be called before any client connects, unlike Peer: with no connection it gives false.
bool ScriptedServer::HasClient() const {
    const auto peers = m_network.ConnectionsTo(platform::MakeSocketAddress(m_address, m_port));
    return !peers.empty() && peers.back()->IsAccepted() && !peers.back()->ServerClosed();
}

void ScriptedServer::Send(const GameMessage& message) {
    SendBytes(Bytes(message));
}

void ScriptedServer::SendBytes(std::span<const uint8_t> bytes) {
    Peer().Send(bytes);
}

void ScriptedServer::Collect() {
    platform::MemoryPeer& peer = Peer();
    // A new connection starts a stream of its own.
    if (&peer != m_peer) {
        m_peer = &peer;
        m_received.clear();
    }
    const std::vector<uint8_t> more = peer.Take();
    m_received.insert(m_received.end(), more.begin(), more.end());
}

std::optional<GameMessageBytes> ScriptedServer::Receive() {
    Collect();
    // Part of a record stays in m_received for a later call, so a null result does not mean that
    // nothing came.
    if (m_received.size() < GAME_MESSAGE_SIZE) {
        return std::nullopt;
    }
    GameMessageBytes record{};
    std::copy_n(m_received.begin(), GAME_MESSAGE_SIZE, record.begin());
    // Removes just this record, so the next call starts at the first byte of the one after it.
    m_received.erase(m_received.begin(),
                     m_received.begin() + static_cast<std::ptrdiff_t>(GAME_MESSAGE_SIZE));
    return record;
}

// Stricter than an empty Receive: a single byte of an unfinished record already makes it false.
bool ScriptedServer::ReceivesNothing() {
    Collect();
    return m_received.empty();
}

bool ScriptedServer::SeesEndOfStream() {
    Collect();
    // Unread bytes hide the end, so a test must first receive what the client sent before closing.
    return m_received.empty() && (Peer().ServerShutDown() || Peer().ServerClosed());
}

void ScriptedServer::Close() {
    Peer().Close();
}

void ScriptedServer::Reset() {
    Peer().Reset();
}

} // namespace corvane::test
