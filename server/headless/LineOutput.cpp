#include "LineOutput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace server {

LineOutput::LineOutput(int fd, DropNote note, std::size_t capacity)
    : m_fd(fd), m_note(std::move(note)), m_capacity(capacity) {}

bool LineOutput::Fits(std::size_t bytes) const {
    return PendingBytes() + bytes <= m_capacity;
}

void LineOutput::Append(std::string_view line) {
    // What was written is cut off only once it is half the buffer, so the
    // bytes still waiting move seldom.
    if (m_start > 0 && m_start >= m_buffer.size() / 2) {
        m_buffer.erase(0, m_start);
        m_start = 0;
    }
    m_buffer.append(line);
    m_buffer.push_back('\n');
}

void LineOutput::NoteDroppedLines() {
    if (m_dropped == 0) {
        return;
    }
    const std::string note = m_note(m_dropped);
    if (Fits(note.size() + 1)) {
        Append(note);
        m_dropped = 0;
    }
}

void LineOutput::Write(std::string_view line) {
    if (m_broken) {
        return;
    }
    // The note stands where the lines are missing, ahead of any line after
    // them.
    NoteDroppedLines();
    if (m_dropped == 0 && Fits(line.size() + 1)) {
        Append(line);
    } else {
        ++m_dropped;
    }
    Flush();
}

void LineOutput::Flush() {
    WritePending();
    if (m_dropped > 0) {
        // Room freed: the note can follow the lines written before the gap.
        NoteDroppedLines();
        WritePending();
    }
}

void LineOutput::WritePending() {
    while (!m_broken && HasPending()) {
        const ssize_t written = ::write(m_fd, m_buffer.data() + m_start, PendingBytes());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return;
            }
            // Nobody reads it any more (EPIPE), or it cannot be written at
            // all: nothing queued for it will ever go out.
            m_broken = true;
            break;
        }
        m_start += static_cast<std::size_t>(written);
    }
    m_buffer.clear();
    m_start = 0;
}

void LineOutput::Drain(int timeoutMs) {
    using SteadyClock = std::chrono::steady_clock;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    Flush();
    while (!m_broken && (HasPending() || m_dropped > 0)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now())
                .count();
        if (left <= 0) {
            return;
        }
        pollfd wanted{m_fd, POLLOUT, 0};
        if (::poll(&wanted, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
            return;
        }
        Flush();
    }
}

int MakeNonBlockingOutput(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) == 0 && (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode))) {
        return fd;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int reopened = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (reopened >= 0) {
        return reopened;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    return fd;
}

} // namespace server
