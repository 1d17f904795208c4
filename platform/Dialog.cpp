/*
 * Builds a modal dialog of Qt widgets from a template of rows measured in dialog units, and lets
 * the rest of the program work on those widgets through integer control ids. Creation turns each
 * row into a placed widget and records it by id; reads, writes and clicks then look it up there,
 * so they come after creation. Keys and close requests pass through the window, which hands them
 * to the dialog, and the dialog decides whether it ends. Writes to paced fields wait for the
 * pacer's next paint, so reading such a field, opening a message box or ending the dialog forces
 * that paint first. Message boxes go through one free function, where a hook can answer in their
 * place.
 */
#include "Dialog.h"

#include "Announcer.h"
#include "Colours.h"
#include "Controls.h"
#include "FocusRing.h"
#include "LogView.h"
#include "PaintPacer.h"
#include "RepeatingTimer.h"
#include "WindowMemory.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QValidator>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <map>
#include <optional>

namespace platform {

// Horizontal units are quarters of the average character width and vertical ones eighths of the
// character height. With a 7 pixel average, a width of 50 units is (350 + 2) / 4 = 88 pixels,
// where the exact value is 87.5.
PixelRect DialogUnitsToPixels(const DialogBaseUnits& units, int x, int y, int width, int height) {
    // Rounded the way the Windows dialog manager rounds (MulDiv).
    auto scale = [](int value, int base, int divisor) {
        // Adding half the divisor first makes the integer division round to the nearest pixel
        // instead of dropping the fraction.
        return (value * base + divisor / 2) / divisor;
    };
    return {scale(x, units.averageCharWidth, 4), scale(y, units.charHeight, 8),
            scale(width, units.averageCharWidth, 4), scale(height, units.charHeight, 8)};
}

// Measures the application's font, so a font set after the dialog was created does not change its
// size.
DialogBaseUnits DefaultDialogBaseUnits() {
    const QFontMetrics metrics(QApplication::font());
    const int allLetters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The string has 52 letters, so dividing by 26 gives twice the average, and (n + 1) / 2 halves
    // it with rounding. A string 390 pixels wide gives 15, then 16 / 2 = 8 for an average of 7.5.
    return {(allLetters / 26 + 1) / 2, metrics.height()};
}

namespace {

// A static inside the function exists from its first use, whatever order other statics are built
// in. It starts empty, which means that real boxes are shown.
MessageBoxHook& GlobalMessageBoxHook() {
    static MessageBoxHook hook;
    return hook;
}

// Passes the length along, so the view need not end in a null character.
QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) {
    return text.toStdString();
}

// Gives null for a null widget as well as for one of another kind, so callers must test or assert
// the result.
LogView* AsLogView(QWidget* widget) {
    return dynamic_cast<LogView*>(widget);
}

// Limits a field by its size in UTF-8 bytes, which the character count of an edit cannot do. With
// a limit of 4, "abé" takes 4 bytes and is accepted, while "abcé" takes 5 and is refused.
class Utf8LengthValidator : public QValidator {
public:
    Utf8LengthValidator(std::size_t limit, QObject* parent) : QValidator(parent), m_limit(limit) {}
    State validate(QString& input, int&) const override {
        // Invalid makes the line edit refuse the keystroke or paste outright, so the text the user
        // had before it stays.
        return static_cast<std::size_t>(input.toUtf8().size()) <= m_limit ? Acceptable : Invalid;
    }

private:
    std::size_t m_limit;
};

} // namespace

// Passing an empty hook brings the real boxes back.
void SetMessageBoxHook(MessageBoxHook hook) {
    GlobalMessageBoxHook() = std::move(hook);
}

