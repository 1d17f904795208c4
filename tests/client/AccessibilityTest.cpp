// What assistive tools read of the client's window, through Qt's
// accessibility layer: every field named by its label, each cell by its
// place and its mark, the keyboard's highlight on the board reported as the
// board's focus, and whose move it is and how the game ended announced.
// tests/a11y reads the same over the desktop's bus from a real window, with
// the events that tell of each change, which only a desktop's bus carries.

#include "ClientFixture.h"

#include <QAccessible>

#include <string>
#include <vector>

using namespace corvane;
using namespace corvane::test;
using namespace client;

namespace {

QAccessibleInterface* Accessible(QWidget* widget) {
    return QAccessible::queryAccessibleInterface(widget);
}

// Every announcement, as it appears: the announcer shows itself anew with
// each text, which is what a screen reader speaks.
class AnnouncementListener : public QObject {
public:
    AnnouncementListener() { QApplication::instance()->installEventFilter(this); }
    ~AnnouncementListener() override { QApplication::instance()->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("announcer")) {
            said.push_back(QAccessible::queryAccessibleInterface(watched)
                               ->text(QAccessible::Name)
                               .toStdString());
        }
        return false;
    }

    std::vector<std::string> said;
};

} // namespace

class ClientAccessibility : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        dialog.Window()->show();
        QApplication::processEvents();
    }

    QString NameOf(int id) const { return Accessible(Widget(id))->text(QAccessible::Name); }

    AnnouncementListener announcements;
};

TEST_F(ClientAccessibility, EveryFieldIsNamedByItsLabelOrByWhatItHolds) {
    const struct {
        int id;
        const char* name;
        bool labelled; // a label of the window stands for it
    } fields[] = {
        {IDC_ADDRESS_FIRST, "Server IP address, first number", true},
        {IDC_ADDRESS_FIRST + 1, "Server IP address, second number", false},
        {IDC_ADDRESS_FIRST + 2, "Server IP address, third number", false},
        {IDC_ADDRESS_FIRST + 3, "Server IP address, fourth number", false},
        {IDC_PORT, "Port (decimal)", true},
        {IDC_ALIAS, "Player Alias", false},
        {IDC_PLAYER_LIST, "Available Players", false},
        {IDC_MY_TOKEN, "Your token is", true},
        {IDC_MOVE_STATUS, "Move Status", true},
        {IDC_OPPONENT_ALIAS, "Opponent alias", true},
        {IDC_GAME_STATUS, "Game Status", true},
        {IDC_CONNECTION_STATUS, "Connection status", false},
        {IDC_SERVER_NAME, "Server name", false},
        {IDC_PLAY_COMPUTER, "Play the Computer", false},
    };
    for (const auto& field : fields) {
        SCOPED_TRACE(field.name);
        EXPECT_EQ(NameOf(field.id).toStdString(), field.name);
        if (field.labelled) {
            const auto labels = Accessible(Widget(field.id))->relations(QAccessible::Label);
            ASSERT_EQ(labels.size(), 1);
            EXPECT_EQ(labels.front().first->role(), QAccessible::StaticText);
        }
    }
}

TEST_F(ClientAccessibility, EachCellIsNamedByItsPlaceAndItsMark) {
    for (int cell = 0; cell < BOARD_CELLS; ++cell) {
        EXPECT_EQ(NameOf(CellId(cell)).toStdString(), "Row " + std::to_string(cell / 3 + 1) +
                                                          ", column " +
                                                          std::to_string(cell % 3 + 1) + ": empty");
        EXPECT_EQ(Accessible(Widget(CellId(cell)))->role(), QAccessible::Button);
    }
    ScriptedServer server(network);
    PlayAgainst(server, 1, 1);
    dialog.ClickDlgItem(CellId(5));
    DeliverOpponentMove(server, 0);
    EXPECT_EQ(NameOf(CellId(5)), "Row 2, column 3: X");
    EXPECT_EQ(NameOf(CellId(0)), "Row 1, column 1: 0");
    EXPECT_EQ(NameOf(CellId(8)), "Row 3, column 3: empty");
}

TEST_F(ClientAccessibility, TheArrowKeysReportTheHighlightedCellAsTheBoardsFocus) {
    ScriptedServer server(network);
    PlayAgainst(server, 1, 1);
    const int realFocus = dialog.FocusedControlId();
    PressKey(KeyboardTarget(), Qt::Key_Right); // from the centre
    PressKey(KeyboardTarget(), Qt::Key_Up);
    for (int cell = 0; cell < BOARD_CELLS; ++cell) {
        EXPECT_EQ(Accessible(Widget(CellId(cell)))->state().focused, cell == 2) << cell;
        EXPECT_EQ(Widget(CellId(cell))->focusPolicy(), Qt::NoFocus) << "no keyboard focus";
    }
    EXPECT_EQ(dialog.FocusedControlId(), realFocus) << "the keyboard's focus stayed";

    // The cell is played through the tool as by a click.
    QAccessibleActionInterface* actions = Accessible(Widget(CellId(2)))->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(ReceivedMessage(server).cell, 2);
    EXPECT_TRUE(Accessible(Widget(CellId(3)))->actionInterface()->actionNames().isEmpty())
        << "nothing to press while it is the opponent's move";
}

TEST_F(ClientAccessibility, WhoseMoveItIsAndTheOutcomeAreAnnounced) {
    ScriptedServer server(network);
    PlayAgainst(server, 1, 1);
    dialog.ClickDlgItem(CellId(0));
    DeliverOpponentMove(server, 4);
    dialog.ClickDlgItem(CellId(1));
    DeliverOpponentMove(server, 8);
    dialog.ClickDlgItem(CellId(2));
    GameMessage end = Message(END_OF_GAME);
    end.result = RESULT_WIN;
    Deliver(server, end);
    EXPECT_EQ(
        announcements.said,
        (std::vector<std::string>{"Server discovered", "Connected to Server", "Your Move",
                                  "Opponent's Move", "Your Move", "Opponent's Move", "Your Move",
                                  "Opponent's Move", "Well done! You won", "Disconnected"}));
}
