// corvane_client_player: Corvane_Client as it is, command line and all, with a
// driver that plays its user (see PlayerDriver.h).

#include "ClientApp.h"
#include "PlayerDriver.h"

int main(int argc, char** argv) {
    if (const auto status = ReadClientCommandLine(argc, argv)) {
        return *status;
    }
    return lan::RunPlayer(theApp, argc, argv);
}
