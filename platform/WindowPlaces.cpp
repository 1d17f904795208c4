/*
 * Reads the shared text file into lists of remembered places and open windows, chooses a spot for
 * a new window, and writes the lists back. Lock opens, locks and parses the file; Unlock rewrites
 * it and closes the descriptor, so m_fd is valid only between the two. ChooseWindowPlace works
 * purely on the rectangles it is given and touches no file. The lists are small and searched from
 * front to back, with one place per program and one open window per process id.
 */
#include "WindowPlaces.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Windows placed beside another keep this far from it, so that neither
// frame's shadow nor border touches the other.
constexpr int GAP = 16;

// Negative x and y are accepted, since a screen may lie left of or above the origin; an empty or
// negative size is not.
std::optional<WindowRect> ReadRect(std::istringstream& line) {
    WindowRect r{};
    if (!(line >> r.x >> r.y >> r.width >> r.height) || r.width <= 0 || r.height <= 0) {
        return std::nullopt;
    }
    return r;
}

bool IsFreeOf(const WindowRect& frame, std::span<const WindowRect> windows) {
    for (const WindowRect& window : windows) {
        if (frame.Intersects(window)) {
            return false;
        }
    }
    return true;
}

// The frame must fit wholly on a single screen: one that straddles two neighbouring screens counts
// as off both.
bool IsOnAScreen(const WindowRect& frame, std::span<const WindowRect> screens) {
    for (const WindowRect& screen : screens) {
        if (screen.Contains(frame)) {
            return true;
        }
    }
    return false;
}

// A window with no place of its own opens just left of the middle of its
// screen, so that the window of the game's other program, opening the same
// way, finds room at its right.
WindowRect LeftOfCentre(const WindowRect& centred, std::span<const WindowRect> screens) {
    const int middleX = centred.x + centred.width / 2;
    const int middleY = centred.y + centred.height / 2;
    // The first screen serves when the middle of the window lies on none of them.
    const WindowRect* screen = screens.empty() ? nullptr : &screens.front();
    for (const WindowRect& candidate : screens) {
        if (candidate.Contains({middleX, middleY, 1, 1})) {
            screen = &candidate;
        }
    }
    if (screen == nullptr) {
        return centred;
    }
    WindowRect frame = centred;
    // On a screen from 0 to 1920, a frame 400 wide gets x = 960 - 8 - 400 = 552 and ends at 952; a
    // second one GAP to its right starts at 968, so the pair sits evenly about the middle. The max
    // keeps the left edge on the screen when the frame is wider than half of it.
    frame.x = std::max(screen->x, screen->x + screen->width / 2 - GAP / 2 - frame.width);
    return frame;
}

} // namespace

// Right and bottom edges are exclusive, so windows that merely touch do not intersect: x 0 with
// width 100 is clear of x 100.
bool WindowRect::Intersects(const WindowRect& o) const {
    return x < o.x + o.width && o.x < x + width && y < o.y + o.height && o.y < y + height;
}

bool WindowRect::Contains(const WindowRect& o) const {
    return o.x >= x && o.y >= y && o.x + o.width <= x + width && o.y + o.height <= y + height;
}

std::optional<WindowRect> WindowPlaces::PlaceOf(std::string_view program) const {
    for (const Place& place : places) {
        if (place.program == program) {
            return place.frame;
        }
    }
    return std::nullopt;
}

void WindowPlaces::Remember(std::string_view program, const WindowRect& frame) {
    for (Place& place : places) {
        if (place.program == program) {
            place.frame = frame;
            return;
        }
    }
    places.push_back({std::string(program), frame});
}

// The process id is the key, so a second window of the same process replaces the first one's
// entry.
void WindowPlaces::SetOpen(std::string_view program, long pid, const WindowRect& frame) {
    for (Open& window : open) {
        if (window.pid == pid) {
            window.program = std::string(program);
            window.frame = frame;
            return;
        }
    }
    open.push_back({std::string(program), pid, frame});
}

void WindowPlaces::SetClosed(long pid) {
    std::erase_if(open, [pid](const Open& window) { return window.pid == pid; });
}

// A line reads "place program x y width height" or "open program pid x y width height". Fields are
// split at white space, so a program name must contain none. When a program or process id comes
// twice, the later line wins. Skipped lines are gone from the file after the next Update, which
// writes only what was parsed.
WindowPlaces ParseWindowPlaces(std::string_view text) {
    WindowPlaces result;
    std::istringstream lines{std::string(text)};
    std::string text_line;
    while (std::getline(lines, text_line)) {
        std::istringstream line(text_line);
        std::string kind;
        std::string program;
        if (!(line >> kind >> program)) {
            continue;
        }
        if (kind == "place") {
            if (const auto frame = ReadRect(line)) {
                result.Remember(program, *frame);
            }
        } else if (kind == "open") {
            long pid = 0;
            if (line >> pid && pid > 0) {
                if (const auto frame = ReadRect(line)) {
                    result.SetOpen(program, pid, *frame);
                }
            }
        }
    }
    return result;
}

