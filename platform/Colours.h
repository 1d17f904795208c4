#pragma once

// Colours that stand out from what surrounds them by a contrast ratio, as
// accessibility guidelines define it, taken from the palette where it
// allows, so that what a program draws reads in a light theme and a dark one
// alike.

#include <QColor>

#include <initializer_list>

namespace platform {

double RelativeLuminance(const QColor& colour);
// From 1 (the same) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);
// share 0 gives from, 1 gives to.
QColor Mix(const QColor& from, const QColor& to, double share);
// Black on a light background, white on a dark one.
QColor FarthestExtreme(const QColor& background);
// The colour itself where it stands out from every background by the ratio;
// otherwise the nearest shade of it, towards black or white, that does.
QColor StandingOut(const QColor& colour, std::initializer_list<QColor> backgrounds, double ratio);

} // namespace platform
