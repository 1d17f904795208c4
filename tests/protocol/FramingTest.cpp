/*
 * Checks both directions of a byte stream that carries fixed-size records. On the way in, bytes
 * are copied into the space the assembler says is missing and then committed, and a complete
 * record is taken out before the next one begins. On the way out, the queue hands over its front
 * bytes and drops what was sent, which may end in the middle of a record. Many of the queue tests
 * turn on that case: a record that has begun must be finished, while one that has not may still be
 * replaced or discarded.
 */
#include "Framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

using namespace corvane;

namespace {

// Neighbouring bytes differ by one, wrapping from 255 to 0, so a lost, doubled or shifted byte
// shows up when records are compared.
GameMessageBytes NumberedRecord(uint8_t seed) {
    GameMessageBytes record;
    std::iota(record.begin(), record.end(), seed);
    return record;
}

// Feeds bytes into the assembler the way a receive call would, never giving
// more than it asks for.
std::size_t Feed(RecordAssembler& assembler, std::span<const uint8_t> bytes) {
    // The span is a window into the assembler's own buffer, so the copy below writes the record in
    // place.
    auto missing = assembler.MissingBytes();
    const std::size_t n = std::min(missing.size(), bytes.size());
    std::copy_n(bytes.begin(), n, missing.begin());
    // The assembler can't see the copy. Only Commit moves its fill count on, so it must follow
    // with exactly the number of bytes written.
    assembler.Commit(n);
    return n;
}

} // namespace

TEST(RecordAssembler, ARecordSplitAtAnyOffsetComesOutWhole) {
    const GameMessageBytes record = NumberedRecord(3);
    // Splits 0 and GAME_MESSAGE_SIZE are left out because one of the two parts would be empty and
    // the record would arrive in one piece.
    for (std::size_t split = 1; split < GAME_MESSAGE_SIZE; ++split) {
        RecordAssembler assembler;
        Feed(assembler, std::span(record).first(split));
        ASSERT_FALSE(assembler.IsComplete()) << "split " << split;
        EXPECT_EQ(assembler.MissingBytes().size(), GAME_MESSAGE_SIZE - split);
        Feed(assembler, std::span(record).subspan(split));
        ASSERT_TRUE(assembler.IsComplete());
        EXPECT_EQ(assembler.TakeRecord(), record);
        // Taking a record also empties the assembler, which lets one assembler serve a whole
        // connection.
        EXPECT_EQ(assembler.Filled(), 0u);
    }
}

TEST(RecordAssembler, TwoRecordsInOneSegmentAreTakenOneAtATime) {
    const GameMessageBytes first = NumberedRecord(1);
    const GameMessageBytes second = NumberedRecord(100);
    std::vector<uint8_t> segment(first.begin(), first.end());
    segment.insert(segment.end(), second.begin(), second.end());

    RecordAssembler assembler;
    const std::size_t taken = Feed(assembler, segment);
    EXPECT_EQ(taken, GAME_MESSAGE_SIZE) << "a receive never asks past the record";
    // The first record is taken before the rest of the segment is fed, so the second one starts in
    // an empty assembler.
    EXPECT_EQ(assembler.TakeRecord(), first);
    Feed(assembler, std::span(segment).subspan(taken));
    EXPECT_EQ(assembler.TakeRecord(), second);
}

namespace {

// Copies the span because std::span has no equality operator, and a vector also prints its
// contents when an expectation fails.
std::vector<uint8_t> Bytes(std::span<const uint8_t> span) {
    return std::vector<uint8_t>(span.begin(), span.end());
}

GameMessageBytes Filled(uint8_t value) {
    GameMessageBytes record;
    record.fill(value);
    return record;
}

// The first byte of each whole record left in the queue, which the records
// of these tests are filled with.
std::vector<uint8_t> RecordsIn(const OutgoingQueue& queue) {
    std::vector<uint8_t> firstBytes;
    const auto bytes = queue.Front();
    // The steps are whole records from the front, so the result makes sense only while the queue
    // starts on a record boundary. After a partial drop, a step would land inside a record.
    for (std::size_t at = 0; at < bytes.size(); at += GAME_MESSAGE_SIZE) {
        firstBytes.push_back(bytes[at]);
    }
    return firstBytes;
}

} // namespace

