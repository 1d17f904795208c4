/*
 * Plays the user of a Qt program from inside its event loop. Commands arrive on stdin, pass
 * through HandleLine and Execute to a handler that sends mouse or key events to a widget, and are
 * answered as JSON lines through Emit. An application-wide event filter works from the other side:
 * it records the main dialog and the message boxes as they show and hide, and the handlers check
 * that record before they touch a widget. Sent events are handled before the sending call returns,
 * so a handler whose event opens a modal box stays on the stack until that box closes. RunPlayer
 * must register StartDriver before the application object exists.
 */
#include "PlayerDriver.h"

#include "LogView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace lan {

namespace {

constexpr const char* CONTROL_PREFIX = "control-";
// The period of the beat timer. Heartbeat subtracts it from the measured gap, so a punctual tick
// counts as a stall of about zero.
constexpr int STALL_BEAT_MS = 50;

// write may take fewer bytes than it is given, so this loops until nothing is left: of 100 bytes
// with 60 taken, data moves on by 60 and 40 remain. Writing to the descriptor directly leaves no
// line waiting in a stdio buffer.
void WriteAll(const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::_exit(4); // nobody is listening any more
        }
        data += n;
        left -= n;
    }
}

// Turns "control-1090" into 1090. A name without the prefix, or with something other than a number
// after it, gives -1, and callers take any negative result to mean the widget is not a numbered
// control.
int ControlId(const QObject* object) {
    const QString name = object->objectName();
    if (!name.startsWith(QLatin1String(CONTROL_PREFIX))) {
        return -1;
    }
    bool ok = false;
    const int id = name.mid(static_cast<qsizetype>(qstrlen(CONTROL_PREFIX))).toInt(&ok);
    return ok ? id : -1;
}

// A message box is a QDialog too, so it has to be ruled out by type. Any other dialog counts once
// a widget at any depth below it has a control name, which means the names must be set before the
// dialog is shown.
bool IsMainDialog(const QWidget* widget) {
    const auto* dialog = qobject_cast<const QDialog*>(widget);
    if (dialog == nullptr || qobject_cast<const QMessageBox*>(widget) != nullptr) {
        return false;
    }
    for (const QWidget* child : dialog->findChildren<QWidget*>()) {
        if (ControlId(child) >= 0) {
            return true;
        }
    }
    return false;
}

