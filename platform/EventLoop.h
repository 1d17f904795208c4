#pragma once

// The event loop that the programs run on, with or without a window.

namespace platform {

// Picks the event loop, before the application object is built: Qt's own,
// which costs less per wakeup than the GLib loop, and a program that mostly
// waits for its next timer tick wakes ten times a second. Anything that
// builds its own application object around a program's dialog or core calls
// it first.
void ChooseEventLoop();

} // namespace platform
