#pragma once

// A server as the client knows it: an IPv4 address and a TCP port, and the
// text a player or a command line gives for one.

#include "Constants.h"
#include "LocalAddress.h"
#include "Socket.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace client {

struct ServerEndpoint {
    platform::Ipv4 address{};
    uint16_t port = corvane::DEFAULT_SERVER_PORT;

    bool operator==(const ServerEndpoint&) const = default;
};

platform::SocketAddress ToSocketAddress(const ServerEndpoint& server);
ServerEndpoint FromSocketAddress(const platform::SocketAddress& address);

// "10.0.0.7:8000".
std::string Describe(const ServerEndpoint& server);

// "a.b.c.d" or "a.b.c.d:port": four numbers from 0 to 255 of at most three
// digits, and a port from 1 to 65535, 8000 unless given.
std::optional<ServerEndpoint> ParseServerAddress(std::string_view text);

// The same from the window's four octet fields and its port field; an empty
// port field means 8000.
std::optional<ServerEndpoint> ParseServerFields(const std::string (&octets)[4],
                                                std::string_view port);

} // namespace client