// What the window system does on a press: the widget under the mouse takes
// the focus when it accepts focus by clicking, then gets the press and the
// release. A disabled widget ignores both.
void MouseClick(QWidget* widget, QPoint at) {
    // Events sent straight to a widget skip the step where Qt moves the focus on a press, so it is
    // done here. StrongFocus and WheelFocus contain the ClickFocus bits and pass this test as
    // well.
    if (widget->isEnabled() && (widget->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus) {
        widget->setFocus(Qt::MouseFocusReason);
    }
    const QPointF local(at);
    const QPointF global(widget->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    // The second button argument is the state after the event, hence LeftButton for the press and
    // NoButton for the release.
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// The event goes to the target itself, so the window need not be active. A line edit inserts the
// text, while key and modifiers decide shortcuts such as Ctrl+A.
void KeyStroke(QWidget* target, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
}

// The key that types a character on a US keyboard, as far as it matters to
// a line edit, which inserts the event's text.
void TypeCharacter(QWidget* target, QChar c) {
    const char16_t u = c.unicode();
    // A character outside printable ASCII, such as é, keeps Key_unknown and is still typed,
    // because the event carries it as text.
    int key = Qt::Key_unknown;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    // Qt has one key code per letter, so 'c' and 'C' both give Key_A + 2, which is Key_C, and only
    // the capital adds Shift.
    if (u >= 'a' && u <= 'z') {
        key = Qt::Key_A + (u - 'a');
    } else if (u >= 'A' && u <= 'Z') {
        key = Qt::Key_A + (u - 'A');
        modifiers = Qt::ShiftModifier;
    } else if (u >= 0x20 && u < 0x7F) {
        key = u; // Qt's key codes for printable ASCII are the characters
    }
    KeyStroke(target, key, modifiers, QString(c));
}

// One key that the "key" command can name, with the code, modifiers and text its events carry. An
// empty text is for keys that insert nothing.
struct NamedKey {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* text;
};

// Names are matched exactly, case included. The KP_ rows use the ordinary digit codes, and
// KeypadModifier is what marks them as keypad keys.
constexpr NamedKey NAMED_KEYS[] = {
    {"Escape", Qt::Key_Escape, Qt::NoModifier, "\x1b"},
    {"Return", Qt::Key_Return, Qt::NoModifier, "\r"},
    {"Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r"},
    {"Tab", Qt::Key_Tab, Qt::NoModifier, "\t"},
    {"Backtab", Qt::Key_Backtab, Qt::ShiftModifier, ""},
    {"Space", Qt::Key_Space, Qt::NoModifier, " "},
    {"Left", Qt::Key_Left, Qt::NoModifier, ""},
    {"Right", Qt::Key_Right, Qt::NoModifier, ""},
    {"Up", Qt::Key_Up, Qt::NoModifier, ""},
    {"Down", Qt::Key_Down, Qt::NoModifier, ""},
    {"Backspace", Qt::Key_Backspace, Qt::NoModifier, "\b"},
    {"SelectAll", Qt::Key_A, Qt::ControlModifier, ""},
    {"KP_0", Qt::Key_0, Qt::KeypadModifier, "0"},
    {"KP_1", Qt::Key_1, Qt::KeypadModifier, "1"},
    {"KP_2", Qt::Key_2, Qt::KeypadModifier, "2"},
    {"KP_3", Qt::Key_3, Qt::KeypadModifier, "3"},
    {"KP_4", Qt::Key_4, Qt::KeypadModifier, "4"},
    {"KP_5", Qt::Key_5, Qt::KeypadModifier, "5"},
    {"KP_6", Qt::Key_6, Qt::KeypadModifier, "6"},
    {"KP_7", Qt::Key_7, Qt::KeypadModifier, "7"},
    {"KP_8", Qt::Key_8, Qt::KeypadModifier, "8"},
    {"KP_9", Qt::Key_9, Qt::KeypadModifier, "9"},
};

// The result points into a static table, so Key can hold on to it in a delayed lambda. An unknown
// name gives null.
const NamedKey* FindKey(const QString& name) {
    for (const NamedKey& key : NAMED_KEYS) {
        if (name == QLatin1String(key.name)) {
            return &key;
        }
    }
    return nullptr;
}

// The "ok" field is more than information for the harness: Batch and DoubleClick read it to decide
// whether to go on.
QJsonObject Failure(const QString& error) {
    return QJsonObject{{"ok", false}, {"error", error}};
}

QJsonObject Success() {
    return QJsonObject{{"ok", true}};
}

// Drops the '&' that marks a mnemonic, so "&Yes" is reported as "Yes". ButtonWithText strips it
// the same way, so a text reported here can be sent back in an "answer" command. The button keeps
// its own text, since text() returns a copy.
QJsonArray ButtonTexts(const QMessageBox* box) {
    QJsonArray texts;
    for (const QAbstractButton* button : box->buttons()) {
        texts.append(button->text().remove(QLatin1Char('&')));
    }
    return texts;
}

QAbstractButton* ButtonWithText(const QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons()) {
        if (button->text().remove(QLatin1Char('&')) == text) {
            return button;
        }
    }
    return nullptr;
}

// What a user who means what they did presses: OK, or Yes to a question.
QAbstractButton* AffirmativeButton(const QMessageBox* box) {
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
        return ok;
    }
    return box->button(QMessageBox::Yes);
}

QJsonObject DescribeControl(QWidget* widget) {
    QJsonObject control{{"enabled", widget->isEnabled()}};
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        control["kind"] = "edit";
        control["text"] = edit->text();
        control["readOnly"] = edit->isReadOnly();
    } else if (auto* log = dynamic_cast<platform::LogView*>(widget)) {
        control["kind"] = "multiline";
        control["text"] = QString::fromStdString(log->Text("\n"));
        QJsonArray lines;
        // The bounds come from the log because its numbering need not start at zero. EndNumber is
        // one past the last line.
        for (uint64_t n = log->Lines().FirstNumber(); n < log->Lines().EndNumber(); ++n) {
            lines.append(QString::fromUtf8(log->Lines().Line(n)));
        }
        control["lines"] = lines;
    } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
        control["kind"] = "list";
        QJsonArray items;
        for (int i = 0; i < list->count(); ++i) {
            items.append(list->item(i)->text());
        }
        control["items"] = items;
        const auto selected = list->selectedItems();
        // Row numbers start at 0, so -1 stands for no selection.
        control["selected"] = selected.isEmpty() ? -1 : list->row(selected.front());
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        control["kind"] = "button";
        control["text"] = button->text();
        // A board cell says whether it stands out, and how.
        for (const char* highlight : {"cursorHighlight", "lineHighlight"}) {
            // A property that was never set reads as invalid. Such a button leaves the key out of
            // its description, which differs from reporting false.
            if (button->property(highlight).isValid()) {
                control[QLatin1String(highlight)] = button->property(highlight).toBool();
            }
        }
    } else {
        control["kind"] = "other";
    }
    return control;
}

} // namespace

