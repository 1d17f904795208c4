// The window of dialog 1060, the client's start-up, its states and the keys
// that close it.

#include "ClientFixture.h"

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <map>
#include <tuple>

using namespace corvane;
using namespace corvane::test;
using namespace client;

namespace {

// Turns a rectangle in dialog units into pixels with the default base units, so the tests can
// state positions in the template's own numbers. The comparisons hold only while the window itself
// is laid out with the same base units.
platform::PixelRect Pixels(int x, int y, int width, int height) {
    return platform::DialogUnitsToPixels(platform::DefaultDialogBaseUnits(), x, y, width, height);
}

// The geometry is relative to the widget's parent, so it can be compared with Pixels only for
// direct children of the window.
platform::PixelRect RectOf(const QWidget* widget) {
    const QRect r = widget->geometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

} // namespace

using ClientWindow = ClientTest;

TEST_F(ClientWindow, IsDialog1060WithItsCaptionSizeAndControls) {
    EXPECT_EQ(dialog.Template().resourceId, 1060);
    EXPECT_EQ(dialog.Window()->windowTitle().toStdString(),
              "Networked   'Noughts and Crosses'   CLIENT");
    const platform::PixelRect size = Pixels(0, 0, 205, 244);
    EXPECT_EQ(dialog.Window()->width(), size.width);
    EXPECT_EQ(dialog.Window()->height(), size.height);

    // Edit and ReadOnlyEdit are both a QLineEdit; they are told apart only by the read-only flag.
    enum Kind { Button, Edit, ReadOnlyEdit, List };
    struct Row {
        int id;
        Kind kind;
        const char* text;
        int x, y, width, height;
    };
    // Positions and sizes are in dialog units. The nine cells, 1073 to 1081, are missing here
    // because the next test checks them. The texts are those of a client that has just started, so
    // 1085 and 2036 are not empty.
    const Row rows[] = {
        {1061, Button, "Done", 114, 227, 71, 13},
        {1062, Edit, "", 13, 38, 20, 12},
        {1063, Edit, "", 44, 37, 20, 12},
        {1064, Edit, "", 76, 37, 20, 12},
        {1065, Edit, "", 108, 37, 20, 12},
        {1066, Edit, "", 59, 13, 29, 12},
        {1068, Button, "Disconnect", 138, 37, 56, 14},
        {1069, Edit, "", 13, 65, 69, 12},
        {1070, Button, "Register Alias with Server", 98, 64, 96, 14},
        {1071, List, "", 12, 94, 76, 61},
        {1072, Button, "Select Highlighted Player", 98, 95, 96, 14},
        {1086, Button, "Play the Computer", 98, 142, 96, 14},
        {1082, ReadOnlyEdit, "", 149, 187, 9, 12},
        {1083, ReadOnlyEdit, "", 103, 210, 75, 12},
        {1084, ReadOnlyEdit, "", 111, 127, 69, 12},
        {1085, ReadOnlyEdit, "No active game", 103, 172, 75, 12},
        {2036, Edit, "Not connected", 108, 5, 74, 14},
        {2037, Edit, "", 88, 21, 112, 14},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        QWidget* widget = dialog.ControlWidget(row.id);
        // Stops the test here, because the checks below dereference the widget.
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(RectOf(widget), Pixels(row.x, row.y, row.width, row.height));
        EXPECT_EQ(Text(row.id), row.text);
        switch (row.kind) {
        case Button:
            ASSERT_NE(qobject_cast<QPushButton*>(widget), nullptr);
            EXPECT_FALSE(qobject_cast<QPushButton*>(widget)->isFlat());
            break;
        case Edit:
        case ReadOnlyEdit:
            ASSERT_NE(qobject_cast<QLineEdit*>(widget), nullptr);
            // The flag is checked both ways: a plain edit that became read-only fails as well as a
            // read-only one that takes typing.
            EXPECT_EQ(qobject_cast<QLineEdit*>(widget)->isReadOnly(), row.kind == ReadOnlyEdit);
            break;
        case List:
            EXPECT_NE(qobject_cast<QListWidget*>(widget), nullptr);
            break;
        }
    }
    // Labels and frames carry no id; they are found by what they show.
    using Static = std::tuple<std::string, platform::PixelRect>;
    const std::vector<Static> expectedStatics = {
        {"Connect configuration", Pixels(6, 0, 195, 55)},
        {"Server IP address", Pixels(12, 27, 58, 8)},
        {".", Pixels(36, 37, 8, 8)},
        {".", Pixels(68, 37, 8, 8)},
        {".", Pixels(100, 37, 8, 8)},
        {"Port (decimal)", Pixels(12, 15, 45, 8)},
        {"Available Players", Pixels(6, 84, 195, 76)},
        {"Player Alias", Pixels(6, 55, 195, 29)},
        {"Your token is", Pixels(104, 189, 42, 8)},
        {"Game Status", Pixels(104, 163, 42, 8)},
        {"Opponent alias", Pixels(113, 118, 49, 8)},
        {"Move Status", Pixels(104, 201, 41, 8)},
    };
    std::vector<Static> statics;
    // Only direct children count. A label inside another widget has its geometry relative to that
    // widget, and would not belong to the template's statics anyway.
    for (const QLabel* label : dialog.Window()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        statics.emplace_back(label->text().toStdString(), RectOf(label));
    }
    for (const QGroupBox* group :
         dialog.Window()->findChildren<QGroupBox*>(Qt::FindDirectChildrenOnly)) {
        statics.emplace_back(group->title().toStdString(), RectOf(group));
    }
    // Orders by text and then by x, since the order in which children are found need not be that
    // of the expected list. The x is needed for the three "." labels, which share their text and
    // differ only in their columns: 36, 68 and 100 in dialog units.
    auto byText = [](const Static& a, const Static& b) {
        return std::get<0>(a) < std::get<0>(b) ||
               (std::get<0>(a) == std::get<0>(b) && std::get<1>(a).x < std::get<1>(b).x);
    };
    std::vector<Static> expected = expectedStatics;
    std::sort(statics.begin(), statics.end(), byText);
    std::sort(expected.begin(), expected.end(), byText);
    // Comparing the whole lists also catches a label or frame too many, which a search for each
    // expected one would miss.
    EXPECT_EQ(statics, expected);
}

TEST_F(ClientWindow, LaysTheCellsOutRowByRowFromTheTopLeftInALargeBoldFont) {
    // One entry for each column or row of the board, in dialog units. Cell 5, for example, has
    // column 5 % 3 = 2 and row 5 / 3 = 1, so it belongs at x 63, y 190 and is 25 high. Only the
    // top row is 26 high.
    const int columns[] = {7, 35, 63};
    const int rows[] = {165, 190, 214};
    const int heights[] = {26, 25, 25};
    // QFontInfo tells the size of the font really in use, so the comparison also works if a font
    // was given in points.
    const int dialogFontPixels = QFontInfo(dialog.Window()->font()).pixelSize();
    for (int cell = 0; cell < BOARD_CELLS; ++cell) {
        SCOPED_TRACE(cell);
        auto* button = qobject_cast<QPushButton*>(dialog.ControlWidget(1073 + cell));
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isFlat());
        EXPECT_EQ(RectOf(button), Pixels(columns[cell % 3], rows[cell / 3], 29, heights[cell / 3]));
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << "a cell never takes the focus";
        EXPECT_TRUE(button->font().bold());
        EXPECT_GT(QFontInfo(button->font()).pixelSize(), dialogFontPixels);
    }
}

