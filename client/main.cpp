#include "ClientApp.h"

#include "Application.h"
#include "CommandLine.h"

int main(int argc, char** argv) {
    QCommandLineParser parser;
    if (const auto status = platform::ParseCommandLine(
            parser, argc, argv,
            "Corvane Client: finds the server on the LAN by itself, and plays one game.")) {
        return *status;
    }
    return platform::RunApplication(theApp, argc, argv);
}
