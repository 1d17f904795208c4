/*
 * Builds dialogs from constant control templates, drives them with key events, clicks and timers,
 * and checks what the dialog and its Qt widgets then report. Most tests share a fixture whose
 * SetUp creates a RecordingDialog, so the controls exist before the test body runs; showing the
 * window is left to the tests that need it. Message boxes are tested in two ways: a hook answers
 * in place of a box, or a zero-delay timer acts on a real box from inside its modal event loop.
 * The hook and the box clock are global state, so whoever sets one clears it again before the next
 * test.
 */
#include "Dialog.h"
#include "LogView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Ids have to differ only within one template: EDIT is used again by kOwnControls further down.
constexpr int BUTTON = 100;
constexpr int EDIT = 101;
constexpr int LOG = 102;
constexpr int LIST = 103;
constexpr int OTHER_BUTTON = 104;

// Positions and sizes are in dialog units, not pixels. The order of the rows is the order Tab
// follows, and the label sits between the button and the edit so that a test can see it skipped.
constexpr ControlTemplate kControls[] = {
    {BUTTON, ControlKind::PushButton, "Press", 10, 20, 40, 14, style::TAB_STOP},
    {NO_CONTROL_ID, ControlKind::Label, "Label", 4, 4, 30, 8, 0},
    {EDIT, ControlKind::Edit, "", 60, 20, 40, 12, style::TAB_STOP | style::BORDER},
    {LOG, ControlKind::Log, "", 4, 40, 100, 40, style::TAB_STOP | style::BORDER},
    {LIST, ControlKind::ListBox, "", 4, 90, 60, 40, style::TAB_STOP | style::SORTED},
    {OTHER_BUTTON, ControlKind::DefaultPushButton, "Other", 70, 90, 40, 14, style::TAB_STOP},
};
constexpr DialogTemplate kTemplate{1, "Test dialog", 120, 140, kControls};

// Keeps notifications in the order they arrive, so a test can compare the whole sequence and
// notice an extra or repeated one.
class RecordingDialog : public ModalDialog {
public:
    RecordingDialog() : ModalDialog(kTemplate) {}
    std::vector<unsigned> ticks;
    std::vector<int> clicks;
    int cancels = 0;
    void OnTimer(unsigned id) override { ticks.push_back(id); }
    void OnCommand(int id) override { clicks.push_back(id); }
    void OnCancel() override {
        ++cancels;
        // The base class ends the dialog. Without this call a cancel would be counted but
        // IsEnded() would stay false.
        ModalDialog::OnCancel();
    }
};

class DialogTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a dialog
    // that was not created.
    void SetUp() override { ASSERT_TRUE(dialog.Create()); }
    RecordingDialog dialog;
};

// Delivers the key at once and straight to the target, whether or not it has the focus. Qt passes
// a key press that a widget ignores on to its parent, up to the window, so a key sent to a control
// can also be handled by the dialog. No release is sent.
void SendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
}

} // namespace

TEST(DialogUnits, MapThroughTheFontsAverageWidthAndHeight) {
    // Four horizontal units make one average character width and eight vertical units one
    // character height: x = 4 * 6 / 4 = 6, y = 8 * 13 / 8 = 13, width = 40 * 6 / 4 = 60, height =
    // 16 * 13 / 8 = 26.
    const DialogBaseUnits units{6, 13};
    EXPECT_EQ(DialogUnitsToPixels(units, 4, 8, 40, 16), (PixelRect{6, 13, 60, 26}));
    // Rounded to nearest, as MulDiv does.
    EXPECT_EQ(DialogUnitsToPixels(units, 1, 1, 3, 3), (PixelRect{2, 2, 5, 5}));
}

TEST_F(DialogTest, PlacesEveryControlInPixelsFromDialogUnits) {
    const DialogBaseUnits units = DefaultDialogBaseUnits();
    EXPECT_EQ(dialog.ControlRect(EDIT), DialogUnitsToPixels(units, 60, 20, 40, 12));
    EXPECT_EQ(dialog.ControlRect(LIST), DialogUnitsToPixels(units, 4, 90, 60, 40));
    // The template's 120 by 140 is the area inside the frame, which is what QWidget::width() and
    // height() measure.
    const PixelRect window = DialogUnitsToPixels(units, 0, 0, 120, 140);
    EXPECT_EQ(dialog.Window()->width(), window.width);
    EXPECT_EQ(dialog.Window()->height(), window.height);
    EXPECT_EQ(dialog.Window()->windowTitle().toStdString(), "Test dialog");
}

