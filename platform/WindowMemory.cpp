/*
 * Ties a dialog's window to the shared file of window places. The file and program name sit in one
 * process-wide Memory, and while the file name is empty, opening and moving windows leave the file
 * alone. An opening window is moved to a chosen frame and listed as open under this process's id;
 * later moves refresh that entry and closing removes it. Each change runs inside
 * WindowPlaceFile::Update, under the file's lock.
 */
#include "WindowMemory.h"

#include "WindowPlaces.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QWidget>

#include <unistd.h>

#include <vector>

namespace platform {

namespace {

struct Memory {
    std::string file;
    std::string program;
};

Memory& TheMemory() {
    static Memory memory;
    return memory;
}

// Before the window is first shown the window manager has not yet told how
// wide its frame is; a title bar and a border of this size stand in for it.
constexpr int TITLE_BAR_ALLOWANCE = 32;
constexpr int BORDER_ALLOWANCE = 2;

WindowRect FrameOf(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    // Equal rectangles mean no frame is known yet, so the allowances are added: a 400 by 300
    // window counts as 404 by 334.
    if (frame != window.geometry()) {
        return {frame.x(), frame.y(), frame.width(), frame.height()};
    }
    return {frame.x(), frame.y(), frame.width() + 2 * BORDER_ALLOWANCE,
            frame.height() + TITLE_BAR_ALLOWANCE + BORDER_ALLOWANCE};
}

std::vector<WindowRect> Screens() {
    std::vector<WindowRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect r = screen->availableGeometry();
        screens.push_back({r.x(), r.y(), r.width(), r.height()});
    }
    return screens;
}

long OwnPid() {
    return static_cast<long>(::getpid());
}

} // namespace

std::string DefaultWindowPlacesFile() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty()) {
        return {};
    }
    return (config + QStringLiteral("/corvane/window-places")).toStdString();
}

bool PlatformPlacesWindows() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

void RememberWindowPlaces(std::string file, std::string program) {
    TheMemory() = {std::move(file), std::move(program)};
}

void PlaceOpeningWindow(QWidget& window) {
    const Memory& memory = TheMemory();
    if (memory.file.empty()) {
        return;
    }
    WindowPlaceFile(memory.file).Update([&](WindowPlaces& places) {
        std::vector<WindowRect> others;
        for (const WindowPlaces::Open& open : places.open) {
            // This process's own entry is no obstacle, and one left by a program that ended
            // without closing its window must not block the spot.
            if (open.pid != OwnPid() && ProcessIsAlive(open.pid)) {
                others.push_back(open.frame);
            }
        }
        std::erase_if(places.open,
                      [](const WindowPlaces::Open& open) { return !ProcessIsAlive(open.pid); });
        const WindowRect frame =
            ChooseWindowPlace(places.PlaceOf(memory.program), FrameOf(window), Screens(), others);
        // A window's position is that of its frame.
        window.move(frame.x, frame.y);
        // Recorded before the lock is released, so the next program to open a window already
        // avoids this one.
        places.SetOpen(memory.program, OwnPid(), frame);
    });
}

void KeepWindowPlace(QWidget& window, bool closing) {
    const Memory& memory = TheMemory();
    if (memory.file.empty()) {
        return;
    }
    const WindowRect frame = FrameOf(window);
    WindowPlaceFile(memory.file).Update([&](WindowPlaces& places) {
        // Stored on moves as well as on closing, so a program that is killed still has its last
        // place.
        places.Remember(memory.program, frame);
        if (closing) {
            places.SetClosed(OwnPid());
        } else {
            places.SetOpen(memory.program, OwnPid(), frame);
        }
    });
}

} // namespace platform
