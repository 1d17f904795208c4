/*
 * Converts between endpoints, socket addresses and text. Both parsers read numbers through
 * ReadOctet and ReadPort, which share ReadNumber, so they accept the same digits. Each fills a
 * local endpoint that starts with the default port and returns it only when every part was read,
 * so a failure never yields a half-filled server.
 */
#include "ServerEndpoint.h"

#include "Text.h"

#include <charconv>

namespace client {

namespace {

// The whole text must be decimal digits: from_chars takes no sign or leading space here, and the
// end check refuses "12a". Leading zeros count towards the length, so the octet "007" is 7 but
// "0007" fails.
std::optional<unsigned long> ReadNumber(std::string_view text, std::size_t digits,
                                        unsigned long max) {
    if (text.empty() || text.size() > digits) {
        return std::nullopt;
    }
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

std::optional<uint8_t> ReadOctet(std::string_view text) {
    const auto value = ReadNumber(text, 3, 255);
    return value ? std::optional<uint8_t>(static_cast<uint8_t>(*value)) : std::nullopt;
}

std::optional<uint16_t> ReadPort(std::string_view text) {
    const auto value = ReadNumber(text, 5, 65535);
    if (!value || *value == 0) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(*value);
}

} // namespace

platform::SocketAddress ToSocketAddress(const ServerEndpoint& server) {
    return platform::MakeSocketAddress(server.address, server.port);
}

ServerEndpoint FromSocketAddress(const platform::SocketAddress& address) {
    return {platform::AddressOctets(address), platform::AddressPort(address)};
}

std::string Describe(const ServerEndpoint& server) {
    return corvane::FormatIPv4(server.address) + ":" + std::to_string(server.port);
}

std::optional<ServerEndpoint> ParseServerAddress(std::string_view text) {
    ServerEndpoint server;
    // The port is cut off first so that the loop sees only the address. An empty port after the
    // colon fails in ReadPort, and so does a second colon.
    if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
        const auto port = ReadPort(text.substr(colon + 1));
        if (!port) {
            return std::nullopt;
        }
        server.port = *port;
        text = text.substr(0, colon);
    }
    for (std::size_t i = 0; i < server.address.size(); ++i) {
        const bool last = i + 1 == server.address.size();
        const std::size_t dot = text.find('.');
        // Each octet but the last needs a dot after it: "1.2.3" fails at i = 2 and "1.2.3.4.5" at
        // i = 3.
        if (last != (dot == std::string_view::npos)) {
            return std::nullopt;
        }
        const auto octet = ReadOctet(last ? text : text.substr(0, dot));
        if (!octet) {
            return std::nullopt;
        }
        server.address[i] = *octet;
        text = last ? std::string_view() : text.substr(dot + 1);
    }
    return server;
}

std::optional<ServerEndpoint> ParseServerFields(const std::string (&octets)[4],
                                                std::string_view port) {
    ServerEndpoint server;
    for (std::size_t i = 0; i < server.address.size(); ++i) {
        const auto octet = ReadOctet(octets[i]);
        if (!octet) {
            return std::nullopt;
        }
        server.address[i] = *octet;
    }
    if (!port.empty()) {
        const auto typed = ReadPort(port);
        if (!typed) {
            return std::nullopt;
        }
        server.port = *typed;
    }
    return server;
}

} // namespace client
