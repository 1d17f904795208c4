// Corvane_Server as shipped, with StartupProbe.cpp beside it.

#include "ServerApp.h"

int main(int argc, char** argv) {
    return platform::RunApplication(theApp, argc, argv);
}
