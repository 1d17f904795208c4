#pragma once

// The programs' window icons, painted from the same design as the installed
// SVG icons (a 3 x 3 grid with an X and a 0), so no image plugin is needed.

class QIcon;

namespace platform {

enum class IconVariant { Client, Server };

QIcon PaintGameIcon(IconVariant variant);

} // namespace platform