namespace {

BoxClock& GlobalBoxClock() {
    static BoxClock clock;
    return clock;
}

// The guard below only subtracts two readings, so a replacement clock may start from any value. It
// should stay the same one while a box is open, or readings of two clocks would be compared.
std::chrono::milliseconds BoxClockNow() {
    if (GlobalBoxClock()) {
        return GlobalBoxClock()();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

// Swallows every key meant for the box, or any of its buttons, until the
// guard time has passed since it was made.
class EarlyKeyGuard : public QObject {
public:
    // Installed on the application, the filter sees an event before the widget it is meant for,
    // whichever button holds the focus. Qt drops the filter when the guard is destroyed.
    explicit EarlyKeyGuard(QWidget& box) : m_box(box), m_opened(BoxClockNow()) {
        QApplication::instance()->installEventFilter(this);
    }

    // Returning true drops the event; false lets it go on to its widget.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        // A button's mnemonic arrives as a shortcut event and not as a plain key press, so
        // guarding key presses alone would still let Alt with a letter answer the box.
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
            break;
        default:
            return false;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        // An application filter sees the events of other windows too, and those must pass. Events
        // sent to objects that are not widgets pass as well.
        if (widget == nullptr || (widget != &m_box && !m_box.isAncestorOf(widget))) {
            return false;
        }
        // The comparison is strict: a key that comes exactly when the guard time is up goes
        // through.
        return BoxClockNow() - m_opened < BOX_KEY_GUARD;
    }

private:
    QWidget& m_box;
    std::chrono::milliseconds m_opened;
};

} // namespace

void SetMessageBoxClock(BoxClock clock) {
    GlobalBoxClock() = std::move(clock);
}

// Returns IDYES, IDNO, IDOK or the id of the caller's own button. The request is copied because
// its owner is replaced before the hook or the box sees it.
int ShowMessageBox(QWidget* owner, const MessageBoxRequest& shown) {
    MessageBoxRequest request = shown;
    // A box belongs to the window, not to whichever control asked for it.
    request.owner = owner != nullptr ? owner->window() : nullptr;
    // The hook's answer is returned as it is, and no box is made, so neither the key guard nor the
    // button asserts below apply to it.
    if (GlobalMessageBoxHook()) {
        return GlobalMessageBoxHook()(request);
    }
    ShowFocusRings();
    QMessageBox box(request.warningIcon ? QMessageBox::Warning : QMessageBox::NoIcon,
                    FromUtf8(request.caption), FromUtf8(request.text), QMessageBox::NoButton,
                    request.owner);
    // Without this Qt guesses the format, and text that looks like markup would be rendered
    // instead of shown as written.
    box.setTextFormat(Qt::PlainText);
    // With an owner the box blocks that window and its ancestors; without one there is nothing to
    // attach to, so it blocks the whole application.
    box.setWindowModality(request.owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    QAbstractButton* own = nullptr;
    switch (request.buttons) {
    case BoxButtons::Ok:
        assert(request.defaultButton == KIND_DEFAULT_BUTTON || request.defaultButton == IDOK);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case BoxButtons::YesNo:
        assert(request.defaultButton == KIND_DEFAULT_BUTTON || request.defaultButton == IDYES ||
               request.defaultButton == IDNO);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // Leaving is never what a stray Enter means, unless the caller says so.
        box.setDefaultButton(request.defaultButton == IDYES ? QMessageBox::Yes : QMessageBox::No);
        // Escape and closing the box both answer No, even when the caller made Yes the default for
        // Enter.
        box.setEscapeButton(QMessageBox::No);
        break;
    case BoxButtons::OkAndOwn:
        assert(request.defaultButton == KIND_DEFAULT_BUTTON || request.defaultButton == IDOK ||
               request.defaultButton == request.own.id);
        box.setStandardButtons(QMessageBox::Ok);
        // The pointer is kept because a button added by text has no standard code by which the
        // answer could be told apart later.
        own = box.addButton(FromUtf8(request.own.text), QMessageBox::AcceptRole);
        // KIND_DEFAULT_BUTTON and IDOK both end in the else branch, so the own button is the
        // default only when it is asked for by its id.
        if (request.defaultButton == request.own.id) {
            box.setDefaultButton(static_cast<QPushButton*>(own));
        } else {
            box.setDefaultButton(QMessageBox::Ok);
        }
        box.setEscapeButton(QMessageBox::Ok);
        break;
    }
    // Made last before the box opens, so that the guard time counts from about then. Being
    // declared after the box it is also destroyed before it, which keeps its reference to the box
    // valid.
    const EarlyKeyGuard guard(box);
    box.exec();
    // This test has to come before the switch: the own button has no standard code, so the switch
    // would report it as IDOK.
    if (own != nullptr && box.clickedButton() == own) {
        return request.own.id;
    }
    // Ok has no case of its own: it takes the default, as does any answer other than Yes or No.
    switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    default:
        return IDOK;
    }
}

// Gives nothing for other keys, so that the caller goes on to its remaining tests.
std::optional<NavigationKey> NavigationKeyOf(int key) {
    switch (key) {
    case Qt::Key_Left:
        return NavigationKey::Left;
    case Qt::Key_Right:
        return NavigationKey::Right;
    case Qt::Key_Up:
        return NavigationKey::Up;
    case Qt::Key_Down:
        return NavigationKey::Down;
    case Qt::Key_Space:
        return NavigationKey::Space;
    default:
        return std::nullopt;
    }
}

// The window, which turns the keyboard's dialog keys and the close button
// into the dialog's own actions.
class DialogWindow : public QDialog {
public:
    explicit DialogWindow(ModalDialog& owner) : m_owner(owner) {
        // A window dragged across the screen moves many times a second; its
        // place is kept once it has come to rest.
        m_placeKeeper.setSingleShot(true);
        // Milliseconds without a move before the place is kept.
        m_placeKeeper.setInterval(500);
        QObject::connect(&m_placeKeeper, &QTimer::timeout, this,
                         [this] { KeepWindowPlace(*this, false); });
    }

