#pragma once

// The client's application object: it starts the platform's libraries and
// runs the client's dialog; when the dialog closes, the program ends.

#include "Application.h"
#include "ServerEndpoint.h"

#include <optional>

class CCorvane_Client_Main : public platform::Application {
public:
    CCorvane_Client_Main();
    bool InitInstance() override;

    // --server: the dialog connects there without waiting for an
    // advertisement.
    void SetServer(const client::ServerEndpoint& server) { m_Server = server; }

private:
    std::optional<client::ServerEndpoint> m_Server;
};

// The one instance of the program.
extern CCorvane_Client_Main theApp;

// Reads the command line into theApp. Returns the exit status when the
// program should end at once (after --help or --version, or a wrong command
// line), nothing when it should run.
std::optional<int> ReadClientCommandLine(int argc, char** argv);
