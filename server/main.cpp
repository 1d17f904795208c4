#include "CommandLine.h"
#include "HeadlessServer.h"
#include "ServerApp.h"

#include "Constants.h"

#include <QCommandLineOption>

#include <cstdio>

int main(int argc, char** argv) {
    QCommandLineParser parser;
    const QCommandLineOption headless(
        "headless", "Run without a window: serve at once, and log to standard output.");
    const QCommandLineOption port("port", "The TCP port to listen on (default 8000).", "N",
                                  QString::number(corvane::DEFAULT_SERVER_PORT));
    parser.addOption(headless);
    parser.addOption(port);
    if (const auto status = platform::ParseCommandLine(
            parser, argc, argv, "Corvane Server: pairs the players of a LAN and referees them.")) {
        return *status;
    }
    if (!parser.isSet(headless)) {
        if (parser.isSet(port)) {
            std::fputs("Corvane_Server: --port goes with --headless; in the window, type the port "
                       "before pressing Enable Server.\n",
                       stderr);
            return 2;
        }
        return platform::RunApplication(theApp, argc, argv);
    }
    bool valid = false;
    const uint value = parser.value(port).toUInt(&valid);
    if (!valid || value == 0 || value > 65535) {
        std::fprintf(stderr, "Corvane_Server: --port wants a number from 1 to 65535, not '%s'.\n",
                     parser.value(port).toLocal8Bit().constData());
        return 2;
    }
    return RunHeadlessServer(argc, argv, static_cast<uint16_t>(value));
}