TEST_F(DialogTest, TheFirstTabStopHasTheFocusAndTabFollowsTheTemplate) {
    dialog.Window()->show();
    // Focus arrives with the window's activation, which is an event, so the queue has to run
    // before the first check.
    QApplication::processEvents();
    EXPECT_EQ(dialog.FocusedControlId(), BUTTON);
    // Each Tab goes to the control that has just been found to hold the focus, as a typed key
    // would.
    SendKey(dialog.ControlWidget(BUTTON), Qt::Key_Tab);
    EXPECT_EQ(dialog.FocusedControlId(), EDIT) << "the label between them takes no focus";
    SendKey(dialog.ControlWidget(EDIT), Qt::Key_Tab);
    EXPECT_EQ(dialog.FocusedControlId(), LOG);
}

TEST_F(DialogTest, ClicksReachTheHandlerByIdOnlyWhileEnabled) {
    dialog.ClickDlgItem(BUTTON);
    dialog.EnableDlgItem(BUTTON, false);
    EXPECT_FALSE(dialog.IsDlgItemEnabled(BUTTON));
    // This click must leave no trace. The click on the other button after it shows that disabling
    // one control does not silence the rest.
    dialog.ClickDlgItem(BUTTON);
    dialog.ClickDlgItem(OTHER_BUTTON);
    EXPECT_EQ(dialog.clicks, (std::vector<int>{BUTTON, OTHER_BUTTON}));
}

TEST_F(DialogTest, TextsAreSetAndReadBack) {
    dialog.SetDlgItemText(EDIT, "8000");
    EXPECT_EQ(dialog.GetDlgItemText(EDIT), "8000");
    dialog.SetDlgItemText(BUTTON, "X");
    EXPECT_EQ(dialog.GetDlgItemText(BUTTON), "X");
}

TEST_F(DialogTest, ALogEditGrowsByLinesSeparatedByCrLf) {
    EXPECT_TRUE(dialog.IsMultiLineEditEmpty(LOG));
    dialog.AppendLine(LOG, "first");
    dialog.AppendLine(LOG, "second");
    // The separator stands between lines and not after the last one, so a log with one line holds
    // no CR LF.
    EXPECT_EQ(dialog.GetDlgItemText(LOG), "first\r\nsecond");
    dialog.SetDlgItemText(LOG, "");
    EXPECT_TRUE(dialog.IsMultiLineEditEmpty(LOG));
    // A cleared log counts as having no line, so the next one starts without a leading separator.
    dialog.AppendLine(LOG, "again");
    EXPECT_EQ(dialog.GetDlgItemText(LOG), "again");
}

TEST_F(DialogTest, ALogViewCatchesUpWhenReadWhenABoxOpensAndWhenTheDialogCloses) {
    auto* log = dynamic_cast<LogView*>(dialog.ControlWidget(LOG));
    ASSERT_NE(log, nullptr);
    // Showing the window first gives the view its final size, so later changes of the scroll range
    // come from added lines alone.
    dialog.Window()->show();
    QApplication::processEvents();
    // The scroll bar's maximum stands in for the number of lines the view has laid out; it grows
    // only when appended lines really reach the widget.
    auto shown = [&] { return log->verticalScrollBar()->maximum(); };
    const int before = shown();
    for (int i = 0; i < 50; ++i) {
        dialog.AppendLine(LOG, "line " + std::to_string(i));
    }
    // No events are processed between the appends and this check, so no repaint can have brought
    // the lines in.
    EXPECT_EQ(shown(), before) << "the view waits for its next repaint";
    // This read is also the step that flushes the waiting lines, so it has to come before
    // afterRead is taken.
    EXPECT_EQ(dialog.GetDlgItemText(LOG).substr(0, 6), "line 0");
    const int afterRead = shown();
    EXPECT_GT(afterRead, before) << "reading the log brings the view up to date";

    // The hook answers without opening a box or running an event loop, so the view can only catch
    // up because MessageBox itself brings it up to date.
    SetMessageBoxHook([](const MessageBoxRequest&) { return IDOK; });
    for (int i = 0; i < 20; ++i) {
        dialog.AppendLine(LOG, "more");
    }
    dialog.MessageBox("text", "caption");
    SetMessageBoxHook(nullptr);
    const int afterBox = shown();
    // The 50 earlier lines already overflow the view, so each further line raises the maximum by
    // exactly one.
    EXPECT_EQ(afterBox, afterRead + 20) << "a box opens over a log that shows what led to it";

    dialog.AppendLine(LOG, "last");
    dialog.EndDialog(IDCANCEL);
    EXPECT_EQ(shown(), afterBox + 1);
}

