#pragma once

// The TCP stream carries back-to-back 196-byte records with no header. These
// two buffers keep a connection aligned on record boundaries however the
// bytes arrive, and keep every byte of a record that could not be sent at
// once.

#include "Constants.h"
#include "GameMessage.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>

namespace corvane {

// Collects the bytes of one record. Each receive asks only for what is still
// missing, so it never takes bytes of the next record.
class RecordAssembler {
public:
    // Where the next received bytes go: exactly the missing part of the record.
    std::span<uint8_t> MissingBytes();
    // Counts n received bytes into the record.
    void Commit(std::size_t n);
    bool IsComplete() const { return m_filled == GAME_MESSAGE_SIZE; }
    // The finished record; the assembler starts the next one.
    GameMessageBytes TakeRecord();
    std::size_t Filled() const { return m_filled; }
    void Reset() { m_filled = 0; }

private:
    GameMessageBytes m_record{};
    std::size_t m_filled = 0;
};

// Bytes accepted for sending that the socket has not taken yet, in order.
class OutgoingQueue {
public:
    // A peer that lets this much pile up has stopped reading.
    static constexpr std::size_t LIMIT = 64 * 1024;

    void Append(std::span<const uint8_t> bytes);
    bool IsEmpty() const { return m_bytes.empty(); }
    std::size_t Size() const { return m_bytes.size(); }
    bool IsOverLimit() const { return m_bytes.size() > LIMIT; }
    // A contiguous run from the front, to hand to one send call.
    std::span<const uint8_t> Front(std::span<uint8_t> scratch) const;
    void Drop(std::size_t n);
    void Clear() { m_bytes.clear(); }

private:
    std::deque<uint8_t> m_bytes;
};

} // namespace corvane