// Changes to the wall clock do not move this clock, so differences between readings are usable as
// durations. 12 s and 500000000 ns give 12.5.
double MonotonicSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Takes the object by value, so adding "t" leaves the caller's copy alone. Compact JSON has no
// line breaks and escapes those inside strings, so the newline appended here is the only one and
// ends the record.
void Emit(QJsonObject line) {
    line["t"] = MonotonicSeconds();
    QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact);
    bytes.append('\n');
    WriteAll(bytes);
}

PlayerDriver::PlayerDriver(QObject* parent) : QObject(parent) {}

// Windows that are already open are reported before "ready", so their "shown" and "box" events
// come first and the harness can take "ready" as the end of the start-up.
void PlayerDriver::Start() {
    // A filter on the application object sees the events of every object in its thread, including
    // boxes created later.
    qApp->installEventFilter(this);
    // Whatever was shown before the event loop first ran.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible()) {
            continue;
        }
        if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            NoticeBox(box);
        } else if (IsMainDialog(widget)) {
            TakeDialog(static_cast<QDialog*>(widget));
        }
    }
    m_stdin = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    connect(m_stdin, &QSocketNotifier::activated, this, [this] { ReadCommands(); });
    // A timer of our own on the program's event loop: a late tick means the
    // program held the loop, and so its window, for that long.
    auto* beat = new QTimer(this);
    // Qt's default coarse timer may be off by some percent of the interval, which would blur the
    // lateness that Heartbeat measures.
    beat->setTimerType(Qt::PreciseTimer);
    connect(beat, &QTimer::timeout, this, [this] { Heartbeat(); });
    beat->start(STALL_BEAT_MS);
    // Must be set before the first tick, which cannot come until control returns to the event
    // loop. Left at 0, it would make the first gap the whole reading of the clock.
    m_lastBeat = MonotonicSeconds();
    Emit({{"event", "ready"}});
}

// A tick 0.80 s after the last one means a stall of about 0.75 s: the gap less the 0.05 s period.
// Any stall can raise m_longestStall, but only one over half a second is emitted. An early tick
// gives a negative value and changes nothing but m_lastBeat.
void PlayerDriver::Heartbeat() {
    const double beat = MonotonicSeconds();
    const double stall = beat - m_lastBeat - STALL_BEAT_MS / 1000.0;
    m_lastBeat = beat;
    if (stall > m_longestStall) {
        m_longestStall = stall;
    }
    if (stall > 0.5) {
        Emit({{"event", "stall"}, {"ms", static_cast<int>(stall * 1000)}});
    }
}

// Boxes are followed through both Show and Hide, the dialog only through Show, as its end is
// reported by its finished signal. Child widgets get Show events too, hence the isWindow test, and
// isWidgetType has to come before the casts.
bool PlayerDriver::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            if (event->type() == QEvent::Show) {
                NoticeBox(box);
            } else {
                BoxHidden(box);
            }
        } else if (event->type() == QEvent::Show && watched->isWidgetType() &&
                   static_cast<QWidget*>(watched)->isWindow() && m_dialog.isNull() &&
                   IsMainDialog(static_cast<QWidget*>(watched))) {
            TakeDialog(static_cast<QDialog*>(watched));
        }
    }
    // The base class returns false, so the event still reaches its widget: the driver watches and
    // swallows nothing.
    return QObject::eventFilter(watched, event);
}