TEST_F(DialogTest, APacedFieldShowsItsLatestTextToAnyReaderAndWhenTheDialogCloses) {
    // From here on, text set on EDIT is held back and only the latest value is kept.
    dialog.PaceWritesTo(EDIT);
    auto* edit = static_cast<QLineEdit*>(dialog.ControlWidget(EDIT));
    for (int i = 1; i <= 5; ++i) {
        dialog.SetDlgItemText(EDIT, std::to_string(i));
    }
    // The widget is read directly here, because GetDlgItemText would write the waiting text to it
    // and hide the delay.
    EXPECT_EQ(edit->text(), "") << "the window is written at the pace of its repaints";
    EXPECT_EQ(dialog.GetDlgItemText(EDIT), "5");
    EXPECT_EQ(edit->text(), "5") << "reading brings the window up to date";
    dialog.SetDlgItemText(EDIT, "6");
    // Nothing reads the field between setting "6" and closing, so only EndDialog can have written
    // it.
    dialog.EndDialog(IDCANCEL);
    EXPECT_EQ(edit->text(), "6") << "a closing dialog shows its last texts";
}

TEST_F(DialogTest, AListBoxKeepsItsEntriesInTheOrderItIsGivenWithDuplicates) {
    ListBoxControl list(dialog, LIST);
    const auto entries = [&] {
        std::vector<std::string> all;
        for (int i = 0; i < list.GetCount(); ++i) {
            all.push_back(list.GetText(i));
        }
        return all;
    };
    // The row has the SORTED style, yet without an order set on the list entries stay as they were
    // added.
    for (const char* entry : {"b", "a", "c"}) {
        list.AddString(entry);
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"b", "a", "c"})) << "no order: as they came";

    // Emptied before an order is set, so the next part tests insertion alone and not the
    // rearranging of existing entries. Removing index 0 repeatedly is enough, since the rest move
    // up.
    while (list.GetCount() > 0) {
        list.DeleteString(0);
    }
    // By length, then as they came: an equal entry goes after those there.
    list.SetOrder([](std::string_view a, std::string_view b) { return a.size() < b.size(); });
    // -1 means that nothing is selected, both when read and when passed to SetCurSel.
    EXPECT_EQ(list.GetCurSel(), -1);
    // Traced: "bb" goes before "ccc", "a" before both, "dd" after "bb" because neither is shorter
    // than the other, and "e" after "a" for the same reason.
    for (const char* entry : {"ccc", "bb", "a", "dd", "e"}) {
        list.AddString(entry);
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"a", "e", "bb", "dd", "ccc"}));
    list.SetCurSel(2);
    EXPECT_EQ(list.GetCurSel(), 2);
    list.DeleteString(0);
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list.GetText(0), "e");
    list.SetCurSel(-1);
    EXPECT_EQ(list.GetCurSel(), -1);
}

