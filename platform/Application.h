#pragma once

// The application object: one per program, constructed before main runs.
// main hands it to RunApplication, which starts the window system and calls
// InitInstance; when InitInstance returns, the program ends.

#include "EventLoop.h"
#include "GameIcon.h"

#include <string>

namespace platform {

class Application {
public:
    // desktopFileName names the program's desktop entry without ".desktop",
    // so docks and task bars match its windows to that entry.
    explicit Application(std::string title, IconVariant icon = IconVariant::Client,
                         std::string desktopFileName = {});
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    virtual bool InitInstance() { return true; }
    const std::string& Title() const { return m_title; }
    IconVariant Icon() const { return m_icon; }
    const std::string& DesktopFileName() const { return m_desktopFileName; }

private:
    std::string m_title;
    IconVariant m_icon;
    std::string m_desktopFileName;
};

int RunApplication(Application& application, int argc, char** argv);

// The start-up steps a program takes before its dialog. On this platform the
// common controls, the socket library and the component library need no
// set-up, so each reports success.
bool InitCommonControls();
bool InitSocketLibrary();
bool InitComponentLibrary();

} // namespace platform
