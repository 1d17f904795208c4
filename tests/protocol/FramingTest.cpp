#include "Framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

using namespace corvane;

namespace {

GameMessageBytes NumberedRecord(uint8_t seed) {
    GameMessageBytes record;
    std::iota(record.begin(), record.end(), seed);
    return record;
}

// Feeds bytes into the assembler the way a receive call would, never giving
// more than it asks for.
std::size_t Feed(RecordAssembler& assembler, std::span<const uint8_t> bytes) {
    auto missing = assembler.MissingBytes();
    const std::size_t n = std::min(missing.size(), bytes.size());
    std::copy_n(bytes.begin(), n, missing.begin());
    assembler.Commit(n);
    return n;
}

} // namespace

TEST(RecordAssembler, ARecordSplitAtAnyOffsetComesOutWhole) {
    const GameMessageBytes record = NumberedRecord(3);
    for (std::size_t split = 1; split < GAME_MESSAGE_SIZE; ++split) {
        RecordAssembler assembler;
        Feed(assembler, std::span(record).first(split));
        ASSERT_FALSE(assembler.IsComplete()) << "split " << split;
        EXPECT_EQ(assembler.MissingBytes().size(), GAME_MESSAGE_SIZE - split);
        Feed(assembler, std::span(record).subspan(split));
        ASSERT_TRUE(assembler.IsComplete());
        EXPECT_EQ(assembler.TakeRecord(), record);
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
    EXPECT_EQ(assembler.TakeRecord(), first);
    Feed(assembler, std::span(segment).subspan(taken));
    EXPECT_EQ(assembler.TakeRecord(), second);
}

TEST(OutgoingQueue, KeepsBytesInOrderAcrossPartialDrops) {
    OutgoingQueue queue;
    const std::vector<uint8_t> a = {1, 2, 3};
    const std::vector<uint8_t> b = {4, 5};
    queue.Append(a);
    queue.Append(b);
    std::array<uint8_t, 2> scratch;
    EXPECT_EQ(std::vector<uint8_t>(queue.Front(scratch).begin(), queue.Front(scratch).end()),
              (std::vector<uint8_t>{1, 2}));
    queue.Drop(2);
    std::array<uint8_t, 8> wide;
    const auto rest = queue.Front(wide);
    EXPECT_EQ(std::vector<uint8_t>(rest.begin(), rest.end()), (std::vector<uint8_t>{3, 4, 5}));
}

TEST(OutgoingQueue, PassesItsLimitOnlyBeyondSixtyFourKibibytes) {
    OutgoingQueue queue;
    const std::vector<uint8_t> block(OutgoingQueue::LIMIT, 0);
    queue.Append(block);
    EXPECT_FALSE(queue.IsOverLimit());
    const std::vector<uint8_t> one = {0};
    queue.Append(one);
    EXPECT_TRUE(queue.IsOverLimit());
}
