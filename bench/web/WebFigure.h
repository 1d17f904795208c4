#pragma once

// Figure 10: what the web page costs the game. The same relay through the
// real server without a window, with 32 viewers of its page and with none,
// in one run, and the server's CPU in each.

#include "Figures.h"

namespace bench {

int RunWebViewers(const Settings& settings);

} // namespace bench
