// The advertisement decoder on datagrams of any length: a short one reads as
// if padded with zeros, a long one as its first 44 bytes, the name stays in
// its field, and a decoded advertisement encodes back to itself.

#include "FuzzCheck.h"

#include "ServerAdvertisement.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> datagram(data, size);
    const ServerAdvertisement advertisement = DecodeServerAdvertisement(datagram);

    FUZZ_CHECK(advertisement.messageType == DatagramMessageType(datagram));
    FUZZ_CHECK(advertisement.serverName.size() <= SERVER_NAME_FIELD_SIZE);
    FUZZ_CHECK(advertisement.serverName.find('\0') == std::string::npos);

    std::vector<uint8_t> padded(datagram.begin(), datagram.end());
    padded.resize(std::max<std::size_t>(size, SERVER_ADVERTISEMENT_SIZE), 0);
    FUZZ_CHECK(DecodeServerAdvertisement(padded) == advertisement);
    const std::span<const uint8_t> first44(padded.data(), SERVER_ADVERTISEMENT_SIZE);
    FUZZ_CHECK(DecodeServerAdvertisement(first44) == advertisement);
    FUZZ_CHECK(std::equal(advertisement.serverAddress.begin(), advertisement.serverAddress.end(),
                          padded.begin() + ServerAdvertisementLayout::SERVER_ADDRESS));
    FUZZ_CHECK(advertisement.serverPort == ((padded[ServerAdvertisementLayout::SERVER_PORT] << 8) |
                                            padded[ServerAdvertisementLayout::SERVER_PORT + 1]));

    // Encoding keeps at most 30 characters of the name, then a NUL.
    ServerAdvertisement expected = advertisement;
    expected.serverName.resize(std::min(expected.serverName.size(), MAX_SERVER_NAME_LENGTH));
    const ServerAdvertisementBytes encoded = EncodeServerAdvertisement(advertisement);
    FUZZ_CHECK(DecodeServerAdvertisement(encoded) == expected);
    FUZZ_CHECK(encoded[ServerAdvertisementLayout::SERVER_ADDRESS - 1] == 0);
    FUZZ_CHECK(encoded[39] == 0 && encoded[42] == 0 && encoded[43] == 0);
    return 0;
}
