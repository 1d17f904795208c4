#pragma once

// corvane-bot's main: the command line, the signals that end it, and the
// loop that waits on the sockets and timers of its session.

namespace bot {

int RunProgram(int argc, char** argv);

} // namespace bot
