/*
 * Gives a widget an accessible object whose name is the last text said. The constructor registers
 * a factory with Qt, which calls it to make that object. Say stores the text, then sends the
 * events that lead tools to read it back through text().
 */
#include "Announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace platform {

namespace {

class AnnouncerAccessible : public QAccessibleWidget {
public:
    explicit AnnouncerAccessible(Announcer* announcer)
        : QAccessibleWidget(announcer, QAccessible::Notification) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name || kind == QAccessible::Value) {
            return static_cast<const Announcer*>(widget())->LastSaid();
        }
        return QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* AnnouncerAccessibleFactory(const QString&, QObject* object) {
    // Qt offers the factory other objects too. The casts here and in text() rely on the object
    // name, so no other kind of widget may bear it.
    if (object != nullptr && object->isWidgetType() &&
        object->objectName() == QLatin1String("announcer")) {
        return new AnnouncerAccessible(static_cast<Announcer*>(object));
    }
    return nullptr;
}

} // namespace

Announcer::Announcer(QWidget* window) : QWidget(window) {
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(AnnouncerAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    setObjectName(QStringLiteral("announcer"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(0, 0, 1, 1);
    hide();
}

void Announcer::Say(const QString& text) {
    // Stored first, since a tool may ask for the name during the events below.
    m_text = text;
    // Hidden and shown again: a notification that appears is what screen
    // readers speak; the name it bears is the text.
    hide();
    QAccessibleEvent named(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    show();
}

} // namespace platform