    // Creation installs this filter on each control, so the dialog sees a key press before the
    // control that has the focus. An arrow key in an edit moves the caret only if the dialog
    // declines the key.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && HandleKey(static_cast<QKeyEvent*>(event))) {
            return true;
        }
        return QDialog::eventFilter(watched, event);
    }

protected:
    // Gets the keys sent to the window itself and those that a control ignored and Qt passed up to
    // its parent. The filter has already offered the latter to the dialog, so one press can reach
    // its handlers twice.
    void keyPressEvent(QKeyEvent* event) override {
        if (!HandleKey(event)) {
            QDialog::keyPressEvent(event);
        }
    }
    void showEvent(QShowEvent* event) override {
        QDialog::showEvent(event);
        // Spontaneous show events come from the window system, for example when a minimised window
        // is restored, and must not place the window again.
        if (!event->spontaneous() && !m_placed) {
            m_placed = true;
            PlaceOpeningWindow(*this);
        }
    }
    void moveEvent(QMoveEvent* event) override {
        QDialog::moveEvent(event);
        // Moves before the opening placement are not kept, since they are no place the window has
        // come to rest at.
        if (m_placed && isVisible()) {
            // Starting a running timer begins its wait again: moves at 0, 200 and 400 ms lead to
            // one save, at 900 ms.
            m_placeKeeper.start();
        }
    }
    void hideEvent(QHideEvent* event) override {
        QDialog::hideEvent(event);
        if (!event->spontaneous() && m_placed) {
            // The place is kept right below, so a save still waiting is dropped. Clearing m_placed
            // afterwards makes the next showing place the window anew.
            m_placeKeeper.stop();
            KeepWindowPlace(*this, true);
            m_placed = false;
        }
    }
    void closeEvent(QCloseEvent* event) override {
        // The close button acts as Escape; the dialog decides whether it ends.
        event->ignore();
        // Once the dialog has ended, a late close request must not run the escape action again.
        if (!m_owner.IsEnded()) {
            m_owner.OnEscape();
        }
    }
    // Qt calls this when it wants to dismiss the dialog itself. The base version is left out on
    // purpose, so the window stays open until EndDialog closes it.
    void reject() override {
        if (!m_owner.IsEnded()) {
            m_owner.OnEscape();
        }
    }

private:
    // Returns true when the key is used up. The order matters: keypad digits first, then the
    // modifier test, then navigation, Escape and Enter.
    bool HandleKey(QKeyEvent* event) {
        const int key = event->key();
        // Digits of the main row lack the keypad modifier and are left to the controls. Qt numbers
        // its digit keys consecutively, so Key_7 - Key_0 is 7.
        if ((event->modifiers() & Qt::KeypadModifier) && key >= Qt::Key_0 && key <= Qt::Key_9) {
            if (m_owner.OnKeypadDigit(key - Qt::Key_0)) {
                return true;
            }
        }
        // Combinations with Ctrl, Alt or Meta are left to Qt and the controls. The keypad modifier
        // has to be let through, because the keypad's Enter carries it.
        if (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) {
            return false;
        }
        // A navigation key that the dialog declines falls through to false, so Space still presses
        // a focused button and arrows still move within a list.
        if (const std::optional<NavigationKey> navigation = NavigationKeyOf(key)) {
            if (m_owner.OnNavigationKey(*navigation)) {
                return true;
            }
        }
        if (key == Qt::Key_Escape) {
            m_owner.OnEscape();
            // Counted as used even if the dialog chose to stay open, so that Qt's own Escape
            // handling does not follow.
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            m_owner.OnEnterKey();
            return true;
        }
        return false;
    }

    ModalDialog& m_owner;
    QTimer m_placeKeeper;
    bool m_placed = false;
};

struct ModalDialog::Impl {
    // Held by reference, and the row pointers below point into its controls, so the template must
    // outlive the dialog.
    const DialogTemplate& dialogTemplate;
    // The log views and the paced fields catch up at its pace; it outlives
    // the window that holds them.
    PaintPacer pacer;
    std::unique_ptr<DialogWindow> window;
    // The widgets are children of the window, which deletes them; this map only points at them.
    // Rows without an id are not in it.
    std::map<int, QWidget*> controls;
    std::map<int, const ControlTemplate*> rows;
    // A stopped timer keeps its entry, so it can be started again and its registrations can still
    // be read.
    std::map<unsigned, std::unique_ptr<RepeatingTimer>> timers;
    // Fields whose writes are shown at the pace of the repaints, with the
    // text each shows next.
    std::map<int, std::optional<QString>> pacedTexts;
    std::map<int, ListOrder> listOrders;
    bool ended = false;
    int result = 0;

    int alertsRaised = 0;
    Announcer* announcer = nullptr; // a child of the window, made on first use

