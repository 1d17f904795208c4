#pragma once

// The command line both programs read: --help and --version, and whatever
// options of its own a program adds to the parser first.

#include <QCommandLineParser>

#include <optional>

namespace platform {

// Parses argv. Returns the exit status when the program should end at once:
// 0 after printing --help or --version, 2 after a bad command line (the
// error and a hint go to standard error). Otherwise nullopt, with the parser
// holding the options.
std::optional<int> ParseCommandLine(QCommandLineParser& parser, int argc, char** argv,
                                    const char* description);

} // namespace platform
