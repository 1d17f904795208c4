#include "Application.h"

#include "WindowMemory.h"

#include <QApplication>
#include <QIcon>

#include <csignal>

namespace platform {

Application::Application(std::string title, IconVariant icon, std::string desktopFileName)
    : m_title(std::move(title)), m_icon(icon), m_desktopFileName(std::move(desktopFileName)) {}

Application::~Application() = default;

int RunApplication(Application& application, int argc, char** argv) {
    ChooseEventLoop();
    QApplication qt(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(application.Title()));
    QApplication::setWindowIcon(PaintGameIcon(application.Icon()));
    if (!application.DesktopFileName().empty()) {
        QGuiApplication::setDesktopFileName(QString::fromStdString(application.DesktopFileName()));
    }
    if (PlatformPlacesWindows()) {
        RememberWindowPlaces(DefaultWindowPlacesFile(), application.Title());
    }
    application.InitInstance();
    return 0;
}

bool InitCommonControls() {
    return true;
}

bool InitSocketLibrary() {
    // Every send already passes MSG_NOSIGNAL; ignoring SIGPIPE as well means
    // no write to a closed peer can ever end the program.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

bool InitComponentLibrary() {
    return true;
}

} // namespace platform
