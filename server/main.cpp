/*
 * Parses the command line and runs the server with or without a window, returning the exit status;
 * when parsing yields a status instead of options, nothing starts.
 */
#include "HeadlessServer.h"
#include "ServerApp.h"
#include "ServerCommandLine.h"

int main(int argc, char** argv) {
    const auto parsed = ParseServerCommandLine(argc, argv);
    if (const int* status = std::get_if<int>(&parsed)) {
        return *status;
    }
    const ServerCommandLine& options = std::get<ServerCommandLine>(parsed);
    if (!options.headless) {
        theApp.SetWatchOptions(options.watch);
        return platform::RunApplication(theApp, argc, argv);
    }
    return RunHeadlessServer(argc, argv, options.port, options.watch);
}
