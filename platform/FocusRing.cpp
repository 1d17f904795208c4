#include "FocusRing.h"

#include "Colours.h"

#include <QApplication>
#include <QEvent>
#include <QFocusFrame>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QWidget>

namespace platform {

namespace {

// Focus indicators must stand out from what surrounds them by 3:1.
constexpr double RING_CONTRAST = 3.0;

// A focus frame to the accessibility layer, which leaves such frames out of
// the window's children: it is drawing, not a control. It paints itself and
// follows its control by itself, not as the style would.
class FocusRing : public QFocusFrame {
public:
    explicit FocusRing(QWidget* parent) : QFocusFrame(parent) {
        setObjectName(QStringLiteral("focus-ring"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

    void Follow(QWidget* target) {
        if (m_target == target) {
            return;
        }
        Release();
        m_target = target;
        m_target->installEventFilter(this);
        Place();
    }

    void Release() {
        if (m_target != nullptr) {
            m_target->removeEventFilter(this);
        }
        m_target = nullptr;
        hide();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_target) {
            switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
                Place();
                break;
            default:
                break;
            }
        }
        return QFocusFrame::eventFilter(watched, event);
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor colour = FocusRingColour(palette());
        const QRect area = rect();
        const int w = FOCUS_RING_WIDTH;
        painter.fillRect(QRect(area.left(), area.top(), area.width(), w), colour);
        painter.fillRect(QRect(area.left(), area.bottom() - w + 1, area.width(), w), colour);
        painter.fillRect(QRect(area.left(), area.top(), w, area.height()), colour);
        painter.fillRect(QRect(area.right() - w + 1, area.top(), w, area.height()), colour);
    }

private:
    void Place() {
        if (m_target == nullptr || !m_target->isVisible()) {
            hide();
            return;
        }
        const int w = FOCUS_RING_WIDTH;
        const QRect inWindow(m_target->mapTo(parentWidget(), QPoint(0, 0)), m_target->size());
        setGeometry(inWindow.adjusted(-w, -w, w, w));
        // Over the control and its neighbours, which it may touch.
        raise();
        show();
        update();
    }

    QPointer<QWidget> m_target;
};

bool TakesRing(const QWidget* widget) {
    return widget != nullptr && !widget->isWindow() && widget->parentWidget() != nullptr &&
           widget->focusPolicy() != Qt::NoFocus;
}

// The ring lies in the control's window, not in the control's own parent,
// which may end right at the control's edge (the buttons of a message box)
// and would clip it.
FocusRing& RingOf(QWidget& target) {
    QWidget* parent = target.window();
    // By name: without a meta-object of its own, a ring passes for any
    // widget to qobject_cast.
    auto* ring = dynamic_cast<FocusRing*>(
        parent->findChild<QWidget*>(QStringLiteral("focus-ring"), Qt::FindDirectChildrenOnly));
    if (ring == nullptr) {
        ring = new FocusRing(parent);
    }
    return *ring;
}

QPointer<FocusRing>& CurrentRing() {
    static QPointer<FocusRing> ring;
    return ring;
}

void MoveRing(QWidget* now) {
    QPointer<FocusRing>& current = CurrentRing();
    if (!TakesRing(now)) {
        if (current != nullptr) {
            current->Release();
        }
        return;
    }
    FocusRing& ring = RingOf(*now);
    if (current != nullptr && current != &ring) {
        current->Release();
    }
    current = &ring;
    ring.Follow(now);
}

} // namespace

QColor FocusRingColour(const QPalette& palette) {
    auto colour = [&](QPalette::ColorRole role) { return palette.color(QPalette::Active, role); };
    return StandingOut(colour(QPalette::Highlight),
                       {colour(QPalette::Window), colour(QPalette::Button), colour(QPalette::Base)},
                       RING_CONTRAST);
}

void ShowFocusRings() {
    static bool shown = false;
    auto* application = qobject_cast<QApplication*>(QApplication::instance());
    if (shown || application == nullptr) {
        return;
    }
    shown = true;
    QObject::connect(application, &QApplication::focusChanged, application,
                     [](QWidget*, QWidget* now) { MoveRing(now); });
}

} // namespace platform