TEST_F(DialogTest, TimersTickByTheirIdAndStopByIt) {
    dialog.SetTimer(1, 5);
    dialog.SetTimer(2, 5);
    // Stopped before any event has been processed, so timer 2 has had no chance to tick and no
    // tick with its id may turn up below.
    EXPECT_TRUE(dialog.KillTimer(2));
    EXPECT_FALSE(dialog.KillTimer(2)) << "stopping a stopped timer reports it";
    QElapsedTimer clock;
    clock.start();
    // Ends at the first tick; the five seconds only keep a timer that does not tick from hanging
    // the test.
    while (dialog.ticks.empty() && clock.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    ASSERT_FALSE(dialog.ticks.empty());
    for (unsigned id : dialog.ticks) {
        EXPECT_EQ(id, 1u);
    }
    EXPECT_TRUE(dialog.IsTimerRunning(1));
    EXPECT_FALSE(dialog.IsTimerRunning(2));
}

TEST(DialogTimers, APollThatKillsAndSetsItsTimerKeepsItTickingWithoutHandingItOverAgain) {
    // Stops its timer at the start of each tick and starts it again at the end, so a slow handler
    // cannot be entered again by its own timer.
    class PollingDialog : public RecordingDialog {
    public:
        void OnTimer(unsigned id) override {
            KillTimer(id);
            RecordingDialog::OnTimer(id);
            SetTimer(id, 5);
        }
    } dialog;
    ASSERT_TRUE(dialog.Create());
    dialog.SetTimer(1, 5);
    QElapsedTimer clock;
    clock.start();
    // Five ticks need at least four restarts from inside the handler, so a restart that got lost
    // would run into the time limit.
    while (dialog.ticks.size() < 5 && clock.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    ASSERT_GE(dialog.ticks.size(), 5u);
    EXPECT_TRUE(dialog.IsTimerRunning(1));
    // The count stays at the one made by the first SetTimer: killing and setting the same timer
    // within its handler adds none.
    EXPECT_EQ(dialog.TimerRegistrations(1), 1);
}

TEST_F(DialogTest, EscapeAndTheCloseButtonCancelWhileEnterDoesNot) {
    dialog.Window()->show();
    dialog.SetFocusTo(EDIT);
    SendKey(dialog.ControlWidget(EDIT), Qt::Key_Return);
    EXPECT_FALSE(dialog.IsEnded()) << "Enter in an edit does nothing";
    // The template has a default push button, and Enter in the edit must not press that either.
    EXPECT_TRUE(dialog.clicks.empty());
    SendKey(dialog.ControlWidget(EDIT), Qt::Key_Escape);
    EXPECT_TRUE(dialog.IsEnded());
    EXPECT_EQ(dialog.Result(), IDCANCEL);

    // The fixture's dialog has already ended, so the close button needs a fresh one.
    RecordingDialog other;
    ASSERT_TRUE(other.Create());
    other.Window()->show();
    other.Window()->close();
    // Exactly one: closing the window goes through OnCancel, and ending the dialog from there must
    // not cancel it a second time.
    EXPECT_EQ(other.cancels, 1);
    EXPECT_TRUE(other.IsEnded());
}

TEST_F(DialogTest, EnterPressesTheFocusedButton) {
    dialog.Window()->show();
    dialog.SetFocusTo(OTHER_BUTTON);
    QApplication::processEvents();
    // Qt reports the keypad's Enter as Key_Enter and the main one as Key_Return, so this covers
    // the key the edit test above does not send.
    SendKey(dialog.ControlWidget(OTHER_BUTTON), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(dialog.clicks, (std::vector<int>{OTHER_BUTTON}));
    EXPECT_FALSE(dialog.IsEnded());
}

TEST_F(DialogTest, MessageBoxesGoThroughTheHook) {
    std::vector<MessageBoxRequest> shown;
    // Requests are copied because they are examined after the call. Whatever the hook returns
    // becomes the answer of MessageBox.
    SetMessageBoxHook([&](const MessageBoxRequest& request) {
        shown.push_back(request);
        return IDOK;
    });
    EXPECT_EQ(dialog.MessageBox("Bind failed !\nPort is probably in use", "Caption", true), IDOK);
    SetMessageBoxHook(nullptr);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Bind failed !\nPort is probably in use");
    EXPECT_EQ(shown[0].caption, "Caption");
    EXPECT_TRUE(shown[0].warningIcon);
}

TEST_F(DialogTest, ABoxOffersTheProgramsOwnButtonBesideOkAndReturnsItsId) {
    dialog.Window()->show();
    for (const bool pressOwn : {true, false}) {
        QString ownText;
        QString defaultText;
        // Queued before MessageBox is called, because that call blocks until the box closes; the
        // timer then fires in the box's own loop.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // A failed ASSERT inside a lambda leaves only the lambda, not the test.
            ASSERT_NE(box, nullptr);
            // The texts are copied out while the box is open, since it cannot be asked once
            // MessageBox has returned.
            defaultText = box->defaultButton() ? box->defaultButton()->text() : QString();
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == "Once More") {
                    ownText = button->text();
                    if (pressOwn) {
                        button->click();
                        return;
                    }
                }
            }
            // Clicking the escape button stands for pressing Escape, and it is reached only in the
            // round that does not press the own button.
            box->escapeButton()->click();
        });
        const int answer = dialog.MessageBox("Over", "Caption", OwnButton{"Once More", 42});
        EXPECT_EQ(ownText, "Once More");
        EXPECT_EQ(defaultText, "OK");
        EXPECT_EQ(answer, pressOwn ? 42 : IDOK) << "Escape answers OK";
    }
}

