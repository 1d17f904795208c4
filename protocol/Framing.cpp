/*
 * Buffers both directions of a TCP connection. Received bytes are written into the gap
 * MissingBytes gives, Commit counts them, and TakeRecord is for use once IsComplete holds.
 * Outgoing bytes join through Append or AppendReplacing, Front exposes them and Drop discards what
 * was sent. Both m_head and m_replaceableAt are offsets into m_bytes, so they must shift together.
 */
#include "Framing.h"

#include <algorithm>

namespace corvane {

std::span<uint8_t> RecordAssembler::MissingBytes() {
    return std::span<uint8_t>(m_record).subspan(m_filled);
}

void RecordAssembler::Commit(std::size_t n) {
    // The cap keeps m_filled inside the record, which subspan in MissingBytes requires.
    m_filled = std::min(GAME_MESSAGE_SIZE, m_filled + n);
}

GameMessageBytes RecordAssembler::TakeRecord() {
    GameMessageBytes record = m_record;
    m_record = {};
    m_filled = 0;
    return record;
}

void OutgoingQueue::Append(std::span<const uint8_t> bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
}

void OutgoingQueue::AppendReplacing(const GameMessageBytes& record) {
    if (m_replaceableAt && *m_replaceableAt >= m_head) {
        std::copy(record.begin(), record.end(),
                  m_bytes.begin() + static_cast<std::ptrdiff_t>(*m_replaceableAt));
        return;
    }
    m_replaceableAt = m_bytes.size();
    Append(record);
}

std::span<const uint8_t> OutgoingQueue::Front() const {
    return std::span<const uint8_t>(m_bytes).subspan(m_head);
}

void OutgoingQueue::Drop(std::size_t n) {
    n = std::min(n, Size());
    m_head += n;
    m_droppedSent += n;
    if (m_replaceableAt && *m_replaceableAt < m_head) {
        m_replaceableAt.reset(); // it has started to go out
    }
    if (m_head == m_bytes.size()) {
        m_bytes.clear();
        m_head = 0;
    } else if (m_head > LIMIT / 4 && m_head > Size()) {
        // Sent bytes are compacted away only now and then, so a queue that
        // drains in small steps costs a copy per many sends, not per send.
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_head));
        // The erase moved the remaining bytes down by m_head, so the mark moves by the same
        // amount.
        if (m_replaceableAt) {
            *m_replaceableAt -= m_head;
        }
        m_head = 0;
    }
}

void OutgoingQueue::DropUnstartedRecords() {
    // After 300 sent bytes, 300 % 196 = 104 bytes of the front record are out and 92 must stay.
    // This counts on whole records having been appended.
    const std::size_t sentOfFront = m_droppedSent % GAME_MESSAGE_SIZE;
    const std::size_t restOfFront = sentOfFront == 0 ? 0 : GAME_MESSAGE_SIZE - sentOfFront;
    m_bytes.resize(m_head + std::min(restOfFront, Size()));
    if (m_replaceableAt && *m_replaceableAt >= m_bytes.size()) {
        m_replaceableAt.reset();
    }
}

void OutgoingQueue::Clear() {
    m_bytes.clear();
    m_head = 0;
    m_droppedSent = 0;
    m_replaceableAt.reset();
}

} // namespace corvane
