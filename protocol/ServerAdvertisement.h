#pragma once

// ServerAdvertisement: the UDP datagram an enabled server broadcasts once a
// second to port 8009, 44 bytes.
//
//   offset size field          encoding
//   0      4    messageType    int32, little-endian, always 8
//   4      31   serverName     at most 30 bytes, then NUL padding
//   35     4    serverAddress  IPv4 octets, first octet first
//   39     1    reserved       zero
//   40     2    serverPort     uint16, big-endian
//   42     2    reserved       zero

#include "Constants.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace corvane {

using ServerAdvertisementBytes = std::array<uint8_t, SERVER_ADVERTISEMENT_SIZE>;

inline constexpr const char* SERVER_NAME = "Rorezed_evu_Zuvaraz_IZEVUZ";

struct ServerAdvertisement {
    int32_t messageType = SERVER_ADVERTISEMENT;
    std::string serverName;
    std::array<uint8_t, 4> serverAddress{};
    uint16_t serverPort = 0;

    bool operator==(const ServerAdvertisement&) const = default;
};

namespace ServerAdvertisementLayout {
constexpr std::size_t MESSAGE_TYPE = 0;
constexpr std::size_t SERVER_NAME = 4;
constexpr std::size_t SERVER_ADDRESS = 35;
constexpr std::size_t SERVER_PORT = 40;
} // namespace ServerAdvertisementLayout

ServerAdvertisementBytes EncodeServerAdvertisement(const ServerAdvertisement& advertisement);

// Decodes a datagram of any length. Bytes beyond the end of a short datagram
// read as zero; bytes beyond 44 are ignored.
ServerAdvertisement DecodeServerAdvertisement(std::span<const uint8_t> datagram);

// The message type of a datagram: its first four bytes read little-endian,
// missing bytes as zero. Only 8 makes an advertisement.
int32_t DatagramMessageType(std::span<const uint8_t> datagram);

} // namespace corvane
