/*
 * Turns argv into a filled option set or an exit status. A Qt parser reads the arguments first,
 * then conflicting options are turned down, then both ports are checked, and the result is
 * completed last, so a failure returns before a caller can see half-filled options.
 */
#include "ServerCommandLine.h"

#include "CommandLine.h"
#include "Constants.h"
#include "LeagueKeeper.h"

#include <QCommandLineOption>

#include <cstdio>
#include <optional>

namespace {

// A port given on the command line: 1 to 65535, or nothing after a message.
std::optional<uint16_t> ReadPortOption(const QCommandLineParser& parser,
                                       const QCommandLineOption& option) {
    // toUInt clears valid for text such as 'abc' or '-1' but accepts 0 and 70000, so the range is
    // tested as well; past that test the cast to 16 bits loses nothing.
    bool valid = false;
    const uint value = parser.value(option).toUInt(&valid);
    if (!valid || value == 0 || value > 65535) {
        std::fprintf(stderr, "Corvane_Server: --%s wants a number from 1 to 65535, not '%s'.\n",
                     option.names().first().toLocal8Bit().constData(),
                     parser.value(option).toLocal8Bit().constData());
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

} // namespace

std::variant<int, ServerCommandLine> ParseServerCommandLine(int argc, char** argv) {
    QCommandLineParser parser;
    const QCommandLineOption headless(
        "headless", "Run without a window: serve at once, and log to standard output.");
    // The default is given as text, so value() yields it when the option is absent and
    // ReadPortOption needs no separate case.
    const QCommandLineOption port("port", "The TCP port to listen on (default 8000).", "N",
                                  QString::number(corvane::DEFAULT_SERVER_PORT));
    const QCommandLineOption webPort(
        "web-port",
        "The TCP port of the web page on which the games can be watched (default 8001).", "N",
        QString::number(web::DEFAULT_WEB_PORT));
    const QCommandLineOption noWeb("no-web", "Serve no web page.");
    const QCommandLineOption leagueFile(
        "league-file",
        "Keep the league in this file (default: league.sqlite3 in $XDG_DATA_HOME/corvane for the "
        "window, in the service's state directory without one).",
        "PATH");
    parser.addOptions({headless, port, webPort, noWeb, leagueFile});
    if (const auto status = platform::ParseCommandLine(
            parser, argc, argv, "Corvane Server: pairs the players of a LAN and referees them.")) {
        return *status;
    }
    ServerCommandLine options;
    options.headless = parser.isSet(headless);
    // isSet ignores defaults, so this refuses a --port the user typed, not the default that stands
    // in for it.
    if (!options.headless && parser.isSet(port)) {
        std::fputs("Corvane_Server: --port goes with --headless; in the window, type the port "
                   "before pressing Enable Server.\n",
                   stderr);
        return 2;
    }
    if (parser.isSet(webPort) && parser.isSet(noWeb)) {
        std::fputs("Corvane_Server: --web-port and --no-web contradict each other.\n", stderr);
        return 2;
    }
    // Both are read before either is tested, so two bad ports are both reported in one run.
    const auto game = ReadPortOption(parser, port);
    const auto page = ReadPortOption(parser, webPort);
    if (!game || !page) {
        return 2;
    }
    options.port = *game;
    options.watch.page = !parser.isSet(noWeb);
    options.watch.port = *page;
    // The default file depends on the mode, so headless must be set by now.
    options.watch.leagueFile = parser.isSet(leagueFile)
                                   ? parser.value(leagueFile).toStdString()
                                   : league::DefaultLeagueFile(options.headless);
    return options;
}
