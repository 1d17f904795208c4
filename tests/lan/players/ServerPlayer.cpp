// corvane_server_player: Corvane_Server as it is, with a driver that plays
// its user (see PlayerDriver.h). It takes the window's command line as
// Corvane_Server does.

#include "PlayerDriver.h"
#include "ServerApp.h"
#include "ServerCommandLine.h"

int main(int argc, char** argv) {
    const auto parsed = ParseServerCommandLine(argc, argv);
    if (const int* status = std::get_if<int>(&parsed)) {
        return *status;
    }
    theApp.SetWatchOptions(std::get<ServerCommandLine>(parsed).watch);
    return lan::RunPlayer(theApp, argc, argv);
}