std::string FormatWindowPlaces(const WindowPlaces& places) {
    std::ostringstream out;
    auto rect = [&out](const WindowRect& r) {
        out << ' ' << r.x << ' ' << r.y << ' ' << r.width << ' ' << r.height << '\n';
    };
    for (const WindowPlaces::Place& place : places.places) {
        out << "place " << place.program;
        rect(place.frame);
    }
    for (const WindowPlaces::Open& window : places.open) {
        out << "open " << window.program << ' ' << window.pid;
        rect(window.frame);
    }
    return out.str();
}

WindowRect ChooseWindowPlace(const std::optional<WindowRect>& remembered,
                             const WindowRect& defaultFrame, std::span<const WindowRect> screens,
                             std::span<const WindowRect> openWindows) {
    WindowRect frame = LeftOfCentre(defaultFrame, screens);
    // The window's size is its own today (the desktop's font may have
    // changed since); only the place is remembered.
    if (remembered) {
        const WindowRect there{remembered->x, remembered->y, frame.width, frame.height};
        if (IsOnAScreen(there, screens)) {
            frame = there;
        }
    }
    if (IsFreeOf(frame, openWindows)) {
        return frame;
    }
    // Candidates are tested against all open windows, not just the one they sit beside, and the
    // first that fits wins. Beside a window at x 552, 400 wide, the right-hand candidate starts at
    // 552 + 400 + 16 = 968.
    for (const WindowRect& other : openWindows) {
        const WindowRect beside[] = {
            {other.x + other.width + GAP, other.y, frame.width, frame.height},
            {other.x - GAP - frame.width, other.y, frame.width, frame.height},
            {other.x, other.y + other.height + GAP, frame.width, frame.height},
            {other.x, other.y - GAP - frame.height, frame.width, frame.height},
        };
        for (const WindowRect& candidate : beside) {
            if (IsOnAScreen(candidate, screens) && IsFreeOf(candidate, openWindows)) {
                return candidate;
            }
        }
    }
    return frame;
}

namespace {

constexpr std::chrono::milliseconds LOCK_WAIT{2000};

// flock has no time-out of its own, so this tries without blocking every 10 ms until the deadline.
// Errors other than a held lock or an interrupting signal fail at once.
bool LockWithin(int fd, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) ||
            std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        ::usleep(10'000);
    }
    return true;
}

} // namespace

WindowPlaceFile::WindowPlaceFile(std::string path) : m_path(std::move(path)) {}

// On success the lock stays held until Unlock; on failure m_fd is -1 and Unlock must not be
// called. For "/a/b/c" the loop makes "/a" and "/a/b"; mkdir's result is ignored because the
// folders usually exist, and open fails if one is still missing.
bool WindowPlaceFile::Lock(WindowPlaces& places) {
    // The folders may be missing on a new account.
    for (std::size_t slash = m_path.find('/', 1); slash != std::string::npos;
         slash = m_path.find('/', slash + 1)) {
        ::mkdir(m_path.substr(0, slash).c_str(), 0700);
    }
    // No O_TRUNC here: it would empty the file before the lock is held. O_CLOEXEC keeps a program
    // started meanwhile from inheriting the descriptor, and the lock with it.
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        return false;
    }
    // Window places are a convenience: a program that holds the lock for
    // long must not keep this one's window from opening.
    if (!LockWithin(m_fd, LOCK_WAIT)) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    std::string text;
    char chunk[4096];
    ssize_t n = 0;
    while ((n = ::read(m_fd, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<std::size_t>(n));
    }
    places = ParseWindowPlaces(text);
    return true;
}

bool WindowPlaceFile::Unlock(const WindowPlaces& places) {
    const std::string text = FormatWindowPlaces(places);
    // Emptied first, as the new text may be shorter than the old. Reading left the file position
    // at the end, hence pwrite with explicit offsets, repeated after a short write.
    bool written = ::ftruncate(m_fd, 0) == 0;
    std::size_t done = 0;
    while (written && done < text.size()) {
        const ssize_t n =
            ::pwrite(m_fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        written = n > 0;
        done += written ? static_cast<std::size_t>(n) : 0;
    }
    ::close(m_fd); // and with it the lock
    m_fd = -1;
    return written;
}

// Signal 0 is only a check and delivers nothing; EPERM means that the process exists but belongs
// to another user. Ids of 0 and below are refused, because kill takes them for groups of
// processes.
bool ProcessIsAlive(long pid) {
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

} // namespace platform
