#pragma once

// The server's application object: it starts the libraries and runs the one
// dialog modally; the program ends when the dialog does.

#include "Application.h"
#include "ServerWatch.h"

#include <optional>

class VAvuzavoRaduvavAVERAV;

class CCorvane_Server_Main : public platform::Application {
public:
    CCorvane_Server_Main();
    ~CCorvane_Server_Main() override;

    bool InitInstance() override;

    // The league and the web page as the command line sets them; without
    // it, the page on its default port and the league in the user's data
    // directory.
    void SetWatchOptions(const web::WatchOptions& options) { m_watchOptions = options; }

private:
    // Lives until the process ends: closing the dialog must not close the
    // connections; the system releases the sockets at exit.
    VAvuzavoRaduvavAVERAV* m_pMainDialog = nullptr;
    std::optional<web::WatchOptions> m_watchOptions;
};

extern CCorvane_Server_Main theApp;