TEST_F(DialogTest, AByteLimitedEditRefusesTextBeyondItsBytes) {
    dialog.SetTextLimitBytes(EDIT, 4);
    dialog.SetFocusTo(EDIT);
    auto* edit = dialog.ControlWidget(EDIT);
    // Each typed character is one letter of two UTF-8 bytes. Two fill the limit of 4 and the third
    // would make 6, so it is refused; a limit counted in characters would have let all three in.
    for (const char* typed : {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"}) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8(typed));
        QApplication::sendEvent(edit, &key);
    }
    EXPECT_EQ(dialog.GetDlgItemText(EDIT), "\xC3\xA9\xC3\xA9");
}

namespace {

// A flat button that a program draws itself.
class OwnButtonWidget : public QPushButton {
public:
    using QPushButton::QPushButton;
};

// A null return leaves the row to the framework, which then makes its usual widget. A widget made
// here gets the given parent, which owns it under Qt's rules.
QWidget* MakeOwnFlatButtons(const ControlTemplate& row, QWidget* parent) {
    return row.kind == ControlKind::FlatButton ? new OwnButtonWidget(row.text, parent) : nullptr;
}

constexpr int FLAT = 110;
constexpr ControlTemplate kOwnControls[] = {
    {FLAT, ControlKind::FlatButton, "X", 4, 4, 20, 20, style::NO_TAB_STOP},
    {EDIT, ControlKind::Edit, "", 30, 4, 40, 12, style::TAB_STOP | style::BORDER},
};
constexpr DialogTemplate kOwnTemplate{2, "Own controls", 80, 40, kOwnControls, &MakeOwnFlatButtons};

class OwnControlsDialog : public ModalDialog {
public:
    OwnControlsDialog() : ModalDialog(kOwnTemplate) {}
    std::vector<int> clicks;
    void OnCommand(int id) override { clicks.push_back(id); }
};

} // namespace

TEST(DialogOwnControls, AreMadeByTheTemplatesFactoryAndWiredAsTheirRowsKind) {
    OwnControlsDialog dialog;
    ASSERT_TRUE(dialog.Create());
    auto* flat = dynamic_cast<OwnButtonWidget*>(dialog.ControlWidget(FLAT));
    ASSERT_NE(flat, nullptr) << "the factory made the flat button";
    // The factory does not call setFlat, so this shows that the framework still sets up a widget
    // it did not make, according to the row's kind.
    EXPECT_TRUE(flat->isFlat());
    EXPECT_EQ(flat->focusPolicy(), Qt::NoFocus) << "the row's styles still apply";
    EXPECT_NE(dynamic_cast<QLineEdit*>(dialog.ControlWidget(EDIT)), nullptr)
        << "a row the factory leaves is the framework's";
    dialog.ClickDlgItem(FLAT);
    EXPECT_EQ(dialog.clicks, std::vector<int>{FLAT});
    dialog.SetDlgItemText(FLAT, "0");
    EXPECT_EQ(dialog.GetDlgItemText(FLAT), "0");
}

TEST(DialogLifecycle, ADialogEndedDuringInitialisationIsNeverShown) {
    class EndsAtOnce : public ModalDialog {
    public:
        EndsAtOnce() : ModalDialog(kTemplate) {}
        // Runs within DoModal before the window is shown. Cancelling here has to make DoModal
        // return at once, as nothing in this test would close a dialog that had opened.
        void DoDataExchange() override { OnCancel(); }
    } dialog;
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_FALSE(dialog.Window()->isVisible());
}

namespace {

// A real box, not the hook's record: what the test does with it runs inside
// the box's own event loop, on a clock the test moves by hand.
class LiveBox {
public:
    LiveBox() {
        // The clock refers to this object, so the object must outlive each box that reads it.
        SetMessageBoxClock([this] { return now; });
    }
    // Without this, later boxes would call a clock whose object is gone.
    ~LiveBox() { SetMessageBoxClock(nullptr); }

    // Shows the box through show() and runs act on it once it is open; the
    // box is closed afterwards if act left it open. Returns what show did.
    int Run(const std::function<int()>& show, const std::function<void(QMessageBox&)>& act) {
        // Has to be queued before show(), which does not return until the box is closed.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr) << "no box opened";
            act(*box);
            // Closing a box that act left open keeps a failing test from waiting forever; leftOpen
            // lets the test tell this from a box that closed by itself.
            if (box->isVisible()) {
                leftOpen = true;
                box->done(0);
            }
        });
        return show();
    }

    // A key typed at the box, pressed and released, at the given time after
    // it opened.
    void Type(QMessageBox& box, int key, std::chrono::milliseconds at) {
        // Time is moved before the key is sent, because the box reads the clock as the key
        // arrives. A key at 200ms is seen at 1000 + 200 = 1200ms.
        now = opened + at;
        // Space presses the button that has the focus; Enter and Escape are
        // the box's own.
        QWidget* target = &box;
        if (key == Qt::Key_Space && box.focusWidget() != nullptr) {
            target = box.focusWidget();
        }
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        // A Qt button takes Space as a click only on release, so the press alone would not be
        // enough.
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    }

    // Must be declared before now, which is initialised from it. The box therefore opens at 1000ms
    // on this clock.
    std::chrono::milliseconds opened{1000};
    std::chrono::milliseconds now = opened;
    bool leftOpen = false;
};

