#pragma once

// Where each program's window was when it last closed, and where the windows
// of the programs running now are, kept in one small file that every program
// of the game shares: a window opens where it was, when that lies on a
// screen, and never over a window of the game that is open already.
// Plain C++: the window system's part is in ModalDialog.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct WindowRect {
    int x, y, width, height;
    bool operator==(const WindowRect&) const = default;
    bool Intersects(const WindowRect& other) const;
    bool Contains(const WindowRect& other) const;
};

struct WindowPlaces {
    // The last place of each program's window, by program.
    struct Place {
        std::string program;
        WindowRect frame;
        bool operator==(const Place&) const = default;
    };
    // A window open now, by the process that shows it.
    struct Open {
        std::string program;
        long pid;
        WindowRect frame;
        bool operator==(const Open&) const = default;
    };
    std::vector<Place> places;
    std::vector<Open> open;
    bool operator==(const WindowPlaces&) const = default;

    std::optional<WindowRect> PlaceOf(std::string_view program) const;
    void Remember(std::string_view program, const WindowRect& frame);
    void SetOpen(std::string_view program, long pid, const WindowRect& frame);
    void SetClosed(long pid);
};

// One line per entry; lines it cannot read are left out.
WindowPlaces ParseWindowPlaces(std::string_view text);
std::string FormatWindowPlaces(const WindowPlaces& places);

// Where a window opens, as the rectangle of its frame: at its remembered
// place when that lies wholly on one of the screens, otherwise just left of
// the middle of the screen that holds its default place; and then, if that would cover a window
// open now, at the first place beside one of those (right, left, below, above) that lies on a
// screen and covers none. Keeps the place it had when there is no such place.
WindowRect ChooseWindowPlace(const std::optional<WindowRect>& remembered,
                             const WindowRect& defaultFrame, std::span<const WindowRect> screens,
                             std::span<const WindowRect> openWindows);

// The file of window places, read and written under an exclusive lock, so
// programs that open their windows at the same moment take turns.
class WindowPlaceFile {
public:
    explicit WindowPlaceFile(std::string path);
    // Reads the file, lets change alter what it holds, and writes it back,
    // all under the lock. False when the file cannot be opened or locked.
    // An update that change itself sets off (a window moved while its place
    // is chosen sends its move at once) is skipped: a lock is held by an open
    // file, so a second one in this process would wait for the first for
    // ever.
    template <typename Change> bool Update(Change change) {
        if (s_updating) {
            return false;
        }
        WindowPlaces places;
        if (!Lock(places)) {
            return false;
        }
        s_updating = true;
        change(places);
        s_updating = false;
        return Unlock(places);
    }
    const std::string& Path() const { return m_path; }

private:
    bool Lock(WindowPlaces& places);
    bool Unlock(const WindowPlaces& places);

    static inline thread_local bool s_updating = false;

    std::string m_path;
    int m_fd = -1;
};

// Whether the process with this id still runs.
bool ProcessIsAlive(long pid);

} // namespace platform
