#pragma once

// The window system's side of the window places (WindowPlaces.h): a dialog's
// window opens where it was, unless that is off every screen or over a
// window of the game that is open now, and its place is kept as it moves and
// when it closes. Only where the platform lets a program place its window.

#include <string>

class QWidget;

namespace platform {

// Where the programs of one account keep their windows' places.
std::string DefaultWindowPlacesFile();
// X11 lets a program place its window; Wayland leaves it to the compositor,
// and a window drawn offscreen has nowhere to be.
bool PlatformPlacesWindows();

// From now on every dialog window of this program opens at its place and
// keeps it in file; an empty file name turns it off (the default).
void RememberWindowPlaces(std::string file, std::string program);

// What a dialog window does as it opens, moves and closes.
void PlaceOpeningWindow(QWidget& window);
void KeepWindowPlace(QWidget& window, bool closing);

} // namespace platform