TEST_F(ClientWindow, PlayTheComputerTakesFreeRoomInThePlayersGroupAndCoversNothing) {
    const auto rows = dialog.Template().controls;
    const auto rowOf = [&](auto matches) {
        return *std::find_if(rows.begin(), rows.end(), matches);
    };
    const platform::ControlTemplate button =
        rowOf([](const platform::ControlTemplate& row) { return row.id == IDC_PLAY_COMPUTER; });
    const platform::ControlTemplate group = rowOf([](const platform::ControlTemplate& row) {
        return std::string_view(row.text) == "Available Players";
    });
    // The check stays in dialog units, as the template has them. With the rows of the first test,
    // the button spans x 98 to 194 and y 142 to 156, inside the group's 6 to 201 and 84 to 160.
    const QRect area(button.x, button.y, button.width, button.height);
    EXPECT_TRUE(QRect(group.x, group.y, group.width, group.height).contains(area));
    for (const platform::ControlTemplate& row : rows) {
        // Frames are skipped because they are meant to enclose other controls, and the button's
        // own row because it would overlap itself. Labels are still checked, though they have no
        // id.
        if (row.kind == platform::ControlKind::GroupBox || row.id == IDC_PLAY_COMPUTER) {
            continue;
        }
        EXPECT_FALSE(area.intersects(QRect(row.x, row.y, row.width, row.height)))
            << "over '" << row.text << "' (" << row.id << ")";
    }
}

