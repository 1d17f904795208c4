// What assistive tools read: a field is named by the label or group box that
// the template gives it, and a dialog's announcements are notifications that
// appear with their text. Read through Qt's accessibility layer; what goes
// over the desktop's bus, the log's new lines among it, is read from a real
// window by tests/a11y.

#include "Dialog.h"

#include <QAccessible>
#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Builds a small dialog from a template and asks Qt's accessibility interfaces what a screen
// reader would be told about it. The fixture creates and shows the dialog before each test, one of
// which reads the names of its fields and the other its announcements. The ids here tie the
// template's entries to the widgets that the tests look up.
constexpr int EDIT = 20;
constexpr int LOG = 21;
constexpr int UNNAMED = 22;
constexpr int COUNT = 23;

// The last value of a label or group box is the id of the field it names. EDIT's label comes
// before its field, COUNT's and LOG's come after theirs, and UNNAMED has none, so both orders and
// the missing name are covered.
constexpr ControlTemplate kControls[] = {
    {NO_CONTROL_ID, ControlKind::Label, "&Alias", 4, 4, 30, 8, 0, EDIT},
    {EDIT, ControlKind::Edit, "", 40, 4, 40, 12, style::TAB_STOP | style::BORDER},
    {COUNT, ControlKind::Edit, "0", 40, 20, 20, 12,
     style::TAB_STOP | style::READ_ONLY | style::BORDER},
    {NO_CONTROL_ID, ControlKind::Label, "Number of games", 4, 20, 34, 8, 0, COUNT},
    {LOG, ControlKind::Log, "", 4, 44, 100, 40, style::TAB_STOP | style::BORDER},
    {NO_CONTROL_ID, ControlKind::GroupBox, "Events", 2, 36, 104, 50, 0, LOG},
    {UNNAMED, ControlKind::Edit, "", 4, 90, 40, 12, style::TAB_STOP | style::BORDER},
};
constexpr DialogTemplate kTemplate{11, "Heard", 120, 110, kControls};

class Heard : public ModalDialog {
public:
    Heard() : ModalDialog(kTemplate) {}
};

class ShowCounter : public QObject {
public:
    int count = 0;
    // Counts and returns false, so the event still reaches the widget and the announcement is
    // really shown.
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::Show ? 1 : 0;
        return false;
    }
};

class Named : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests can rely on the
        // window being there.
        ASSERT_TRUE(dialog.Create());
        dialog.Window()->show();
        QApplication::processEvents();
    }

    static QString NameOf(QObject* object) {
        return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name);
    }

    Heard dialog;
};

} // namespace

TEST_F(Named, AFieldIsNamedByItsLabelWhereverTheLabelStandsInTheTemplate) {
    EXPECT_EQ(NameOf(dialog.ControlWidget(EDIT)), "Alias") << "the mnemonic's & is not read";
    EXPECT_EQ(NameOf(dialog.ControlWidget(COUNT)), "Number of games")
        << "a label after its field in the template";
    EXPECT_EQ(NameOf(dialog.ControlWidget(LOG)), "Events") << "a group box names what it frames";
    EXPECT_EQ(NameOf(dialog.ControlWidget(UNNAMED)), "") << "no label, no name";

    QAccessibleInterface* edit = QAccessible::queryAccessibleInterface(dialog.ControlWidget(EDIT));
    const auto labels = edit->relations(QAccessible::Label);
    // Checked before front() is used. The relation is separate from the name: it leads from the
    // field to the label's own interface.
    ASSERT_EQ(labels.size(), 1) << "the field is labelled by its label";
    EXPECT_EQ(labels.front().first->text(QAccessible::Name), "Alias");

    dialog.NameControl(UNNAMED, "Server IP address, first octet");
    EXPECT_EQ(NameOf(dialog.ControlWidget(UNNAMED)), "Server IP address, first octet");
}

TEST_F(Named, AnAnnouncementIsANotificationThatAppearsAnewWithEachText) {
    dialog.Announce("Your Move");
    auto* announcer = dialog.Window()->findChild<QWidget*>(QStringLiteral("announcer"));
    ASSERT_NE(announcer, nullptr);
    ShowCounter shown;
    // Installed after the first announcement, so the count covers the two that follow: the
    // repeated text and the new one.
    announcer->installEventFilter(&shown);
    dialog.Announce("Your Move");
    dialog.Announce("Well done! You won");
    EXPECT_EQ(shown.count, 2) << "each text, the same one again too, appears anew";
    QAccessibleInterface* notification = QAccessible::queryAccessibleInterface(announcer);
    EXPECT_EQ(notification->role(), QAccessible::Notification);
    EXPECT_EQ(notification->text(QAccessible::Name), "Well done! You won");
    EXPECT_FALSE(notification->state().invisible);
    EXPECT_EQ(notification->parent()->object(), dialog.Window())
        << "the window that announces it is where it comes from";
    EXPECT_EQ(announcer->focusPolicy(), Qt::NoFocus) << "an announcement takes no focus";
    EXPECT_TRUE(announcer->testAttribute(Qt::WA_TransparentForMouseEvents));
}
