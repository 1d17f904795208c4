#include "LogLines.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace platform {

namespace {

// Below the allocator's threshold for mapping blocks of their own, so the
// chunks come from the heap, which gives the pages back when trimmed.
constexpr std::size_t CHUNK_BYTES = 64 * 1024;

} // namespace

LogLines::LogLines(std::size_t limit) : m_limit(std::max<std::size_t>(limit, 1)) {}

LogLines::Chunk& LogLines::ChunkFor(std::size_t bytes) {
    if (!m_chunks.empty()) {
        Chunk& last = m_chunks.back();
        if (last.capacity - last.used >= bytes) {
            return last;
        }
        // A full chunk takes no more lines, so its offsets need no spare room.
        last.ends.shrink_to_fit();
    }
    Chunk chunk;
    chunk.first = m_next;
    chunk.capacity = std::max(CHUNK_BYTES, bytes);
    chunk.text.reset(new char[chunk.capacity]);
    m_chunks.push_back(std::move(chunk));
    return m_chunks.back();
}

void LogLines::Append(std::string_view line) {
    Chunk& chunk = ChunkFor(line.size());
    if (!line.empty()) {
        std::memcpy(chunk.text.get() + chunk.used, line.data(), line.size());
    }
    chunk.used += line.size();
    chunk.ends.push_back(static_cast<uint32_t>(chunk.used));
    ++m_next;
    while (Size() > m_limit) {
        DropOldest();
    }
}

void LogLines::DropOldest() {
    ++m_first;
    const Chunk& oldest = m_chunks.front();
    if (m_first >= oldest.first + oldest.ends.size()) {
        m_chunks.pop_front();
    }
}

void LogLines::Clear() {
    m_chunks.clear();
    m_chunks.shrink_to_fit();
    m_first = 0;
    m_next = 0;
}

const LogLines::Chunk& LogLines::ChunkOf(uint64_t number) const {
    // The chunk whose first line is the last one at or before the number.
    const auto after = std::upper_bound(m_chunks.begin(), m_chunks.end(), number,
                                        [](uint64_t n, const Chunk& c) { return n < c.first; });
    assert(after != m_chunks.begin());
    return *(after - 1);
}

std::string_view LogLines::Line(uint64_t number) const {
    assert(number >= m_first && number < m_next);
    const Chunk& chunk = ChunkOf(number);
    const auto index = static_cast<std::size_t>(number - chunk.first);
    const uint32_t begin = index == 0 ? 0 : chunk.ends[index - 1];
    return {chunk.text.get() + begin, chunk.ends[index] - begin};
}

} // namespace platform