// Both Start and the event filter come here, and the first main dialog is kept for as long as it
// exists.
void PlayerDriver::TakeDialog(QDialog* dialog) {
    if (!m_dialog.isNull()) {
        return;
    }
    m_dialog = dialog;
    connect(dialog, &QDialog::finished, this, [this](int result) {
        // Set before State() is called, so the event's own snapshot says closed. From here on the
        // commands that act on the dialog are refused, while "dump" still answers.
        m_closed = true;
        Emit({{"event", "closed"}, {"result", result}, {"state", State()}});
    });
    Emit({{"event", "shown"}, {"caption", dialog->windowTitle()}});
}

void PlayerDriver::NoticeBox(QMessageBox* box) {
    // A Show for a box that is already listed must not count it twice or start a second timer to
    // press its button.
    for (const auto& open : m_openBoxes) {
        if (open == box) {
            return;
        }
    }
    // Added before the event is built, so "open" and the state include this box: the first one
    // reports 1.
    m_openBoxes.append(box);
    ++m_boxesSeen;
    Emit({{"event", "box"},
          {"text", box->text()},
          {"caption", box->windowTitle()},
          {"buttons", ButtonTexts(box)},
          {"warning", box->icon() == QMessageBox::Warning},
          {"open", static_cast<int>(m_openBoxes.size())},
          {"state", State()}});
    // The mode is read when the box appears. A later switch to "hold" does not stop a press that
    // is already scheduled.
    if (!m_holdBoxes) {
        // The box may be answered, hidden or destroyed during the delay. The guarded pointer and
        // the visibility test turn the press into nothing in those cases.
        QPointer<QMessageBox> target(box);
        QTimer::singleShot(m_boxDelayMs, this, [this, target] {
            if (!target.isNull() && target->isVisible()) {
                if (QAbstractButton* button = AffirmativeButton(target)) {
                    MouseClick(button, button->rect().center());
                }
            }
        });
    }
}

// The box leaves the list before the event is emitted, so closing the only one reports 0 open. If
// it is shown again, NoticeBox lists and counts it anew.
void PlayerDriver::BoxHidden(QMessageBox* box) {
    for (qsizetype i = 0; i < m_openBoxes.size(); ++i) {
        if (m_openBoxes[i] == box) {
            m_openBoxes.removeAt(i);
            Emit({{"event", "box_closed"},
                  {"text", box->text()},
                  {"open", static_cast<int>(m_openBoxes.size())}});
            return;
        }
    }
}

void PlayerDriver::ReadCommands() {
    char buffer[4096];
    // One read for each activation is enough, since the notifier fires again while bytes remain.
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        // The harness is gone: a player never outlives it.
        ::_exit(3);
    }
    if (n < 0) {
        return;
    }
    // A command can be split between reads. An unfinished line stays in m_pending until its
    // newline arrives, and one read can also complete several lines.
    m_pending.append(buffer, n);
    qsizetype end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(end);
        // Removed before it is handled: a command can open a modal box whose event loop comes back
        // into ReadCommands, which must not find the same line again.
        m_pending.remove(0, end + 1);
        HandleLine(line);
    }
}

