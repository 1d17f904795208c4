#pragma once

// What a window says to assistive tools without moving the focus: a
// notification that a screen reader speaks as it appears. It draws nothing
// and takes no clicks or keys.

#include <QString>
#include <QWidget>

namespace platform {

class Announcer : public QWidget {
public:
    explicit Announcer(QWidget* window);

    // Tells the tools the text, as a notification that appears anew each
    // time, so that even the same text twice is spoken twice.
    void Say(const QString& text);
    const QString& LastSaid() const { return m_text; }

private:
    QString m_text;
};

} // namespace platform