    explicit Impl(const DialogTemplate& t) : dialogTemplate(t) {}

    // The default push button that the control with this id leads to: the
    // next push button after it in the template, if that one is a default
    // push button.
    void PressDefaultButtonAfter(int id) {
        // Rows without an id share this value, so a search for it would start at the first of them
        // and not at the control that was meant.
        if (id == NO_CONTROL_ID) {
            return;
        }
        const auto controls = dialogTemplate.controls;
        const auto self = std::find_if(controls.begin(), controls.end(),
                                       [id](const ControlTemplate& row) { return row.id == id; });
        if (self == controls.end()) {
            return;
        }
        // The first push button of either kind ends the search. For the rows edit, push button,
        // default push button, starting at the edit finds the plain button and presses nothing.
        // Flat buttons are passed over.
        const auto next = std::find_if(std::next(self), controls.end(), [](const auto& row) {
            return row.kind == ControlKind::PushButton ||
                   row.kind == ControlKind::DefaultPushButton;
        });
        if (next == controls.end() || next->kind != ControlKind::DefaultPushButton) {
            return;
        }
        // The cast gives null if the dialog's own factory made something other than a push button
        // for this row, and then nothing is pressed.
        if (auto* button = qobject_cast<QPushButton*>(Find(next->id));
            button && button->isEnabled()) {
            button->click();
        }
    }

    // Gives null for an unknown id, which some callers ignore and others assert against.
    QWidget* Find(int id) const {
        const auto it = controls.find(id);
        return it == controls.end() ? nullptr : it->second;
    }

    // Runs at the pacer's paint. Several writes between two paints cost one update, since just the
    // latest text is held, and clearing it keeps the next paint from writing it again.
    void ShowPacedTexts() {
        for (auto& [id, text] : pacedTexts) {
            if (text) {
                // The unchecked cast relies on PaceWritesTo, which asserts that the control is a
                // line edit before it adds the entry.
                auto* edit = static_cast<QLineEdit*>(Find(id));
                edit->setText(*text);
                // Setting text leaves the cursor at its end, which would scroll a long text so
                // that its beginning is hidden.
                edit->setCursorPosition(0);
                text.reset();
            }
        }
    }
};

ModalDialog::ModalDialog(const DialogTemplate& dialogTemplate)
    : m_impl(std::make_unique<Impl>(dialogTemplate)) {
    // The callback holds the Impl and not the dialog. The Impl owns the pacer, so the pointer is
    // good for as long as the pacer can call it.
    m_impl->pacer.Add([impl = m_impl.get()] { impl->ShowPacedTexts(); });
}

ModalDialog::~ModalDialog() {
    // The callbacks hold this and call OnTimer, so the timers are stopped before the parts of the
    // dialog go away.
    for (auto& [id, timer] : m_impl->timers) {
        timer->Stop();
    }
}

// Makes the stock widget for a row. The parent given to each constructor owns the widget, so
// nothing here is freed by hand.
static QWidget* CreateFrameworkControl(const ControlTemplate& row, QWidget* parent,
                                       PaintPacer& pacer) {
    const QString text = QString::fromUtf8(row.text != nullptr ? row.text : "");
    QWidget* widget = nullptr;
    switch (row.kind) {
    // Both kinds become the same widget. Which button is the default is known from the template
    // alone, where PressDefaultButtonAfter looks it up.
    case ControlKind::PushButton:
    case ControlKind::DefaultPushButton:
        widget = new QPushButton(text, parent);
        break;
    case ControlKind::FlatButton:
        widget = new QPushButton(text, parent);
        break;
    case ControlKind::Label:
        widget = new QLabel(text, parent);
        break;
    case ControlKind::GroupBox:
        widget = new CachedGroupBox(text, parent);
        break;
    case ControlKind::Edit: {
        auto* edit = new OpaqueLineEdit(text, parent);
        edit->setReadOnly(row.styles & style::READ_ONLY);
        edit->setFrame(row.styles & style::BORDER);
        widget = edit;
        break;
    }
    case ControlKind::Log: {
        auto* log = new LogView(pacer, parent);
        log->SetText(row.text != nullptr ? row.text : "");
        widget = log;
        break;
    }
    case ControlKind::ListBox: {
        auto* list = new QListWidget(parent);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        widget = list;
        break;
    }
    }
    return widget;
}

