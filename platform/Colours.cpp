/*
 * Measures contrast through relative luminance and uses it to find readable shades. StandingOut
 * blends a colour towards the extreme that FarthestExtreme picks and tests each blend with
 * ContrastRatio. The results depend on the arguments alone.
 */
#include "Colours.h"

#include <algorithm>
#include <cmath>

namespace platform {

double RelativeLuminance(const QColor& colour) {
    // Undoes the sRGB curve, since the weights below apply to linear light.
    auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    // Putting the lighter one on top makes the order of the arguments irrelevant; white on black
    // gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor Mix(const QColor& from, const QColor& to, double share) {
    auto channel = [share](double a, double b) { return a + (b - a) * share; };
    return QColor::fromRgbF(static_cast<float>(channel(from.redF(), to.redF())),
                            static_cast<float>(channel(from.greenF(), to.greenF())),
                            static_cast<float>(channel(from.blueF(), to.blueF())));
}

QColor FarthestExtreme(const QColor& background) {
    return ContrastRatio(background, Qt::black) >= ContrastRatio(background, Qt::white)
               ? QColor(Qt::black)
               : QColor(Qt::white);
}

QColor StandingOut(const QColor& colour, std::initializer_list<QColor> backgrounds, double ratio) {
    // The first background alone sets the direction, so the list must not be empty.
    const QColor towards = FarthestExtreme(*backgrounds.begin());
    // Steps of 5 percent run from the unchanged colour to the extreme, so the first match is the
    // one that alters it least.
    for (int step = 0; step <= 20; ++step) {
        const QColor candidate = Mix(colour, towards, step / 20.0);
        if (std::all_of(backgrounds.begin(), backgrounds.end(), [&](const QColor& background) {
                return ContrastRatio(candidate, background) >= ratio;
            })) {
            return candidate;
        }
    }
    return towards;
}

} // namespace platform