// A blank line gets no answer. Any other line gets exactly one, sent after Execute returns, so the
// events a command causes directly are written before its reply.
void PlayerDriver::HandleLine(const QByteArray& line) {
    if (line.trimmed().isEmpty()) {
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    QJsonObject reply;
    // Valid JSON that is not an object, such as an array, is refused here too. Such a reply has no
    // "id", as there is none to read.
    if (!document.isObject()) {
        reply = Failure(QStringLiteral("not a JSON object: ") + error.errorString());
    } else {
        const QJsonObject command = document.object();
        reply = Execute(command);
        if (command.contains("id")) {
            reply["id"] = command["id"];
        }
    }
    reply["reply"] = true;
    Emit(reply);
}

// Batch calls this for each of its steps, so a step can be any command, another batch included. A
// missing "cmd" reads as an empty name and ends in the failure below.
QJsonObject PlayerDriver::Execute(const QJsonObject& command) {
    const QString name = command["cmd"].toString();
    if (name == "dump") {
        QJsonObject reply = Success();
        reply["state"] = State();
        return reply;
    }
    if (name == "click") {
        return Click(command);
    }
    if (name == "type") {
        return Type(command);
    }
    if (name == "key") {
        return Key(command);
    }
    if (name == "close_window") {
        return CloseWindow();
    }
    if (name == "select") {
        return Select(command);
    }
    if (name == "double_click") {
        return DoubleClick(command);
    }
    if (name == "ok") {
        return PressOk();
    }
    if (name == "answer") {
        return Answer(command);
    }
    if (name == "boxes") {
        return SetBoxMode(command);
    }
    if (name == "batch") {
        return Batch(command);
    }
    return Failure(QStringLiteral("unknown command '%1'").arg(name));
}

// Searches at any depth by object name. Null means there is no dialog or no such control, and the
// callers answer both with the same failure.
QWidget* PlayerDriver::Control(int id) const {
    if (m_dialog.isNull()) {
        return nullptr;
    }
    return m_dialog->findChild<QWidget*>(QStringLiteral("control-%1").arg(id));
}

// Events sent directly to a widget do not pass Qt's check for modal windows, so a click would get
// through to the dialog behind a box. The handlers that act on the dialog therefore ask here
// first.
bool PlayerDriver::IsBlockedByBox() const {
    for (const auto& box : m_openBoxes) {
        if (!box.isNull() && box->isVisible()) {
            return true;
        }
    }
    return false;
}

// The dialog remembers its focus widget even while its window is inactive. With none, keys go to
// the dialog itself, which is where a QDialog handles Escape. Null only without a dialog.
QWidget* PlayerDriver::KeyboardTarget() const {
    if (m_dialog.isNull()) {
        return nullptr;
    }
    QWidget* focus = m_dialog->focusWidget();
    return focus != nullptr ? focus : m_dialog.data();
}

QJsonObject PlayerDriver::Click(const QJsonObject& command) {
    const int id = command["control"].toInt(-1);
    QWidget* widget = Control(id);
    if (widget == nullptr || m_closed) {
        return Failure(QStringLiteral("no control %1").arg(id));
    }
    if (IsBlockedByBox()) {
        return Failure("blocked");
    }
    QJsonObject reply = Success();
    // Read before the click, because the click may change it. A disabled control is still answered
    // with "ok" true, and "enabled" tells the harness that the click had no effect.
    reply["enabled"] = widget->isEnabled();
    if (command["later"].toBool()) {
        // Answered first: a click that opens a box the harness means to
        // answer would otherwise not return until that box closes.
        QPointer<QWidget> target(widget);
        QTimer::singleShot(0, this, [target] {
            if (!target.isNull()) {
                MouseClick(target, target->rect().center());
            }
        });
        return reply;
    }
    MouseClick(widget, widget->rect().center());
    return reply;
}

QJsonObject PlayerDriver::Type(const QJsonObject& command) {
    const int id = command["control"].toInt(-1);
    auto* edit = qobject_cast<QLineEdit*>(Control(id));
    if (edit == nullptr || m_closed) {
        return Failure(QStringLiteral("no edit %1").arg(id));
    }
    if (IsBlockedByBox()) {
        return Failure("blocked");
    }
    if (!edit->isEnabled()) {
        return Failure("disabled");
    }
    // The click gives the edit the focus, and KeyboardTarget then looks for the focus, so this
    // order matters.
    MouseClick(edit, edit->rect().center());
    QWidget* target = KeyboardTarget();
    // Ctrl+A and Backspace empty the field through its own key handling. With an empty "text",
    // that clears it.
    if (command["replace"].toBool()) {
        KeyStroke(target, Qt::Key_A, Qt::ControlModifier, QString());
        KeyStroke(target, Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"));
    }
    for (const QChar c : command["text"].toString()) {
        TypeCharacter(target, c);
    }
    QJsonObject reply = Success();
    // Read back from the edit, so the reply shows what was accepted: with a maximum length of 3,
    // typing "annie" into an empty field answers "ann".
    reply["text"] = edit->text();
    return reply;
}

QJsonObject PlayerDriver::Key(const QJsonObject& command) {
    const NamedKey* key = FindKey(command["key"].toString());
    if (key == nullptr) {
        return Failure(QStringLiteral("unknown key '%1'").arg(command["key"].toString()));
    }
    if (m_dialog.isNull() || m_closed) {
        return Failure("no dialog");
    }
    if (IsBlockedByBox()) {
        return Failure("blocked");
    }
    if (command["later"].toBool()) {
        // As for a click: the key may open a box the harness answers.
        QPointer<QWidget> target(KeyboardTarget());
        QTimer::singleShot(0, this, [target, key] {
            if (!target.isNull()) {
                KeyStroke(target, key->key, key->modifiers, QString::fromLatin1(key->text));
            }
        });
        return Success();
    }
    KeyStroke(KeyboardTarget(), key->key, key->modifiers, QString::fromLatin1(key->text));
    return Success();
}

// Success means only that the close was scheduled. The dialog may refuse it or ask first, and the
// "closed" event tells when it has ended.
QJsonObject PlayerDriver::CloseWindow() {
    if (m_dialog.isNull() || m_closed) {
        return Failure("no dialog");
    }
    if (IsBlockedByBox()) {
        return Failure("blocked");
    }
    // The window's close button, which may open a box the harness answers:
    // pressed after the reply, as a later click is.
    QTimer::singleShot(0, this, [dialog = m_dialog] {
        if (!dialog.isNull()) {
            dialog->close();
        }
    });
    return Success();
}

QJsonObject PlayerDriver::Select(const QJsonObject& command) {
    const int id = command["control"].toInt(-1);
    auto* list = qobject_cast<QListWidget*>(Control(id));
    if (list == nullptr || m_closed) {
        return Failure(QStringLiteral("no list %1").arg(id));
    }
    if (IsBlockedByBox()) {
        return Failure("blocked");
    }
    int row = command["row"].toInt(-1);
    // A text takes precedence over a row. Resetting row makes an unknown text fail even if a row
    // was sent with it, and of equal entries the first is taken.
    if (command.contains("text")) {
        row = -1;
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->text() == command["text"].toString()) {
                row = i;
                break;
            }
        }
    }
    // Also covers an empty list, where the count is 0 and no row passes.
    if (row < 0 || row >= list->count()) {
        return Failure("no such entry");
    }
    QListWidgetItem* item = list->item(row);
    // Has to precede visualItemRect, which gives the place in the viewport at that moment; for an
    // entry scrolled out of view the centre would lie outside.
    list->scrollToItem(item); // as the user scrolls to it
    // Item views take mouse events on their viewport, and the rectangle is in its coordinates.
    MouseClick(list->viewport(), list->visualItemRect(item).center());
    const auto selected = list->selectedItems();
    const int now = selected.isEmpty() ? -1 : list->row(selected.front());
    // A click that did not highlight the entry (a disabled list) fails, so
    // a batch does not go on to act on another one.
    QJsonObject reply = now == row ? Success() : Failure("entry not highlighted");
    reply["enabled"] = list->isEnabled();
    reply["selected"] = now;
    return reply;
}

