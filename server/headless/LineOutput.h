#pragma once

// Lines for standard output or standard error that never make the server
// wait. A terminal that is paused, an ssh session that stalls or a pager
// that is not read stops taking output; a blocking write would then stop
// the whole server, which does everything on one thread. Lines go to a
// bounded buffer instead, which is written whenever the descriptor can take
// more. When the buffer is full, lines are dropped and counted, and a line
// that says how many follows once there is room again.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace server {

class LineOutput {
public:
    static constexpr std::size_t DEFAULT_CAPACITY = std::size_t{1} << 20;

    // The line that stands for the lines dropped, given how many.
    using DropNote = std::function<std::string(std::size_t dropped)>;

    // Writes to fd, which must not block (MakeNonBlockingOutput).
    LineOutput(int fd, DropNote note, std::size_t capacity = DEFAULT_CAPACITY);
    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    // Queues the line and its line feed, and writes what fd takes now.
    void Write(std::string_view line);
    // Writes what fd takes now; for when it can take more.
    void Flush();
    // Waits at most timeoutMs for fd to take what is queued; for the end of
    // the program, so its last lines are not lost to a brief stall.
    void Drain(int timeoutMs);

    bool HasPending() const { return m_start < m_buffer.size(); }
    std::size_t PendingBytes() const { return m_buffer.size() - m_start; }
    // Lines dropped that no note has told of yet.
    std::size_t Dropped() const { return m_dropped; }
    // fd failed for good (its reader is gone): everything is dropped since.
    bool IsBroken() const { return m_broken; }

private:
    bool Fits(std::size_t bytes) const;
    void WritePending();
    void Append(std::string_view line);
    void NoteDroppedLines();

    int m_fd;
    DropNote m_note;
    std::size_t m_capacity;
    std::string m_buffer; // what is written lies before m_start
    std::size_t m_start = 0;
    std::size_t m_dropped = 0;
    bool m_broken = false;
};

// A descriptor to write fd's output through without ever blocking, that
// leaves fd's own open file alone: a terminal or a pipe is opened afresh in
// non-blocking mode, since the shell and the other programs on it share the
// original. Where that cannot be done (a socket, such as a service
// manager's journal), fd itself is made non-blocking. A regular file never
// blocks and is used as it is. The caller closes the result when it is not
// fd.
int MakeNonBlockingOutput(int fd);

} // namespace server
