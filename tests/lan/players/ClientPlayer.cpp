// corvane_client_player: Corvane_Client as it is, with a driver that plays
// its user (see PlayerDriver.h).

#include "ClientApp.h"
#include "PlayerDriver.h"

int main(int argc, char** argv) {
    return lan::RunPlayer(theApp, argc, argv);
}
