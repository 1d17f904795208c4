/*
 * Runs the client application unless reading the command line already yields an exit status.
 */
#include "ClientApp.h"

#include "Application.h"

int main(int argc, char** argv) {
    if (const auto status = ReadClientCommandLine(argc, argv)) {
        return *status;
    }
    return platform::RunApplication(theApp, argc, argv);
}
