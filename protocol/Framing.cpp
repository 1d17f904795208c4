#include "Framing.h"

#include <algorithm>

namespace corvane {

std::span<uint8_t> RecordAssembler::MissingBytes() {
    return std::span<uint8_t>(m_record).subspan(m_filled);
}

void RecordAssembler::Commit(std::size_t n) {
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

std::span<const uint8_t> OutgoingQueue::Front(std::span<uint8_t> scratch) const {
    const std::size_t n = std::min(scratch.size(), m_bytes.size());
    std::copy_n(m_bytes.begin(), n, scratch.begin());
    return scratch.first(n);
}

void OutgoingQueue::Drop(std::size_t n) {
    m_bytes.erase(m_bytes.begin(),
                  m_bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, m_bytes.size())));
}

} // namespace corvane
