#pragma once

// The server's application object: it starts the libraries and runs the one
// dialog modally; the program ends when the dialog does.

#include "Application.h"

class VAvuzavoRaduvavAVERAV;

class CCorvane_Server_Main : public platform::Application {
public:
    CCorvane_Server_Main();
    ~CCorvane_Server_Main() override;

    bool InitInstance() override;

private:
    // Lives until the process ends: closing the dialog must not close the
    // connections; the system releases the sockets at exit.
    VAvuzavoRaduvavAVERAV* m_pMainDialog = nullptr;
};

extern CCorvane_Server_Main theApp;
