#pragma once

// The client's application object: it starts the platform's libraries and
// runs the client's dialog; when the dialog closes, the program ends.

#include "Application.h"

class CCorvane_Client_Main : public platform::Application {
public:
    CCorvane_Client_Main();
    bool InitInstance() override;
};

// The one instance of the program.
extern CCorvane_Client_Main theApp;