QJsonObject PlayerDriver::PressOk() {
    // Boxes are appended as they open, so going backwards finds the newest visible one first.
    for (qsizetype i = m_openBoxes.size() - 1; i >= 0; --i) {
        QMessageBox* box = m_openBoxes[i];
        if (box != nullptr && box->isVisible()) {
            QJsonObject reply = Success();
            // Taken before the click, which may close and destroy the box.
            reply["text"] = box->text();
            if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
                MouseClick(ok, ok->rect().center());
            }
            return reply;
        }
    }
    return Failure("no box");
}

QJsonObject PlayerDriver::DoubleClick(const QJsonObject& command) {
    // A double click starts as a click: the entry is highlighted first.
    QJsonObject reply = Select(command);
    if (!reply["ok"].toBool()) {
        return reply;
    }
    auto* list = qobject_cast<QListWidget*>(Control(command["control"].toInt(-1)));
    // Select succeeds only if the highlighted row is the one asked for, so this is the entry the
    // first click hit.
    QListWidgetItem* item = list->item(reply["selected"].toInt());
    const QPointF local(list->visualItemRect(item).center());
    const QPointF global(list->viewport()->mapToGlobal(local));
    // With the press and release sent by Select, the list now gets press, release, double click,
    // release, the order in which Qt delivers a real double click.
    QMouseEvent twice(QEvent::MouseButtonDblClick, local, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &twice);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &release);
    return reply;
}

QJsonObject PlayerDriver::Answer(const QJsonObject& command) {
    const QString wanted = command["button"].toString();
    for (qsizetype i = m_openBoxes.size() - 1; i >= 0; --i) {
        QMessageBox* box = m_openBoxes[i];
        if (box != nullptr && box->isVisible()) {
            QAbstractButton* button = ButtonWithText(box, wanted);
            // A wrong name leaves the box open and lists the buttons it does have, so the harness
            // can try again.
            if (button == nullptr) {
                QJsonObject reply = Failure(QStringLiteral("no button '%1'").arg(wanted));
                reply["buttons"] = ButtonTexts(box);
                return reply;
            }
            QJsonObject reply = Success();
            reply["text"] = box->text();
            MouseClick(button, button->rect().center());
            return reply;
        }
    }
    return Failure("no box");
}

