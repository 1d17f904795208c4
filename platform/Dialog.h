#pragma once

// Our stand-in for a dialog framework: a modal dialog built from a template
// table, controls reached by id, button clicks dispatched by id, window timers
// by id and modal message boxes. It is shaped after what the two programs ask
// of their dialog, and draws with Qt Widgets underneath; nothing of Qt shows
// through this header except the window pointer handed to tools.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

class QWidget;

namespace platform {

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
// The id of a control the program never addresses (labels, group boxes).
constexpr int NO_CONTROL_ID = -1;

enum class ControlKind {
    PushButton,
    DefaultPushButton,
    FlatButton, // flat, no frame: for a button the program draws itself
    Label,
    GroupBox,
    Edit, // one line
    // A read-only log of many lines that only the program writes, line by
    // line, with both scroll bars (LogView).
    Log,
    ListBox,
};

// Style flags of a template row.
namespace style {
constexpr unsigned TAB_STOP = 1u << 0;
constexpr unsigned READ_ONLY = 1u << 1;
constexpr unsigned MULTI_LINE = 1u << 2;
constexpr unsigned AUTO_HSCROLL = 1u << 3;
constexpr unsigned VSCROLL = 1u << 4;
constexpr unsigned NO_WORD_WRAP = 1u << 5;
constexpr unsigned BORDER = 1u << 6;
constexpr unsigned SORTED = 1u << 7;
constexpr unsigned NOTIFY = 1u << 8;
constexpr unsigned NO_INTEGRAL_HEIGHT = 1u << 9;
constexpr unsigned TRANSPARENT = 1u << 10;
constexpr unsigned DISABLED = 1u << 11;
// The control never takes the keyboard focus, neither by Tab nor by a click.
constexpr unsigned NO_TAB_STOP = 1u << 12;
} // namespace style

// One row of a dialog template: position and size in dialog units.
struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* text;
    int x, y, width, height;
    unsigned styles;
    // On a label or a group box: the control it names, for those who
    // cannot see which field the text stands beside.
    int labelFor = NO_CONTROL_ID;
};

// Makes a control of the program's own for a row of its template, or
// returns nullptr to leave the row to the framework. What it makes is wired
// as the row's kind: a push button it draws itself is clicked, focused and
// pressed as any other.
using ControlFactory = QWidget* (*)(const ControlTemplate& row, QWidget* parent);

struct DialogTemplate {
    int resourceId;
    const char* caption;
    int width, height;                         // dialog units
    std::span<const ControlTemplate> controls; // in tab order
    ControlFactory ownControls = nullptr;
};

// One entry of a program's string table, kept as data as a resource file
// keeps it.
struct StringResource {
    int id;
    const char* text;
};

// The text of string resource id; empty for a number the table does not hold.
inline const char* LoadString(std::span<const StringResource> table, int id) {
    for (const StringResource& entry : table) {
        if (entry.id == id) {
            return entry.text;
        }
    }
    return "";
}

struct PixelRect {
    int x, y, width, height;
    bool operator==(const PixelRect&) const = default;
};

// The dialog font's base units: average character width and character height
// in pixels. One horizontal dialog unit is a quarter of the first, one
// vertical unit an eighth of the second.
struct DialogBaseUnits {
    int averageCharWidth;
    int charHeight;
};

PixelRect DialogUnitsToPixels(const DialogBaseUnits& units, int x, int y, int width, int height);
// The base units of the desktop's default UI font.
DialogBaseUnits DefaultDialogBaseUnits();

// The buttons of a message box, and what each returns: OK (IDOK); Yes and
// No (IDYES, IDNO; No is the default and Escape's answer); OK and a button
// of the program's own (IDOK, and the own button's id; OK is the default
// unless the caller chooses the own button, and Escape's answer).
enum class BoxButtons { Ok, YesNo, OkAndOwn };

// A button a program adds to a box beside OK: its text, and the id the box
// returns when it is pressed.
struct OwnButton {
    std::string text;
    int id = 0;
    bool operator==(const OwnButton&) const = default;
};

// The default button of a box that leaves the choice to its kind.
constexpr int KIND_DEFAULT_BUTTON = 0;

