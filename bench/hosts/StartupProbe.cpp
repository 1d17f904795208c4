// Linked into a program beside its own main and application object, so the
// program starts exactly as it does when shipped. Once Qt's application
// object exists, this watches every event; when the program's dialog is
// shown it prints "shown NS", and once the dialog has been painted for the
// first time "painted NS" (CLOCK_MONOTONIC), and ends the process at once.
// A message box shown instead of the dialog is printed as "box TEXT".

#include "BenchClock.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

class ShowWatcher : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog == nullptr || !dialog->isWindow()) {
            return false;
        }
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            if (event->type() == QEvent::Show) {
                std::printf("box %s\n", box->text().toStdString().c_str());
                std::fflush(stdout);
                std::_Exit(1);
            }
            return false;
        }
        if (event->type() == QEvent::Show && !m_shown) {
            m_shown = true;
            std::printf("shown %lld\n", static_cast<long long>(bench::NowNs()));
            std::fflush(stdout);
            // Offscreen, a window need not be painted; do not wait for ever.
            QTimer::singleShot(2000, [] { std::_Exit(0); });
        } else if (event->type() == QEvent::Paint && m_shown) {
            // The paint event is delivered before the widget paints; the
            // dialog is on screen once it has been handled.
            QTimer::singleShot(0, [] {
                std::printf("painted %lld\n", static_cast<long long>(bench::NowNs()));
                std::fflush(stdout);
                std::_Exit(0);
            });
        }
        return false;
    }

private:
    bool m_shown = false;
};

void InstallShowWatcher() {
    QCoreApplication::instance()->installEventFilter(new ShowWatcher);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallShowWatcher)