// Any mode other than "hold", a missing one included, means automatic answers. A missing delay
// keeps the current one, so a lone "delay_ms" of 200 sets 200 and also ends holding.
QJsonObject PlayerDriver::SetBoxMode(const QJsonObject& command) {
    m_holdBoxes = command["mode"].toString() == "hold";
    m_boxDelayMs = command["delay_ms"].toInt(m_boxDelayMs);
    return Success();
}

// Stops at the first failure, whose result is the last in the list: if the second of three steps
// fails, there are two results and "ok" is false. The loop does not return to the event loop
// between steps, so a "later" click normally runs after the whole batch. No steps at all counts as
// success.
QJsonObject PlayerDriver::Batch(const QJsonObject& command) {
    QJsonArray results;
    bool ok = true;
    for (const QJsonValue step : command["steps"].toArray()) {
        const QJsonObject result = Execute(step.toObject());
        results.append(result);
        if (!result["ok"].toBool()) {
            ok = false;
            break;
        }
    }
    return QJsonObject{{"ok", ok}, {"results", results}};
}

QJsonArray PlayerDriver::OpenBoxes() const {
    QJsonArray boxes;
    for (const auto& box : m_openBoxes) {
        // An entry turns null when its box is destroyed, and is passed over.
        if (!box.isNull()) {
            boxes.append(QJsonObject{{"text", box->text()}, {"caption", box->windowTitle()}});
        }
    }
    return boxes;
}

QJsonObject PlayerDriver::State() const {
    QJsonObject state{{"closed", m_closed},
                      {"boxesSeen", m_boxesSeen},
                      {"boxesOpen", OpenBoxes()},
                      {"pid", static_cast<qint64>(::getpid())},
                      {"longestStallMs", static_cast<int>(m_longestStall * 1000)},
                      // The entry a dock matches the program's windows to.
                      {"desktopFileName", QGuiApplication::desktopFileName()}};
    // Without a dialog the reply ends here, so a reader must check "dialog" before it looks for
    // "controls" or "focus".
    if (m_dialog.isNull()) {
        state["dialog"] = false;
        return state;
    }
    state["dialog"] = true;
    state["caption"] = m_dialog->windowTitle();
    state["visible"] = m_dialog->isVisible();
    // A reader of the window sees it up to date, as a screen reader does.
    for (QWidget* child : m_dialog->findChildren<QWidget*>()) {
        if (auto* log = dynamic_cast<platform::LogView*>(child)) {
            log->CatchUpNow();
        }
    }
    QJsonObject controls;
    // Stays -1 when nothing has the focus or the widget that has it is not a numbered control.
    int focus = -1;
    for (QWidget* child : m_dialog->findChildren<QWidget*>()) {
        const int id = ControlId(child);
        if (id < 0) {
            continue;
        }
        controls[QString::number(id)] = DescribeControl(child);
        if (child == m_dialog->focusWidget()) {
            focus = id;
        }
    }
    state["controls"] = controls;
    state["focus"] = focus;
    return state;
}

namespace {

void StartDriver() {
    // Called while the application object is being built: the driver starts
    // on the first turn of the event loop, which the program's dialog (or a
    // box it shows while it initialises) runs.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            // The application object owns the driver and deletes it when it is destroyed itself.
            auto* driver = new PlayerDriver(QCoreApplication::instance());
            driver->Start();
        },
        Qt::QueuedConnection);
}

} // namespace

int RunPlayer(platform::Application& application, int argc, char** argv) {
    // Drawn offscreen whatever the environment says: a player never opens a
    // window on somebody's desktop.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt calls the routine while it constructs the application object, so it must be registered
    // before RunApplication.
    qAddPreRoutine(StartDriver);
    const int result = platform::RunApplication(application, argc, argv);
    // Emit needs only the clock and stdout, so it works even if the application object is already
    // gone.
    Emit({{"event", "exit"}, {"code", result}});
    return result;
}

} // namespace lan