struct MessageBoxRequest {
    std::string text;
    std::string caption;
    bool warningIcon = false;
    BoxButtons buttons = BoxButtons::Ok;
    OwnButton own{}; // with OkAndOwn
    // What Enter and Space press: the id of one of the box's buttons (the
    // own button's among them), or KIND_DEFAULT_BUTTON.
    int defaultButton = KIND_DEFAULT_BUTTON;
    // The window the box speaks for, set by ShowMessageBox: the box is its
    // child, so the desktop places it over that window and decorates it.
    QWidget* owner = nullptr;
};
// Every message box goes through this hook when one is set: tests record the
// boxes instead of blocking on them. Returns the button pressed.
using MessageBoxHook = std::function<int(const MessageBoxRequest&)>;
void SetMessageBoxHook(MessageBoxHook hook);

// Keys typed this soon after a box opens are ignored: they were meant for
// the window behind it, whose last move or click opened the box.
constexpr std::chrono::milliseconds BOX_KEY_GUARD{500};
// The clock the boxes measure that time by; a steady clock unless a test
// sets its own. An empty function restores the steady clock.
using BoxClock = std::function<std::chrono::milliseconds()>;
void SetMessageBoxClock(BoxClock clock);

// A modal box, a child of owner's window when an owner is given. It runs a
// nested event loop, so timers keep ticking behind it.
int ShowMessageBox(QWidget* owner, const MessageBoxRequest& request);

// Keys a dialog may take for itself before the focused control sees them.
enum class NavigationKey { Left, Right, Up, Down, Space };

class ModalDialog {
public:
    explicit ModalDialog(const DialogTemplate& dialogTemplate);
    virtual ~ModalDialog();
    ModalDialog(const ModalDialog&) = delete;
    ModalDialog& operator=(const ModalDialog&) = delete;

    // Builds the window, runs DoDataExchange, and unless the dialog already
    // ended there, shows it and runs it until EndDialog. Returns the result.
    int DoModal();
    // Builds the window and runs DoDataExchange without showing it. False when
    // the dialog ended during initialisation.
    bool Create();
    void EndDialog(int result);
    bool IsEnded() const;
    int Result() const;

    // Framework hooks.
    virtual void DoDataExchange() {}
    virtual void OnTimer(unsigned timerId) { (void)timerId; }
    virtual void OnCommand(int controlId) { (void)controlId; }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // Escape and the window's close button.
    virtual void OnEscape() { OnCancel(); }
    // Enter presses the push button that has the focus. On any other control
    // it presses the default push button that follows that control in the
    // template, unless another push button comes first; otherwise it does
    // nothing. A double click in a list box does the same.
    virtual void OnEnterKey();
    // An arrow key or Space, whatever control has the focus; true when the
    // dialog used it, false to let the control have it.
    virtual bool OnNavigationKey(NavigationKey key) {
        (void)key;
        return false;
    }
    // A digit of the numeric keypad; true when it was used.
    virtual bool OnKeypadDigit(int digit) {
        (void)digit;
        return false;
    }

    // Controls by id.
    bool HasControl(int id) const;
    void SetDlgItemText(int id, std::string_view text);
    std::string GetDlgItemText(int id) const;
    void EnableDlgItem(int id, bool enable);
    bool IsDlgItemEnabled(int id) const;
    // A click as the user makes it: nothing happens on a disabled button.
    void ClickDlgItem(int id);
    void SetFocusTo(int id);
    int FocusedControlId() const;
    // Appends one line to a log in constant time. The view catches up a few times a second, and at
    // once when the log is read or a message box opens. It follows while it is scrolled to the end;
    // otherwise it stays where it is.
    void AppendLine(int id, std::string_view line);
    bool IsMultiLineEditEmpty(int id) const;
    // A read-only field written far more often than anyone can read it: the
    // window shows its latest text at the pace of the log's repaints, and
    // whatever reads it gets the latest text.
    void PaceWritesTo(int id);
    // The edit takes at most this many bytes of UTF-8.
    void SetTextLimitBytes(int id, std::size_t bytes);
    // A bold font that fills the control, for marks meant to be read from afar.
    void UseLargeBoldFont(int id);
    // The name assistive tools read for the control, where no label of the
    // template names it, or names several controls at once.
    void NameControl(int id, std::string_view name);
    // Says the text to whoever listens through the desktop's accessibility
    // tools (a screen reader speaks it), without moving the focus: whose
    // move it is, how a game ended.
    void Announce(std::string_view text);
    // Asks the desktop to draw the user's eye to the window, unless it is the
    // active window already; true when it asked.
    bool AlertIfInactive();
    // How many times AlertIfInactive asked.
    int AlertsRaised() const;