// The dialog's own factory is asked first, and null from it means that the stock control is
// wanted. The settings that follow apply to widgets from either source.
static QWidget* CreateControl(const ControlTemplate& row, QWidget* parent, PaintPacer& pacer,
                              ControlFactory ownControls) {
    QWidget* widget = ownControls != nullptr ? ownControls(row, parent) : nullptr;
    if (widget == nullptr) {
        widget = CreateFrameworkControl(row, parent, pacer);
    }
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        // Enter is the dialog's to handle, not Qt's default-button machinery.
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setFlat(row.kind == ControlKind::FlatButton);
    }
    const bool tabStop = (row.styles & style::TAB_STOP) != 0;
    // Labels and group boxes refuse the focus even if their row has the tab stop flag, and
    // NO_TAB_STOP wins over TAB_STOP. A control with neither flag can still be focused by a click,
    // but not by Tab.
    if (row.kind == ControlKind::Label || row.kind == ControlKind::GroupBox ||
        (row.styles & style::NO_TAB_STOP)) {
        widget->setFocusPolicy(Qt::NoFocus);
    } else {
        widget->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
    }
    if (row.styles & style::DISABLED) {
        widget->setEnabled(false);
    }
    return widget;
}

// The templates were drawn for a narrower font than most desktops use, so a
// label whose text would be clipped takes a slightly smaller size instead.
static void FitLabelText(QLabel& label) {
    // Needs the label's final width, so it runs after the geometry is set. The size falls by
    // quarter points to three quarters of the original at the least: from 10 points, ten steps
    // down to 7.5, where a text still too wide stays clipped. A font sized in pixels reports -1
    // points, and as -1 is not above -0.75 it is left alone.
    QFont font = label.font();
    const qreal original = font.pointSizeF();
    while (QFontMetrics(font).horizontalAdvance(label.text()) > label.width() &&
           font.pointSizeF() > original * 0.75) {
        font.setPointSizeF(font.pointSizeF() - 0.25);
    }
    if (font.pointSizeF() != original) {
        label.setFont(font);
    }
}

// Each label or group box of the template that names a control gives it
// its text as the control's accessible name; a label is also its buddy, so
// the control is "labelled by" it.
static void NameLabelledControls(std::span<const ControlTemplate> rows,
                                 const std::vector<QWidget*>& made) {
    // Relies on both lists having the same order and length: the widget at index j was made from
    // row j.
    auto widgetOf = [&](int id) -> QWidget* {
        for (std::size_t j = 0; j < rows.size(); ++j) {
            if (rows[j].id == id) {
                return made[j];
            }
        }
        return nullptr;
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ControlTemplate& row = rows[i];
        QWidget* target = row.labelFor != NO_CONTROL_ID ? widgetOf(row.labelFor) : nullptr;
        if (target == nullptr) {
            continue;
        }
        // The ampersand marks a mnemonic and is not part of the name: "&Port" names the control
        // "Port".
        target->setAccessibleName(
            QString::fromUtf8(row.text != nullptr ? row.text : "").remove(QLatin1Char('&')));
        // The cast is null for a group box, which therefore gives its name and nothing else. A
        // buddy also receives the focus when the label's mnemonic is pressed.
        if (auto* label = qobject_cast<QLabel*>(made[i])) {
            label->setBuddy(target);
        }
    }
}

// Returns false when the dialog was ended during its own initialisation; the result is then
// already set and the window should not be shown.
bool ModalDialog::Create() {
    Impl& d = *m_impl;
    assert(!d.window && "a dialog is built once");
    ShowFocusRings();
    d.window = std::make_unique<DialogWindow>(*this);
    QDialog& window = *d.window;
    window.setWindowTitle(QString::fromUtf8(d.dialogTemplate.caption));
    window.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint);
    const DialogBaseUnits units = DefaultDialogBaseUnits();
    const PixelRect size =
        DialogUnitsToPixels(units, 0, 0, d.dialogTemplate.width, d.dialogTemplate.height);
    window.setFixedSize(size.width, size.height);

    QWidget* firstTabStop = nullptr;
    QWidget* previousTabStop = nullptr;
    std::vector<QWidget*> made;
    for (const ControlTemplate& row : d.dialogTemplate.controls) {
        QWidget* widget = CreateControl(row, &window, d.pacer, d.dialogTemplate.ownControls);
        made.push_back(widget);
        const PixelRect r = DialogUnitsToPixels(units, row.x, row.y, row.width, row.height);
        widget->setGeometry(r.x, r.y, r.width, r.height);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            FitLabelText(*label);
        }
        // Sends the control's key presses through the window's filter first.
        widget->installEventFilter(d.window.get());
        if (row.kind == ControlKind::GroupBox) {
            widget->lower(); // a frame lies behind what it frames and takes no clicks
            widget->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        // Tab stops are chained in pairs, each to the one before it, so Tab follows the order of
        // the template's rows.
        if (row.styles & style::TAB_STOP) {
            if (previousTabStop != nullptr) {
                QWidget::setTabOrder(previousTabStop, widget);
            } else {
                firstTabStop = widget;
            }
            previousTabStop = widget;
        }
        if (row.id != NO_CONTROL_ID) {
            // Accessibility tools and scripted players find a control by its id.
            widget->setObjectName(QStringLiteral("control-%1").arg(row.id));
            // If two rows share an id, the later one replaces the earlier in both maps.
            d.controls[row.id] = widget;
            d.rows[row.id] = &row;
            const int id = row.id;
            if (auto* button = qobject_cast<QPushButton*>(widget)) {
                // With the window as the context, the connection ends when the window does, and no
                // click reaches the dialog after that.
                QObject::connect(button, &QPushButton::clicked, &window,
                                 [this, id] { OnCommand(id); });
            }
            if (auto* list = qobject_cast<QListWidget*>(widget)) {
                // A double click does what Enter does while the list has the focus.
                QObject::connect(list, &QListWidget::itemDoubleClicked, &window,
                                 [this, id] { m_impl->PressDefaultButtonAfter(id); });
            }
        }
    }
    // Waits until each row has its widget, because a label may name a control that comes later in
    // the template.
    NameLabelledControls(d.dialogTemplate.controls, made);
    // As on any dialog, the first tab stop holds the focus at start.
    if (firstTabStop != nullptr) {
        firstTabStop->setFocus(Qt::OtherFocusReason);
    }
    // Runs after the controls, names and focus are in place, so it may use any of them. It may
    // also end the dialog, which the return value reports.
    DoDataExchange();
    // The window opens showing everything its initialisation wrote.
    d.pacer.PaintNow();
    return !d.ended;
}

