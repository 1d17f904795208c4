// corvane_server_player: Corvane_Server as it is, with a driver that plays
// its user (see PlayerDriver.h).

#include "PlayerDriver.h"
#include "ServerApp.h"

int main(int argc, char** argv) {
    return lan::RunPlayer(theApp, argc, argv);
}