// A button of the program's own, for the boxes that offer one.
const OwnButton kOnceMore{"Once More", 42};

// defaultButton is either a button's id or KIND_DEFAULT_BUTTON, which leaves the choice to the
// kind of box: No for Yes/No, OK for the others listed below.
struct DefaultButtonCase {
    const char* name;
    BoxButtons buttons; // with OkAndOwn, OK and kOnceMore
    int defaultButton;
    int enterAnswers;
};

// The own button has an overload of its own, because its text and id must be passed along.
int ShowBoxOf(ModalDialog& dialog, const DefaultButtonCase& c) {
    if (c.buttons == BoxButtons::OkAndOwn) {
        return dialog.MessageBox("Well done! You won", "Game Over", kOnceMore, c.defaultButton);
    }
    return dialog.MessageBox("Well done! You won", "Game Over", c.buttons, c.defaultButton);
}

// GoogleTest finds this by the argument's type and prints the name in failures instead of the raw
// bytes.
void PrintTo(const DefaultButtonCase& c, std::ostream* out) {
    *out << c.name;
}

// Uses WithParamInterface and not TestWithParam, because DialogTest already derives from
// testing::Test and a second such base would be ambiguous.
class MessageBoxDefaults : public DialogTest,
                           public ::testing::WithParamInterface<DefaultButtonCase> {};

} // namespace

TEST_P(MessageBoxDefaults, EnterPressesTheChosenDefaultOnlyOnceTheBoxHasBeenOpenAWhile) {
    const DefaultButtonCase& c = GetParam();
    dialog.Window()->show();
    LiveBox live;
    bool openAfterEarlyKeys = false;
    const int answer = live.Run([&] { return ShowBoxOf(dialog, c); },
                                [&](QMessageBox& box) {
                                    // Typed by a player still busy with the window behind the box.
                                    live.Type(box, Qt::Key_Return, 0ms);
                                    live.Type(box, Qt::Key_Space, 200ms);
                                    // One millisecond before the guard ends, the last moment at
                                    // which keys must still be ignored.
                                    live.Type(box, Qt::Key_Enter, BOX_KEY_GUARD - 1ms);
                                    live.Type(box, Qt::Key_Escape, BOX_KEY_GUARD - 1ms);
                                    // Recorded before the final key, which is meant to close the
                                    // box.
                                    openAfterEarlyKeys = box.isVisible();
                                    // The guard's end is inclusive: a key at exactly BOX_KEY_GUARD
                                    // counts.
                                    live.Type(box, Qt::Key_Return, BOX_KEY_GUARD);
                                });
    EXPECT_TRUE(openAfterEarlyKeys) << "a key in the first half second closed the box";
    EXPECT_FALSE(live.leftOpen) << "Enter after half a second did not close the box";
    EXPECT_EQ(answer, c.enterAnswers);
}