// Returns the stored result and not the one from exec, so a dialog that ended while being created
// answers the same way without being shown.
int ModalDialog::DoModal() {
    if (!Create()) {
        return m_impl->result;
    }
    m_impl->window->exec();
    return m_impl->result;
}

void ModalDialog::EndDialog(int result) {
    // The window shows every line and count written up to the moment the
    // dialog closed.
    m_impl->pacer.PaintNow();
    // Set before the window closes, so that a close or reject arriving on the way finds the dialog
    // ended and does not run OnEscape.
    m_impl->ended = true;
    m_impl->result = result;
    for (auto& [id, timer] : m_impl->timers) {
        timer->Stop();
    }
    // The dialog can be ended before its window exists; then only the flag and the result are
    // kept.
    if (m_impl->window) {
        m_impl->window->done(result);
    }
}

bool ModalDialog::IsEnded() const {
    return m_impl->ended;
}

int ModalDialog::Result() const {
    return m_impl->result;
}

void ModalDialog::OnEnterKey() {
    QWidget* focus = QApplication::focusWidget();
    // Enter counts only when this window has the keyboard focus; with the focus elsewhere or
    // nowhere, nothing is pressed.
    if (focus == nullptr || focus->window() != m_impl->window.get()) {
        return;
    }
    // A focused button is pressed itself, default or not. If it is disabled nothing happens, and
    // Enter does not move on to the default button.
    if (auto* button = qobject_cast<QPushButton*>(focus)) {
        if (button->isEnabled()) {
            button->click();
        }
        return;
    }
    m_impl->PressDefaultButtonAfter(FocusedControlId());
}

bool ModalDialog::HasControl(int id) const {
    return m_impl->Find(id) != nullptr;
}

// Writes the text, or the title for a group box, by the kind of the widget. Lists have no single
// text and are left as they are.
void ModalDialog::SetDlgItemText(int id, std::string_view text) {
    QWidget* widget = m_impl->Find(id);
    assert(widget != nullptr);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        const auto paced = m_impl->pacedTexts.find(id);
        if (paced != m_impl->pacedTexts.end()) {
            QString next = FromUtf8(text);
            // An assistive tool is told of every change as it happens.
            if (!QAccessible::isActive()) {
                // Compared with the text on screen, not with the one waiting. If "5" is shown and
                // "6" then "5" are written before the paint, the waiting "6" is dropped and
                // nothing needs repainting.
                if (next == edit->text()) {
                    paced->second.reset();
                } else {
                    paced->second = std::move(next);
                    m_impl->pacer.Request();
                }
                return;
            }
            // A text still waiting from before the tool became active is older than this one, and
            // would overwrite it at the next paint.
            paced->second.reset();
        }
        edit->setText(FromUtf8(text));
        edit->setCursorPosition(0);
    } else if (auto* log = AsLogView(widget)) {
        log->SetText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(FromUtf8(text));
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(FromUtf8(text));
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        group->setTitle(FromUtf8(text));
    }
}

std::string ModalDialog::GetDlgItemText(int id) const {
    QWidget* widget = m_impl->Find(id);
    assert(widget != nullptr);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // Whoever reads a field sees what it holds now, and so does the user.
        if (m_impl->pacedTexts.count(id) != 0) {
            // Although the method is const, this updates the screen: waiting texts of the other
            // paced fields are shown too.
            m_impl->pacer.PaintNow();
        }
        return ToUtf8(edit->text());
    }
    if (auto* log = AsLogView(widget)) {
        log->CatchUpNow();
        return log->Text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return ToUtf8(button->text());
    }
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return ToUtf8(label->text());
    }
    if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        return ToUtf8(group->title());
    }
    // Controls without a text of their own, such as lists, give an empty string.
    return {};
}

