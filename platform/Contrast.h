#pragma once

// Colours that stay readable whatever the desktop's palette: contrast as
// accessibility guidelines measure it, and the nearest shade of a colour that
// reaches a given contrast.

#include <QColor>

#include <initializer_list>

namespace platform {

double ContrastRatio(const QColor& a, const QColor& b);

// The colour itself where it stands out from every background by the ratio;
// otherwise the nearest shade of it, towards black or white, that does.
QColor StandingOut(const QColor& colour, std::initializer_list<QColor> backgrounds, double ratio);

} // namespace platform
