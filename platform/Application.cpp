#include "Application.h"

#include <QApplication>

#include <csignal>

namespace platform {

Application::Application(std::string title) : m_title(std::move(title)) {}

Application::~Application() = default;

int RunApplication(Application& application, int argc, char** argv) {
    QApplication qt(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(application.Title()));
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
