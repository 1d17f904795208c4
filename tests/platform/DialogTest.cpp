#include "Dialog.h"
#include "LogView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <vector>

using namespace platform;

namespace {

constexpr int BUTTON = 100;
constexpr int EDIT = 101;
constexpr int LOG = 102;
constexpr int LIST = 103;
constexpr int OTHER_BUTTON = 104;

constexpr ControlTemplate kControls[] = {
    {BUTTON, ControlKind::PushButton, "Press", 10, 20, 40, 14, style::TAB_STOP},
    {NO_CONTROL_ID, ControlKind::Label, "Label", 4, 4, 30, 8, 0},
    {EDIT, ControlKind::Edit, "", 60, 20, 40, 12, style::TAB_STOP | style::BORDER},
    {LOG, ControlKind::Log, "", 4, 40, 100, 40, style::TAB_STOP | style::BORDER},
    {LIST, ControlKind::ListBox, "", 4, 90, 60, 40, style::TAB_STOP | style::SORTED},
    {OTHER_BUTTON, ControlKind::DefaultPushButton, "Other", 70, 90, 40, 14, style::TAB_STOP},
};
constexpr DialogTemplate kTemplate{1, "Test dialog", 120, 140, kControls};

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
        ModalDialog::OnCancel();
    }
};

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dialog.Create()); }
    RecordingDialog dialog;
};

void SendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
}

} // namespace

TEST(DialogUnits, MapThroughTheFontsAverageWidthAndHeight) {
    const DialogBaseUnits units{6, 13};
    EXPECT_EQ(DialogUnitsToPixels(units, 4, 8, 40, 16), (PixelRect{6, 13, 60, 26}));
    // Rounded to nearest, as MulDiv does.
    EXPECT_EQ(DialogUnitsToPixels(units, 1, 1, 3, 3), (PixelRect{2, 2, 5, 5}));
}

TEST_F(DialogTest, PlacesEveryControlInPixelsFromDialogUnits) {
    const DialogBaseUnits units = DefaultDialogBaseUnits();
    EXPECT_EQ(dialog.ControlRect(EDIT), DialogUnitsToPixels(units, 60, 20, 40, 12));
    EXPECT_EQ(dialog.ControlRect(LIST), DialogUnitsToPixels(units, 4, 90, 60, 40));
    const PixelRect window = DialogUnitsToPixels(units, 0, 0, 120, 140);
    EXPECT_EQ(dialog.Window()->width(), window.width);
    EXPECT_EQ(dialog.Window()->height(), window.height);
    EXPECT_EQ(dialog.Window()->windowTitle().toStdString(), "Test dialog");
}

TEST_F(DialogTest, TheFirstTabStopHasTheFocusAndTabFollowsTheTemplate) {
    dialog.Window()->show();
    QApplication::processEvents();
    EXPECT_EQ(dialog.FocusedControlId(), BUTTON);
    SendKey(dialog.ControlWidget(BUTTON), Qt::Key_Tab);
    EXPECT_EQ(dialog.FocusedControlId(), EDIT) << "the label between them takes no focus";
    SendKey(dialog.ControlWidget(EDIT), Qt::Key_Tab);
    EXPECT_EQ(dialog.FocusedControlId(), LOG);
}

TEST_F(DialogTest, ClicksReachTheHandlerByIdOnlyWhileEnabled) {
    dialog.ClickDlgItem(BUTTON);
    dialog.EnableDlgItem(BUTTON, false);
    EXPECT_FALSE(dialog.IsDlgItemEnabled(BUTTON));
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
    EXPECT_EQ(dialog.GetDlgItemText(LOG), "first\r\nsecond");
    dialog.SetDlgItemText(LOG, "");
    EXPECT_TRUE(dialog.IsMultiLineEditEmpty(LOG));
    dialog.AppendLine(LOG, "again");
    EXPECT_EQ(dialog.GetDlgItemText(LOG), "again");
}

TEST_F(DialogTest, ALogViewCatchesUpWhenReadWhenABoxOpensAndWhenTheDialogCloses) {
    auto* log = dynamic_cast<LogView*>(dialog.ControlWidget(LOG));
    ASSERT_NE(log, nullptr);
    dialog.Window()->show();
    QApplication::processEvents();
    auto shown = [&] { return log->verticalScrollBar()->maximum(); };
    const int before = shown();
    for (int i = 0; i < 50; ++i) {
        dialog.AppendLine(LOG, "line " + std::to_string(i));
    }
    EXPECT_EQ(shown(), before) << "the view waits for its next repaint";
    EXPECT_EQ(dialog.GetDlgItemText(LOG).substr(0, 6), "line 0");
    const int afterRead = shown();
    EXPECT_GT(afterRead, before) << "reading the log brings the view up to date";

    SetMessageBoxHook([](const MessageBoxRequest&) { return IDOK; });
    for (int i = 0; i < 20; ++i) {
        dialog.AppendLine(LOG, "more");
    }
    dialog.MessageBox("text", "caption");
    SetMessageBoxHook(nullptr);
    const int afterBox = shown();
    EXPECT_EQ(afterBox, afterRead + 20) << "a box opens over a log that shows what led to it";

    dialog.AppendLine(LOG, "last");
    dialog.EndDialog(IDCANCEL);
    EXPECT_EQ(shown(), afterBox + 1);
}