TEST_F(ClientWindow, TabsThroughTheControlsInTemplateOrder) {
    // The focus chain yields widgets, so this leads back from each widget to its id. Rows without
    // an id cannot be looked up and are left out.
    std::map<const QWidget*, int> ids;
    for (const platform::ControlTemplate& row : dialog.Template().controls) {
        if (row.id != platform::NO_CONTROL_ID) {
            ids[dialog.ControlWidget(row.id)] = row.id;
        }
    }
    std::vector<int> tabOrder;
    // Qt's focus chain is a ring, so the walk ends when it is back at the window.
    for (QWidget* w = dialog.Window()->nextInFocusChain(); w != dialog.Window();
         w = w->nextInFocusChain()) {
        // The chain also holds widgets that Tab passes over and inner parts of controls, which
        // have no id here. The test goes by focus policy and not by whether a control is enabled,
        // as most are disabled at this point.
        if ((w->focusPolicy() & Qt::TabFocus) && ids.contains(w)) {
            tabOrder.push_back(ids[w]);
        }
    }
    // The order is the template's and not the numeric one: 1086 comes before 1082. The cells are
    // absent because they take no focus.
    EXPECT_EQ(tabOrder, (std::vector<int>{1061, 1062, 1063, 1064, 1065, 1066, 1068, 1069, 1070,
                                          1071, 1072, 1086, 1082, 1083, 1084, 1085, 2036, 2037}));
}

