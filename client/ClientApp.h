#pragma once

// The client's application object: it starts the platform's libraries and
// runs the client's dialog; when the dialog closes, the program ends.

#include "Application.h"
#include "ServerEndpoint.h"
#include "Strategy.h"

#include <optional>
#include <string>
#include <vector>

class CCorvane_Client_Main : public platform::Application {
public:
    CCorvane_Client_Main();
    bool InitInstance() override;

    // --server: the dialog connects there without waiting for an
    // advertisement.
    void SetServer(const client::ServerEndpoint& server) { m_Server = server; }
    // --computer: the window starts with a game against the computer at
    // this level, which "Play the Computer" plays too.
    void SetComputer(game::Level level) { m_Computer = level; }

private:
    std::optional<client::ServerEndpoint> m_Server;
    std::optional<game::Level> m_Computer;
};

// The one instance of the program.
extern CCorvane_Client_Main theApp;

// The arguments with the level that --computer may take as the next one
// joined to it ("--computer=easy"), and the casual level where none follows.
std::vector<std::string> JoinComputerLevel(int argc, char** argv);

// Reads the command line into theApp. Returns the exit status when the
// program should end at once (after --help or --version, or a wrong command
// line), nothing when it should run.
std::optional<int> ReadClientCommandLine(int argc, char** argv);