TEST_F(DialogTest, APacedFieldShowsItsLatestTextToAnyReaderAndWhenTheDialogCloses) {
    dialog.PaceWritesTo(EDIT);
    auto* edit = static_cast<QLineEdit*>(dialog.ControlWidget(EDIT));
    for (int i = 1; i <= 5; ++i) {
        dialog.SetDlgItemText(EDIT, std::to_string(i));
    }
    EXPECT_EQ(edit->text(), "") << "the window is written at the pace of its repaints";
    EXPECT_EQ(dialog.GetDlgItemText(EDIT), "5");
    EXPECT_EQ(edit->text(), "5") << "reading brings the window up to date";
    dialog.SetDlgItemText(EDIT, "6");
    dialog.EndDialog(IDCANCEL);
    EXPECT_EQ(edit->text(), "6") << "a closing dialog shows its last texts";
}

TEST_F(DialogTest, AListBoxKeepsItsEntriesSortedIgnoringCaseWithDuplicates) {
    ListBoxControl list(dialog, LIST);
    EXPECT_EQ(list.GetCurSel(), -1);
    for (const char* alias : {"carol", "Bob", "alice", "bob", "Alice"}) {
        list.AddString(alias);
    }
    std::vector<std::string> entries;
    for (int i = 0; i < list.GetCount(); ++i) {
        entries.push_back(list.GetText(i));
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"alice", "Alice", "Bob", "bob", "carol"}));
    list.SetCurSel(2);
    EXPECT_EQ(list.GetCurSel(), 2);
    list.DeleteString(0);
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list.GetText(0), "Alice");
    list.SetCurSel(-1);
    EXPECT_EQ(list.GetCurSel(), -1);
}

TEST_F(DialogTest, TimersTickByTheirIdAndStopByIt) {
    dialog.SetTimer(1, 5);
    dialog.SetTimer(2, 5);
    EXPECT_TRUE(dialog.KillTimer(2));
    EXPECT_FALSE(dialog.KillTimer(2)) << "stopping a stopped timer reports it";
    QElapsedTimer clock;
    clock.start();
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
    while (dialog.ticks.size() < 5 && clock.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    ASSERT_GE(dialog.ticks.size(), 5u);
    EXPECT_TRUE(dialog.IsTimerRunning(1));
    EXPECT_EQ(dialog.TimerRegistrations(1), 1);
}

TEST_F(DialogTest, EscapeAndTheCloseButtonCancelWhileEnterDoesNot) {
    dialog.Window()->show();
    dialog.SetFocusTo(EDIT);
    SendKey(dialog.ControlWidget(EDIT), Qt::Key_Return);
    EXPECT_FALSE(dialog.IsEnded()) << "Enter in an edit does nothing";
    EXPECT_TRUE(dialog.clicks.empty());
    SendKey(dialog.ControlWidget(EDIT), Qt::Key_Escape);
    EXPECT_TRUE(dialog.IsEnded());
    EXPECT_EQ(dialog.Result(), IDCANCEL);

    RecordingDialog other;
    ASSERT_TRUE(other.Create());
    other.Window()->show();
    other.Window()->close();
    EXPECT_EQ(other.cancels, 1);
    EXPECT_TRUE(other.IsEnded());
}

TEST_F(DialogTest, EnterPressesTheFocusedButton) {
    dialog.Window()->show();
    dialog.SetFocusTo(OTHER_BUTTON);
    QApplication::processEvents();
    SendKey(dialog.ControlWidget(OTHER_BUTTON), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(dialog.clicks, (std::vector<int>{OTHER_BUTTON}));
    EXPECT_FALSE(dialog.IsEnded());
}

TEST_F(DialogTest, MessageBoxesGoThroughTheHook) {
    std::vector<MessageBoxRequest> shown;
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

TEST_F(DialogTest, AByteLimitedEditRefusesTextBeyondItsBytes) {
    dialog.SetTextLimitBytes(EDIT, 4);
    dialog.SetFocusTo(EDIT);
    auto* edit = dialog.ControlWidget(EDIT);
    for (const char* typed : {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9"}) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8(typed));
        QApplication::sendEvent(edit, &key);
    }
    EXPECT_EQ(dialog.GetDlgItemText(EDIT), "\xC3\xA9\xC3\xA9");
}

TEST(DialogLifecycle, ADialogEndedDuringInitialisationIsNeverShown) {
    class EndsAtOnce : public ModalDialog {
    public:
        EndsAtOnce() : ModalDialog(kTemplate) {}
        void DoDataExchange() override { OnCancel(); }
    } dialog;
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_FALSE(dialog.Window()->isVisible());
}
