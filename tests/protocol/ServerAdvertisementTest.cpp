/*
 * Fixes the 44-byte datagram with which a server announces itself, in both directions. The type
 * comes first as a little-endian number, then 31 bytes of name, four address octets, and the port
 * with its high byte first. Encoding cuts the name to keep a NUL, while decoding must cope with a
 * name that has none and with a datagram that ends early.
 */
#include "ServerAdvertisement.h"

#include <gtest/gtest.h>

#include <vector>

using namespace corvane;

TEST(ServerAdvertisement, AServerAt192_168_0_7Port8000IsTheseFortyFourBytes) {
    // The name field covers bytes 4 to 34 and the address bytes 35 to 38. A zero at 39 puts the
    // port at 40, where 8000 is 1F 40, and two zeros end the datagram.
    const ServerAdvertisementBytes expected = {
        0x08, 0x00, 0x00, 0x00, 0x52, 0x6F, 0x72, 0x65, 0x7A, 0x65, 0x64, 0x5F, 0x65, 0x76, 0x75,
        0x5F, 0x5A, 0x75, 0x76, 0x61, 0x72, 0x61, 0x7A, 0x5F, 0x49, 0x5A, 0x45, 0x56, 0x55, 0x5A,
        0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xA8, 0x00, 0x07, 0x00, 0x1F, 0x40, 0x00, 0x00};
    ServerAdvertisement advertisement;
    advertisement.serverName = SERVER_NAME;
    advertisement.serverAddress = {192, 168, 0, 7};
    advertisement.serverPort = 8000;
    EXPECT_EQ(EncodeServerAdvertisement(advertisement), expected);
    EXPECT_EQ(DecodeServerAdvertisement(expected), advertisement);
}

TEST(ServerAdvertisement, ThePortIsBigEndian) {
    ServerAdvertisement advertisement;
    advertisement.serverPort = 4464; // 70000 cut to 16 bits
    const auto bytes = EncodeServerAdvertisement(advertisement);
    // 4464 is 0x1170, so the high byte 11 comes first, unlike the message type.
    EXPECT_EQ(bytes[40], 0x11);
    EXPECT_EQ(bytes[41], 0x70);
}

TEST(ServerAdvertisement, ANameIsCutToThirtyBytesSoTheFieldKeepsItsNul) {
    ServerAdvertisement advertisement;
    advertisement.serverName = std::string(40, 'n');
    const auto bytes = EncodeServerAdvertisement(advertisement);
    // Thirty letters fill bytes 4 to 33, and the NUL takes byte 34, the last of the field.
    EXPECT_EQ(bytes[33], 'n');
    EXPECT_EQ(bytes[34], 0);
}

TEST(ServerAdvertisement, ANameFieldWithoutNulStopsAtItsThirtyOneBytes) {
    ServerAdvertisementBytes bytes{};
    bytes[0] = 8;
    for (std::size_t i = 4; i < 35; ++i) {
        bytes[i] = 'n';
    }
    bytes[35] = 'X'; // the first address octet must not join the name
    EXPECT_EQ(DecodeServerAdvertisement(bytes).serverName, std::string(31, 'n'));
}

TEST(ServerAdvertisement, AShortDatagramReadsItsMissingBytesAsZero) {
    const std::vector<uint8_t> datagram = {8, 0, 0, 0, 'X'};
    // Only five bytes arrived. The name ends after its one letter because the byte after it counts
    // as zero, and so do both port bytes.
    const ServerAdvertisement advertisement = DecodeServerAdvertisement(datagram);
    EXPECT_EQ(advertisement.messageType, 8);
    EXPECT_EQ(advertisement.serverName, "X");
    EXPECT_EQ(advertisement.serverPort, 0);
}

TEST(ServerAdvertisement, OnlyALittleEndianEightMakesAnAdvertisement) {
    struct Case {
        std::vector<uint8_t> datagram;
        int32_t type;
    };
    // {0, 0, 0, 8} shows the byte order, since the 8 lands in the highest byte. A lone 8 still
    // reads as 8, and an empty datagram as 0.
    const Case cases[] = {
        {{8, 0, 0, 0}, 8}, {{9, 0, 0, 0}, 9}, {{0, 0, 0, 8}, 0x08000000}, {{8}, 8}, {{}, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(DatagramMessageType(c.datagram), c.type);
    }
}