void ModalDialog::EnableDlgItem(int id, bool enable) {
    QWidget* widget = m_impl->Find(id);
    assert(widget != nullptr);
    widget->setEnabled(enable);
}

bool ModalDialog::IsDlgItemEnabled(int id) const {
    QWidget* widget = m_impl->Find(id);
    assert(widget != nullptr);
    return widget->isEnabled();
}

// Goes through the button's own click, so it ends in OnCommand as a user's click does. An unknown
// id or another kind of control is ignored.
void ModalDialog::ClickDlgItem(int id) {
    if (auto* button = qobject_cast<QAbstractButton*>(m_impl->Find(id))) {
        button->click(); // does nothing while the button is disabled
    }
}

void ModalDialog::SetFocusTo(int id) {
    if (QWidget* widget = m_impl->Find(id)) {
        widget->setFocus(Qt::OtherFocusReason);
    }
}

int ModalDialog::FocusedControlId() const {
    // Asks the window and not the application, so the answer holds while another window is active.
    // A focused control that has no id gives NO_CONTROL_ID.
    const QWidget* focus = m_impl->window ? m_impl->window->focusWidget() : nullptr;
    for (const auto& [id, widget] : m_impl->controls) {
        if (widget == focus) {
            return id;
        }
    }
    return NO_CONTROL_ID;
}

void ModalDialog::AppendLine(int id, std::string_view line) {
    LogView* log = AsLogView(m_impl->Find(id));
    assert(log != nullptr);
    log->AppendLine(line);
}

bool ModalDialog::IsMultiLineEditEmpty(int id) const {
    LogView* log = AsLogView(m_impl->Find(id));
    assert(log != nullptr);
    return log->IsEmpty();
}

void ModalDialog::PaceWritesTo(int id) {
    assert(qobject_cast<QLineEdit*>(m_impl->Find(id)) != nullptr);
    // The entry itself marks the field as paced, and its empty value means that no write is
    // waiting. A second call for the same field keeps a text that is waiting.
    m_impl->pacedTexts.try_emplace(id);
}

void ModalDialog::SetTextLimitBytes(int id, std::size_t bytes) {
    auto* edit = qobject_cast<QLineEdit*>(m_impl->Find(id));
    assert(edit != nullptr);
    // Counts UTF-16 units, each of which needs at least one byte in UTF-8, so it never cuts a text
    // that fits. It is only the coarse limit: with 10 bytes it admits ten "é", while the validator
    // stops at five.
    edit->setMaxLength(static_cast<int>(bytes));
    edit->setValidator(new Utf8LengthValidator(bytes, edit));
}

void ModalDialog::UseLargeBoldFont(int id) {
    QWidget* widget = m_impl->Find(id);
    assert(widget != nullptr);
    QFont font = widget->font();
    font.setBold(true);
    // Three quarters of the control's height, but at least 8 pixels: a height of 40 gives 30, and
    // a height of 10 gives 7, raised to 8. The geometry must be set before this is called.
    font.setPixelSize(std::max(8, widget->height() * 3 / 4));
    widget->setFont(font);
}

void ModalDialog::NameControl(int id, std::string_view name) {
    QWidget* widget = m_impl->Find(id);
    assert(widget != nullptr);
    // Replaces a name that the control got from its label during creation.
    widget->setAccessibleName(FromUtf8(name));
}

void ModalDialog::Announce(std::string_view text) {
    Impl& d = *m_impl;
    if (d.announcer == nullptr) {
        d.announcer = new Announcer(d.window.get());
    }
    d.announcer->Say(FromUtf8(text));
}

// Returns true, and counts, only when the user was really alerted; an active window or a missing
// one gives false.
bool ModalDialog::AlertIfInactive() {
    QWidget* window = m_impl->window.get();
    if (window == nullptr || window->isActiveWindow()) {
        return false;
    }
    QApplication::alert(window);
    ++m_impl->alertsRaised;
    return true;
}

int ModalDialog::AlertsRaised() const {
    return m_impl->alertsRaised;
}

static QListWidget* AsList(QWidget* widget) {
    auto* list = qobject_cast<QListWidget*>(widget);
    assert(list != nullptr);
    return list;
}

int ModalDialog::ListGetCount(int id) const {
    return AsList(m_impl->Find(id))->count();
}

void ModalDialog::ListDeleteString(int id, int index) {
    QListWidget* list = AsList(m_impl->Find(id));
    if (index >= 0 && index < list->count()) {
        // Taking an item out of the list hands its ownership to the caller, so it has to be
        // deleted here.
        delete list->takeItem(index);
    }
}

