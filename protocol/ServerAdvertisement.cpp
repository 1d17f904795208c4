/*
 * Builds the advertisement datagram and reads one back. Both readers first pass the input through
 * PadDatagram, so the fixed offsets are in bounds whatever length arrived.
 */
#include "ServerAdvertisement.h"

#include "WireFormat.h"

#include <algorithm>

namespace corvane {

namespace L = ServerAdvertisementLayout;

ServerAdvertisementBytes EncodeServerAdvertisement(const ServerAdvertisement& advertisement) {
    ServerAdvertisementBytes bytes{};
    wire::PutInt32LE(bytes, L::MESSAGE_TYPE, advertisement.messageType);
    wire::PutText(bytes, L::SERVER_NAME, advertisement.serverName, MAX_SERVER_NAME_LENGTH);
    std::copy(advertisement.serverAddress.begin(), advertisement.serverAddress.end(),
              bytes.begin() + L::SERVER_ADDRESS);
    wire::PutUInt16BE(bytes, L::SERVER_PORT, advertisement.serverPort);
    return bytes;
}

static ServerAdvertisementBytes PadDatagram(std::span<const uint8_t> datagram) {
    ServerAdvertisementBytes bytes{};
    // Taking the smaller size guards both buffers. A two-byte datagram 08 00 becomes 08 00 00 00
    // and so still reads as type 8, while an empty one reads as 0.
    std::copy_n(datagram.begin(), std::min(datagram.size(), bytes.size()), bytes.begin());
    return bytes;
}

ServerAdvertisement DecodeServerAdvertisement(std::span<const uint8_t> datagram) {
    const ServerAdvertisementBytes bytes = PadDatagram(datagram);
    ServerAdvertisement advertisement;
    advertisement.messageType = wire::GetInt32LE(bytes, L::MESSAGE_TYPE);
    // Reads the whole 31-byte field, one byte more than the encoder fills, so a name without a NUL
    // still stops before the address.
    advertisement.serverName = wire::GetText(bytes, L::SERVER_NAME, SERVER_NAME_FIELD_SIZE);
    std::copy_n(bytes.begin() + L::SERVER_ADDRESS, 4, advertisement.serverAddress.begin());
    advertisement.serverPort = wire::GetUInt16BE(bytes, L::SERVER_PORT);
    return advertisement;
}

int32_t DatagramMessageType(std::span<const uint8_t> datagram) {
    return wire::GetInt32LE(PadDatagram(datagram), L::MESSAGE_TYPE);
}

} // namespace corvane