    // List boxes.
    int ListGetCount(int id) const;
    void ListDeleteString(int id, int index);
    // How the list keeps its entries: before(a, b) is true when a goes ahead
    // of b. An entry goes after those already there that it does not go
    // ahead of.
    using ListOrder = std::function<bool(std::string_view a, std::string_view b)>;
    void SetListOrder(int id, ListOrder before);
    // Kept in the list's order; without one, in the order they came.
    int ListAddString(int id, std::string_view text);
    void ListSetCurSel(int id, int index);
    int ListGetCurSel(int id) const; // -1 when nothing is selected
    std::string ListGetText(int id, int index) const;

    // Window timers; ticks reach OnTimer on the dialog's thread. Starting a
    // running timer starts it afresh. A timer that OnTimer kills and sets
    // again with the same period keeps ticking on its period from the tick
    // it handled (RepeatingTimer).
    unsigned SetTimer(unsigned timerId, unsigned periodMs);
    bool KillTimer(unsigned timerId);
    bool IsTimerRunning(unsigned timerId) const;
    // How many times the timer was handed to the event loop.
    int TimerRegistrations(unsigned timerId) const;

    int MessageBox(std::string_view text, std::string_view caption, bool warningIcon = false);
    int MessageBox(std::string_view text, std::string_view caption, BoxButtons buttons,
                   int defaultButton = KIND_DEFAULT_BUTTON);
    // OK and the program's own button; defaultButton may name either.
    int MessageBox(std::string_view text, std::string_view caption, const OwnButton& own,
                   int defaultButton = KIND_DEFAULT_BUTTON);

    const DialogTemplate& Template() const;
    PixelRect ControlRect(int id) const;
    QWidget* Window() const;
    QWidget* ControlWidget(int id) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A control of a dialog, reached by id, as the dialog's members hold them.
class Control {
public:
    Control() = default;
    Control(ModalDialog& dialog, int id) : m_dialog(&dialog), m_id(id) {}
    void Attach(ModalDialog& dialog, int id) {
        m_dialog = &dialog;
        m_id = id;
    }
    int Id() const { return m_id; }
    bool IsAttached() const { return m_dialog != nullptr; }
    void SetWindowText(std::string_view text) { m_dialog->SetDlgItemText(m_id, text); }
    std::string GetWindowText() const { return m_dialog->GetDlgItemText(m_id); }
    void EnableWindow(bool enable) { m_dialog->EnableDlgItem(m_id, enable); }
    bool IsWindowEnabled() const { return m_dialog->IsDlgItemEnabled(m_id); }
    // See ModalDialog::PaceWritesTo.
    void PaceWrites() { m_dialog->PaceWritesTo(m_id); }

protected:
    ModalDialog* m_dialog = nullptr;
    int m_id = 0;
};

class ListBoxControl : public Control {
public:
    using Control::Control;
    int GetCount() const { return m_dialog->ListGetCount(m_id); }
    void DeleteString(int index) { m_dialog->ListDeleteString(m_id, index); }
    int AddString(std::string_view text) { return m_dialog->ListAddString(m_id, text); }
    void SetCurSel(int index) { m_dialog->ListSetCurSel(m_id, index); }
    int GetCurSel() const { return m_dialog->ListGetCurSel(m_id); }
    void SetOrder(ModalDialog::ListOrder before) {
        m_dialog->SetListOrder(m_id, std::move(before));
    }
    std::string GetText(int index) const { return m_dialog->ListGetText(m_id, index); }
};

// A click table, kept as data the way a message map is.
template <typename Dialog> struct ClickHandler {
    int controlId;
    void (Dialog::*handler)();
};

template <typename Dialog>
bool DispatchClick(std::span<const ClickHandler<Dialog>> table, Dialog& dialog, int controlId) {
    for (const auto& entry : table) {
        if (entry.controlId == controlId) {
            (dialog.*entry.handler)();
            return true;
        }
    }
    return false;
}

} // namespace platform