// The case names become part of the test names, so they may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    EachKindOfBox, MessageBoxDefaults,
    ::testing::Values(
        DefaultButtonCase{"OkByItsKind", BoxButtons::Ok, KIND_DEFAULT_BUTTON, IDOK},
        DefaultButtonCase{"OkOverTheOwnButtonByItsKind", BoxButtons::OkAndOwn, KIND_DEFAULT_BUTTON,
                          IDOK},
        DefaultButtonCase{"OkChosenBesideTheOwnButton", BoxButtons::OkAndOwn, IDOK, IDOK},
        DefaultButtonCase{"TheOwnButtonChosen", BoxButtons::OkAndOwn, kOnceMore.id, kOnceMore.id},
        DefaultButtonCase{"NoByItsKind", BoxButtons::YesNo, KIND_DEFAULT_BUTTON, IDNO},
        DefaultButtonCase{"YesChosen", BoxButtons::YesNo, IDYES, IDYES}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogTest, SpaceOnTheDefaultButtonPressesItOnceTheGuardHasPassed) {
    dialog.Window()->show();
    LiveBox live;
    // The own button is the default and so has the focus, which is where Type sends Space. If OK
    // had the focus, the answer would be IDOK.
    const int answer = live.Run(
        [&] { return dialog.MessageBox("Opponent left", "Game Over", kOnceMore, kOnceMore.id); },
        [&](QMessageBox& box) { live.Type(box, Qt::Key_Space, BOX_KEY_GUARD + 100ms); });
    EXPECT_FALSE(live.leftOpen);
    EXPECT_EQ(answer, kOnceMore.id);
}

TEST_F(DialogTest, EveryBoxIsAChildOfTheWindowItSpeaksFor) {
    dialog.Window()->show();
    QApplication::processEvents();
    LiveBox live;
    QWidget* parent = nullptr;
    QWindow* transientParent = nullptr;
    live.Run(
        [&] {
            // An edit is passed as the owner, not the window, to see that the box looks up the
            // window the control is in.
            return ShowMessageBox(dialog.ControlWidget(EDIT), {"text", "caption"});
        },
        [&](QMessageBox& box) {
            parent = box.parentWidget();
            // A widget has a window handle only once its native window exists, hence the check for
            // null.
            transientParent =
                box.windowHandle() != nullptr ? box.windowHandle()->transientParent() : nullptr;
            EXPECT_TRUE(box.isWindow());
            EXPECT_EQ(box.windowModality(), Qt::WindowModal);
        });
    EXPECT_EQ(parent, dialog.Window()) << "a box asked for by a control belongs to its window";
    EXPECT_EQ(transientParent, dialog.Window()->windowHandle())
        << "the window system is told whose box it is";

    // The second half needs no real box: the hook records the owner each kind of call hands over.
    std::vector<QWidget*> owners;
    SetMessageBoxHook([&](const MessageBoxRequest& request) {
        owners.push_back(request.owner);
        return IDOK;
    });
    dialog.MessageBox("text", "caption");
    dialog.MessageBox("text", "caption", BoxButtons::YesNo);
    dialog.MessageBox("text", "caption", kOnceMore, kOnceMore.id);
    ShowMessageBox(dialog.ControlWidget(LIST), {"text", "caption"});
    // With no owner given, the request must carry null and not some window picked in its place.
    ShowMessageBox(nullptr, {"before any window", "caption"});
    SetMessageBoxHook(nullptr);
    EXPECT_EQ(owners, (std::vector<QWidget*>{dialog.Window(), dialog.Window(), dialog.Window(),
                                             dialog.Window(), nullptr}));
}
