#pragma once

// The command line of Corvane_Server, for the window and without one: the
// mode, the game's port (without a window only), and the web page's and the
// league's options (both modes).

#include "ServerWatch.h"

#include <cstdint>
#include <variant>

struct ServerCommandLine {
    bool headless = false;
    uint16_t port = 8000;
    web::WatchOptions watch;
};

// The options, or the exit status when the program should end at once:
// 0 after --help or --version, 2 after a bad command line, whose error is
// on standard error by then.
std::variant<int, ServerCommandLine> ParseServerCommandLine(int argc, char** argv);