TEST(OutgoingQueue, KeepsBytesInOrderAcrossPartialDrops) {
    OutgoingQueue queue;
    const std::vector<uint8_t> a = {1, 2, 3};
    const std::vector<uint8_t> b = {4, 5};
    queue.Append(a);
    queue.Append(b);
    EXPECT_EQ(Bytes(queue.Front()), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    // The drop ends inside the first appended block, so the queue must not treat an append as a
    // unit when it removes bytes.
    queue.Drop(2);
    EXPECT_EQ(Bytes(queue.Front()), (std::vector<uint8_t>{3, 4, 5}));
    queue.Drop(3);
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(OutgoingQueue, ANewerListTakesThePlaceOfOneThatHasNotStartedToGoOut) {
    OutgoingQueue queue;
    queue.Append(Filled(1));
    queue.AppendReplacing(Filled(2)); // the list
    queue.Append(Filled(3));          // what follows the list stays behind it
    queue.AppendReplacing(Filled(4));
    // Record 4 took the slot of record 2 rather than going to the end, so record 3 keeps its place
    // after the list.
    EXPECT_EQ(RecordsIn(queue), (std::vector<uint8_t>{1, 4, 3}));

    // Once a byte of it has gone out, the next list queues behind.
    queue.Drop(GAME_MESSAGE_SIZE + 1);
    queue.AppendReplacing(Filled(5));
    // With S for the record size, the drop took record 1 and one byte of record 4. S - 1 bytes of
    // record 4, S of record 3 and S of record 5 remain, which makes 3S - 1.
    EXPECT_EQ(queue.Size(), 3 * GAME_MESSAGE_SIZE - 1);
    EXPECT_EQ(queue.Front().back(), 5);
    queue.AppendReplacing(Filled(6));
    EXPECT_EQ(queue.Size(), 3 * GAME_MESSAGE_SIZE - 1) << "the queued list is replaced";
    EXPECT_EQ(queue.Front().back(), 6);
}

TEST(OutgoingQueue, AFailedSendDropsWhatHadNotStartedAndKeepsTheRestOfAStartedRecord) {
    OutgoingQueue queue;
    for (uint8_t i = 1; i <= 3; ++i) {
        queue.Append(Filled(i));
    }
    // No byte of the three records has gone out, so all of them may be discarded without leaving
    // the peer half a record.
    queue.DropUnstartedRecords();
    EXPECT_TRUE(queue.IsEmpty());

    for (uint8_t i = 1; i <= 3; ++i) {
        queue.Append(Filled(i));
    }
    queue.Drop(GAME_MESSAGE_SIZE + 10); // record 2 has partly gone out
    queue.DropUnstartedRecords();
    // Record 1 is gone and ten bytes of record 2 were sent. Its other bytes must stay, or the peer
    // would take the start of the next record for the end of this one. Record 3 had not begun and
    // is dropped.
    EXPECT_EQ(Bytes(queue.Front()), std::vector<uint8_t>(GAME_MESSAGE_SIZE - 10, 2));
    queue.AppendReplacing(Filled(7));
    queue.Drop(GAME_MESSAGE_SIZE - 10);
    // Once the rest of record 2 is out, the queue begins with the first byte of record 7.
    EXPECT_EQ(RecordsIn(queue), (std::vector<uint8_t>{7})) << "the stream is on a boundary again";
}

TEST(OutgoingQueue, PassesItsLimitOnlyBeyondSixtyFourKibibytes) {
    OutgoingQueue queue;
    const std::vector<uint8_t> block(OutgoingQueue::LIMIT, 0);
    queue.Append(block);
    // Exactly LIMIT bytes are still allowed; the first byte more passes the limit.
    EXPECT_FALSE(queue.IsOverLimit());
    const std::vector<uint8_t> one = {0};
    queue.Append(one);
    EXPECT_TRUE(queue.IsOverLimit());
}
