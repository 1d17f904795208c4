#include "EventLoop.h"

#include <QByteArray>
#include <QtGlobal>

namespace platform {

void ChooseEventLoop() {
    // Read by Qt when the application object is built; one set by the user
    // wins.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) {
        qputenv("QT_NO_GLIB", "1");
    }
}

} // namespace platform
