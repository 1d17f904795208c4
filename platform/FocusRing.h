#pragma once

// Shows which control has the keyboard focus, and so what Enter or Space
// acts on: a ring just outside the focused control, in every window of the
// program and its message boxes, whatever the style draws of its own. The
// ring's colour stands out from the window, the buttons and the fields of
// the palette in use, light or dark.

class QPalette;
class QColor;

namespace platform {

// The ring's width in pixels; it lies this far outside the control.
constexpr int FOCUS_RING_WIDTH = 2;

// Starts showing the ring in every window; later calls do nothing. Needs the
// Qt application object.
void ShowFocusRings();

// The colour of the ring in a window with this palette.
QColor FocusRingColour(const QPalette& palette);

} // namespace platform
