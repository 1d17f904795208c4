/*
 * Pins the byte layout of a game message by encoding, looking at single offsets and decoding
 * again. The type stands at 0, the alias at 4, the alias list at 20, and the numbers from 180 on,
 * least significant byte first. Both text fields keep their last byte for a NUL, so longer text is
 * cut on encoding, and decoding stops at the field's end even when no NUL is there.
 */
#include "GameMessage.h"

#include <gtest/gtest.h>

#include <string>

using namespace corvane;

namespace {

// Fifteen characters are the longest alias that fits its 16-byte field together with the NUL.
std::string FifteenLetters(char c) {
    return std::string(15, c);
}

} // namespace

TEST(GameMessage, EncodesEveryFieldAtItsOffsetLittleEndian) {
    GameMessage message;
    message.messageType = START_GAME;
    message.alias = "Bob";
    message.aliasList = "Ann,Bob";
    // Four different bytes make the order visible: 04 03 02 01 on the wire. The -2 below does the
    // same for the sign, as FE FF FF FF.
    message.cell = 0x01020304;
    message.result = -2;
    message.token = 1;
    message.yourTurn = 1;
    const GameMessageBytes bytes = EncodeGameMessage(message);

    // Starts as all zeros, so the comparison also fails on stray bytes in the padding after the
    // texts and in the reserved bytes.
    GameMessageBytes expected{};
    expected[0] = 5;
    expected[4] = 'B', expected[5] = 'o', expected[6] = 'b';
    const std::string list = "Ann,Bob";
    for (std::size_t i = 0; i < list.size(); ++i) {
        expected[20 + i] = static_cast<uint8_t>(list[i]);
    }
    expected[180] = 0x04, expected[181] = 0x03, expected[182] = 0x02, expected[183] = 0x01;
    expected[184] = 0xFE, expected[185] = 0xFF, expected[186] = 0xFF, expected[187] = 0xFF;
    expected[188] = 1;
    expected[192] = 1;
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(DecodeGameMessage(bytes), message);
}

TEST(GameMessage, AnAliasTypedWithSeventeenCharactersTravelsAsItsFirstFifteen) {
    GameMessage message;
    message.messageType = REGISTER_ALIAS;
    message.alias = "ABCDEFGHIJKLMNOPQ";
    const GameMessageBytes bytes = EncodeGameMessage(message);
    // The field begins at 4, so its fifteenth character, 'O', stands at 4 + 14 = 18.
    EXPECT_EQ(bytes[18], 'O');
    EXPECT_EQ(bytes[19], 0) << "the alias field always ends with a NUL";
    EXPECT_EQ(DecodeGameMessage(bytes).alias, "ABCDEFGHIJKLMNO");
}

TEST(GameMessage, TenFullAliasesMakeAListOfExactly159CharactersAndItsNul) {
    std::string list;
    for (char c = 'a'; c < 'a' + 10; ++c) {
        if (!list.empty()) {
            list += ',';
        }
        list += FifteenLetters(c);
    }
    // Ten aliases of 15 characters and nine commas give 150 + 9 = 159, which leaves one byte of
    // the 160-byte field for the NUL.
    ASSERT_EQ(list.size(), 159u);
    GameMessage message;
    message.messageType = AVAILABLE_PLAYERS;
    message.aliasList = list;
    const GameMessageBytes bytes = EncodeGameMessage(message);
    EXPECT_EQ(bytes[20 + 158], 'j');
    EXPECT_EQ(bytes[20 + 159], 0);
    EXPECT_EQ(DecodeGameMessage(bytes).aliasList, list);
}

TEST(GameMessage, DecodingFieldsWithoutNulNeverReadsPastTheField) {
    // With 'x' in every byte there is no NUL anywhere, so only the field sizes can stop the
    // reading, at 15 and 159 characters.
    GameMessageBytes bytes;
    bytes.fill('x');
    const GameMessage message = DecodeGameMessage(bytes);
    EXPECT_EQ(message.alias, std::string(15, 'x'));
    EXPECT_EQ(message.aliasList, std::string(159, 'x'));
}

TEST(GameMessage, AnEmptyListIsAFirstByteOfNul) {
    GameMessage message;
    message.messageType = AVAILABLE_PLAYERS;
    const GameMessageBytes bytes = EncodeGameMessage(message);
    EXPECT_EQ(bytes[20], 0);
    EXPECT_EQ(DecodeGameMessage(bytes).aliasList, "");
}

TEST(GameMessage, ReservedBytesAreZero) {
    GameMessage message;
    message.messageType = -1;
    // yourTurn is the single byte at 192. With all its bits set, a write wider than one byte could
    // spill into the reserved bytes after it.
    message.yourTurn = 0xFF;
    const GameMessageBytes bytes = EncodeGameMessage(message);
    EXPECT_EQ(bytes[193], 0);
    EXPECT_EQ(bytes[194], 0);
    EXPECT_EQ(bytes[195], 0);
    EXPECT_EQ(DecodeGameMessage(bytes).messageType, -1);
}
