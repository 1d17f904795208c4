// Corvane_Client as shipped, with StartupProbe.cpp beside it.

#include "ClientApp.h"

int main(int argc, char** argv) {
    return platform::RunApplication(theApp, argc, argv);
}
