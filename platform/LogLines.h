#pragma once

// The lines of a log, kept as UTF-8 in large chunks of their own: a line
// costs its bytes and a four-byte end offset, nothing per line is allocated,
// and clearing frees a few hundred blocks however long the log was. Only the
// newest lines are kept; older ones leave from the top.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

namespace platform {

class LogLines {
public:
    static constexpr std::size_t DEFAULT_LIMIT = 1'000'000;

    explicit LogLines(std::size_t limit = DEFAULT_LIMIT);

    // Adds one line; drops the oldest once more than the limit are held.
    void Append(std::string_view line);
    void Clear();

    std::size_t Size() const { return static_cast<std::size_t>(m_next - m_first); }
    bool Empty() const { return m_next == m_first; }
    std::size_t Limit() const { return m_limit; }

    // Lines are numbered from the first one appended since the last Clear;
    // a number keeps naming the same line while older ones are dropped.
    uint64_t FirstNumber() const { return m_first; }
    uint64_t EndNumber() const { return m_next; }
    // The line of that number, which must be held.
    std::string_view Line(uint64_t number) const;
    // The line at an index counted from the oldest held.
    std::string_view At(std::size_t index) const { return Line(m_first + index); }

private:
    struct Chunk {
        uint64_t first = 0; // number of its first line
        std::unique_ptr<char[]> text;
        std::size_t capacity = 0;
        std::size_t used = 0;
        std::vector<uint32_t> ends; // end offset of each line in text
    };

    Chunk& ChunkFor(std::size_t bytes);
    const Chunk& ChunkOf(uint64_t number) const;
    void DropOldest();

    std::size_t m_limit;
    std::deque<Chunk> m_chunks;
    uint64_t m_first = 0;
    uint64_t m_next = 0;
};

} // namespace platform
