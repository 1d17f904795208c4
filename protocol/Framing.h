#pragma once

// The TCP stream carries back-to-back 196-byte records with no header. These
// two buffers keep a connection aligned on record boundaries however the
// bytes arrive, and keep every byte of a record that could not be sent at
// once.

#include "Constants.h"
#include "GameMessage.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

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

// Records accepted for sending that the socket has not taken yet, in order.
// One record may be marked replaceable (the list of free players): a newer
// replaceable record takes its place while none of its bytes has gone out,
// so a slow reader is never sent a stale list behind a fresh one.
class OutgoingQueue {
public:
    // A peer that lets this much pile up has stopped reading.
    static constexpr std::size_t LIMIT = 64 * 1024;

    void Append(std::span<const uint8_t> bytes);
    void AppendReplacing(const GameMessageBytes& record);
    bool IsEmpty() const { return Size() == 0; }
    std::size_t Size() const { return m_bytes.size() - m_head; }
    bool IsOverLimit() const { return Size() > LIMIT; }
    // Everything queued, contiguous, to hand to one send call.
    std::span<const uint8_t> Front() const;
    void Drop(std::size_t n);
    // For a send that failed and is not retried: only the rest of a record
    // that has partly gone out stays, so the stream keeps its record
    // boundaries.
    void DropUnstartedRecords();
    void Clear();

private:
    std::vector<uint8_t> m_bytes;
    std::size_t m_head = 0;        // bytes of m_bytes already sent
    std::size_t m_droppedSent = 0; // bytes sent since the last clear
    std::optional<std::size_t> m_replaceableAt;
};

} // namespace corvane