TEST_F(ClientWindow, StartsNotConnectedWithDoneAndTheServerFieldsUsableAndLooksEverySecond) {
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(EnabledStateControls(), NOT_CONNECTED);
    // These are the controls that EnabledStateControls leaves out; they stay enabled in every
    // state.
    for (int id : {1061, 1082, 1083, 1084, 1085, 2036, 2037}) {
        EXPECT_TRUE(Enabled(id)) << id;
    }
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Not connected");
    EXPECT_EQ(Text(IDC_GAME_STATUS), "No active game");
    // The fixture remembers no server yet, and the address and port fields are empty too.
    for (int id : {1062, 1063, 1064, 1065, 1066, 1069, 1082, 1083, 1084, 2037}) {
        EXPECT_EQ(Text(id), "") << id;
    }
    EXPECT_EQ(BoardTexts(), std::vector<std::string>(9, ""));
    EXPECT_TRUE(dialog.IsTimerRunning(ADVERTISEMENT_TIMER));
    EXPECT_FALSE(dialog.IsTimerRunning(POLL_TIMER));

    // With no server there is nothing to hear, and a tick of an unknown timer
    // does nothing either.
    Tick();
    dialog.OnTimer(3);
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Not connected");
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(ClientWindow, EnablesTheControlsOfEachStateAndShowsItsTexts) {
    ScriptedServer server(network);
    ConnectTo(server);
    EXPECT_EQ(EnabledStateControls(), (std::set<int>{1068, 1069, 1070}));
    EXPECT_EQ(Text(IDC_SERVER_NAME), SERVER_NAME);

    dialog.SetDlgItemText(IDC_ALIAS, "me");
    dialog.ClickDlgItem(IDC_REGISTER);
    // Takes the registration off the connection, so that it does not stand before later records.
    ASSERT_TRUE(server.Receive());
    EXPECT_EQ(EnabledStateControls(), (std::set<int>{1068, 1071, 1072})) << "registered";

    DeliverPlayers(server, "opponent");
    // Token 1 is shown as "X", and a yourTurn of 1 gives the player the first move.
    DeliverStartGame(server, 1, 1, "opponent");
    // The player list stays enabled during a game, but the button that selects from it, 1072, does
    // not.
    std::set<int> inGame{1068, 1071};
    for (int cell = 0; cell < BOARD_CELLS; ++cell) {
        inGame.insert(CellId(cell));
    }
    EXPECT_EQ(EnabledStateControls(), inGame) << "in game, on the player's move";
    EXPECT_EQ(Text(IDC_MY_TOKEN), "X");
    EXPECT_EQ(Text(IDC_MOVE_STATUS), "Your Move");
    EXPECT_EQ(Text(IDC_OPPONENT_ALIAS), "opponent");
    EXPECT_EQ(Text(IDC_GAME_STATUS), "Game In Progress");

    // The cells are disabled by the click itself: no poll and no answer from the server comes
    // between it and the next check.
    dialog.ClickDlgItem(CellId(4));
    EXPECT_EQ(EnabledStateControls(), (std::set<int>{1068, 1071})) << "on the opponent's move";
    for (int id : {1061, 1082, 1083, 1084, 1085, 2036, 2037}) {
        EXPECT_TRUE(Enabled(id)) << id;
    }
}

TEST_F(ClientWindow, AfterDisconnectKeepsAliasAndListButEmptiesTheGameAndConnectsAgain) {
    ScriptedServer server(network);
    // With yourTurn 0 the opponent moves first, and with token 0 the opponent's mark is the "X"
    // expected in cell 2.
    PlayAgainst(server, 0, 0);
    DeliverOpponentMove(server, 2);
    ASSERT_EQ(Text(CellId(2)), "X");

    dialog.ClickDlgItem(IDC_DISCONNECT);
    // No answer is set in the recorder, so it replies Yes to a YesNo box.
    ASSERT_EQ(Boxes().size(), 1u) << "the question before leaving the game, answered Yes";
    EXPECT_EQ(Boxes()[0].buttons, platform::BoxButtons::YesNo);
    // The registration was already received in RegisterWith and the player has made no move, so
    // the next record must be the farewell.
    EXPECT_EQ(DecodeGameMessage(*server.Receive()).messageType, CLIENT_DISCONNECT);
    EXPECT_TRUE(server.SeesEndOfStream());
    EXPECT_EQ(EnabledStateControls(), NOT_CONNECTED);
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Disconnected");
    EXPECT_EQ(Text(IDC_ALIAS), "me");
    EXPECT_EQ(PlayerList(), std::vector<std::string>{"opponent"});
    EXPECT_EQ(BoardTexts(), std::vector<std::string>(9, ""));
    for (int id : {1082, 1083, 1084}) {
        EXPECT_EQ(Text(id), "") << id;
    }
    EXPECT_EQ(Text(IDC_GAME_STATUS), "No active game");
    EXPECT_EQ(Text(IDC_SERVER_NAME), SERVER_NAME) << "the last server's values stay";
    EXPECT_EQ(Text(IDC_PORT), std::to_string(server.Port()));
    EXPECT_FALSE(dialog.IsTimerRunning(POLL_TIMER));
    // Disconnect leaves the window open, unlike Done.
    EXPECT_FALSE(dialog.IsEnded());

    ConnectTo(server);
    EXPECT_EQ(EnabledStateControls(), (std::set<int>{1068, 1069, 1070}));
    EXPECT_EQ(Text(IDC_ALIAS), "me");
    // Still the one box from the disconnect: connecting again asks nothing.
    EXPECT_EQ(Boxes().size(), 1u);
    // The count runs over the whole test, one attempt for each ConnectTo.
    EXPECT_EQ(server.ConnectAttempts(), 2u);
}

TEST_F(ClientWindow, DoneWhileNotConnectedSendsNothingAndCloses) {
    dialog.ClickDlgItem(IDC_DONE);
    EXPECT_TRUE(dialog.IsEnded());
    EXPECT_EQ(dialog.Result(), platform::IDCANCEL);
    // Leaving a server would have changed this to "Disconnected", as the next test shows.
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Not connected");
}

TEST_F(ClientWindow, DoneWhileConnectedLeavesTheServerAndCloses) {
    ScriptedServer server(network);
    ConnectTo(server);
    dialog.ClickDlgItem(IDC_DONE);
    // Compares the whole message and not only its type, so an alias or cell left over in it would
    // show.
    EXPECT_EQ(Bytes(ReceivedMessage(server)), Bytes(Message(CLIENT_DISCONNECT)));
    EXPECT_TRUE(server.SeesEndOfStream());
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Disconnected");
    EXPECT_TRUE(dialog.IsEnded());
}

TEST_F(ClientWindow, EscapeClosesWithoutLeavingTheServer) {
    ScriptedServer server(network);
    ConnectTo(server);
    // The key goes to the alias edit, which is enabled while connected, so this also shows that a
    // focused edit does not keep Escape from closing the window.
    PressKey(dialog.ControlWidget(IDC_ALIAS), Qt::Key_Escape);
    EXPECT_TRUE(dialog.IsEnded());
    EXPECT_EQ(dialog.Result(), platform::IDCANCEL);
    // The status is unchanged because this way out skips the disconnect that Done performs.
    EXPECT_EQ(Text(IDC_CONNECTION_STATUS), "Connected to Server");
    EXPECT_TRUE(server.ReceivesNothing()) << "no CLIENT_DISCONNECT";
}

TEST_F(ClientWindow, TheCloseButtonActsAsEscape) {
    ScriptedServer server(network);
    ConnectTo(server);
    // Shown first so that close() acts on a visible window, as the button in its title bar does.
    dialog.Window()->show();
    dialog.Window()->close();
    EXPECT_TRUE(dialog.IsEnded());
    EXPECT_EQ(dialog.Result(), platform::IDCANCEL);
    EXPECT_TRUE(server.ReceivesNothing()) << "no CLIENT_DISCONNECT";
}

// Does without the ClientTest fixture, whose SetUp requires Create to succeed. The recorder and
// the network are declared before the dialog, so they outlive it, and the hook is in place before
// Create shows its box.
TEST(ClientStartUp, WithoutAnAddressOfItsOwnShowsWhyAndCloses) {
    BoxRecorder recorder;
    platform::MemoryNetwork network;
    ClientSetup setup;
    setup.network = &network;
    // An empty result stands for a machine without a local address.
    setup.lookUpLocalAddress = [] { return std::optional<platform::Ipv4>{}; };
    CDizoverUzivariCLIENT dialog(std::move(setup));
    EXPECT_FALSE(dialog.Create());
    // The members not given keep their defaults, so this also expects a plain OK box without a
    // button of the client's own.
    EXPECT_EQ(recorder.boxes, (std::vector<Box>{{"Failed to get local address!", "Client"}}));
    EXPECT_TRUE(dialog.IsEnded());
    EXPECT_EQ(dialog.Result(), platform::IDCANCEL);
    EXPECT_FALSE(dialog.Window()->isVisible());
    // Start-up stopped before discovery began, so no tick can reach the closed client.
    EXPECT_FALSE(dialog.IsTimerRunning(ADVERTISEMENT_TIMER));
}