void ModalDialog::SetListOrder(int id, ListOrder before) {
    // Called only for its assert that the control is a list.
    AsList(m_impl->Find(id));
    // Applies to strings added from now on; rows already in the list keep their places.
    m_impl->listOrders[id] = std::move(before);
}

// Puts the text before the first row that it should precede, or at the end if there is none or no
// order is set, and returns its index. With an alphabetical order, "b" added to "a", "c" lands at
// 1. This relies on the rows already being in that order.
int ModalDialog::ListAddString(int id, std::string_view text) {
    QListWidget* list = AsList(m_impl->Find(id));
    int position = list->count();
    if (const auto order = m_impl->listOrders.find(id); order != m_impl->listOrders.end()) {
        for (int i = 0; i < list->count(); ++i) {
            if (order->second(text, ToUtf8(list->item(i)->text()))) {
                position = i;
                break;
            }
        }
    }
    list->insertItem(position, FromUtf8(text));
    return position;
}

// An index out of range, such as -1, clears the selection.
void ModalDialog::ListSetCurSel(int id, int index) {
    QListWidget* list = AsList(m_impl->Find(id));
    if (index < 0 || index >= list->count()) {
        list->setCurrentRow(-1);
        list->clearSelection();
        return;
    }
    list->setCurrentRow(index);
}

int ModalDialog::ListGetCurSel(int id) const {
    QListWidget* list = AsList(m_impl->Find(id));
    // Reads the selection and not the current row, since a list can have a current row that is not
    // selected.
    const auto selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->row(selected.front());
}

std::string ModalDialog::ListGetText(int id, int index) const {
    QListWidget* list = AsList(m_impl->Find(id));
    if (index < 0 || index >= list->count()) {
        return {};
    }
    return ToUtf8(list->item(index)->text());
}

unsigned ModalDialog::SetTimer(unsigned timerId, unsigned periodMs) {
    // Looking up a new id inserts an empty pointer, which is filled below. A known id keeps its
    // timer object and is started with the new period.
    std::unique_ptr<RepeatingTimer>& timer = m_impl->timers[timerId];
    if (!timer) {
        timer = std::make_unique<RepeatingTimer>([this, timerId] { OnTimer(timerId); });
    }
    timer->Start(std::chrono::milliseconds(periodMs));
    return timerId;
}

bool ModalDialog::KillTimer(unsigned timerId) {
    const auto it = m_impl->timers.find(timerId);
    // False for an id that was never set; otherwise the timer's own answer to being stopped. The
    // entry stays in the map.
    return it != m_impl->timers.end() && it->second->Stop();
}

bool ModalDialog::IsTimerRunning(unsigned timerId) const {
    const auto it = m_impl->timers.find(timerId);
    return it != m_impl->timers.end() && it->second->IsRunning();
}

int ModalDialog::TimerRegistrations(unsigned timerId) const {
    const auto it = m_impl->timers.find(timerId);
    return it != m_impl->timers.end() ? it->second->Registrations() : 0;
}

int ModalDialog::MessageBox(std::string_view text, std::string_view caption, bool warningIcon) {
    // The user reads a box against a window that shows what led to it.
    m_impl->pacer.PaintNow();
    // The fields not listed keep the defaults of the request.
    return ShowMessageBox(m_impl->window.get(),
                          {std::string(text), std::string(caption), warningIcon});
}

int ModalDialog::MessageBox(std::string_view text, std::string_view caption, BoxButtons buttons,
                            int defaultButton) {
    m_impl->pacer.PaintNow();
    return ShowMessageBox(m_impl->window.get(), {std::string(text), std::string(caption), false,
                                                 buttons, OwnButton{}, defaultButton});
}

int ModalDialog::MessageBox(std::string_view text, std::string_view caption, const OwnButton& own,
                            int defaultButton) {
    m_impl->pacer.PaintNow();
    // When the user picks the own button, the id in own is what comes back.
    return ShowMessageBox(m_impl->window.get(), {std::string(text), std::string(caption), false,
                                                 BoxButtons::OkAndOwn, own, defaultButton});
}

const DialogTemplate& ModalDialog::Template() const {
    return m_impl->dialogTemplate;
}

PixelRect ModalDialog::ControlRect(int id) const {
    const QWidget* widget = m_impl->Find(id);
    assert(widget != nullptr);
    // The controls are direct children of the window, so the position is in pixels from the top
    // left of its client area.
    const QRect r = widget->geometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

// Null until the dialog has been created. The window stays owned by the dialog, so callers must
// not delete it.
QWidget* ModalDialog::Window() const {
    return m_impl->window.get();
}

QWidget* ModalDialog::ControlWidget(int id) const {
    return m_impl->Find(id);
}

} // namespace platform
