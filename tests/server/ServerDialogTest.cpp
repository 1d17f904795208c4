// The dialog as the user sees it: template 1084, the start-up state, the
// Events box, "Enable Server" and the ways the dialog closes.

#include "DialogFixture.h"
#include "LogView.h"

#include <QApplication>
#include <QChar>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <map>

using namespace servertest;
using namespace server;
using platform::DialogUnitsToPixels;

namespace {

// Decides how the template test finds a control and which widget class and properties it expects
// of it.
enum class Kind { Button, Edit, ReadOnlyEdit, EventsBox, Label, Group };

// Position and size are in dialog units, as in the template; ExpectedRect turns them into pixels.
struct ExpectedControl {
    int id; // NO_CONTROL_ID for labels and group boxes
    Kind kind;
    const char* text;
    int x, y, width, height;
};

// Dialog 1084 as it is laid out, in tab order.
const ExpectedControl TEMPLATE_1084[] = {
    {IDC_SHUTDOWN_SERVER, Kind::Button, "Shutdown Server", 30, 127, 77, 14},
    {platform::NO_CONTROL_ID, Kind::Label, "Port (decimal)", 18, 35, 45, 8},
    {IDC_PORT, Kind::Edit, "8000", 67, 33, 32, 12},
    {platform::NO_CONTROL_ID, Kind::Group, "Communication configuration", 5, 3, 134, 66},
    {platform::NO_CONTROL_ID, Kind::Label, "Local IP address", 10, 17, 53, 8},
    {IDC_LOCAL_ADDRESS, Kind::ReadOnlyEdit, "127.0.0.1", 66, 16, 67, 12},
    {platform::NO_CONTROL_ID, Kind::Label, "Number of connected clients", 6, 74, 92, 8},
    {IDC_CONNECTION_COUNT, Kind::ReadOnlyEdit, "0", 100, 72, 18, 12},
    {IDC_ENABLE_SERVER, Kind::Button, "Enable Server", 41, 49, 61, 14},
    {IDC_EVENTS, Kind::EventsBox, "", 150, 13, 138, 123},
    {platform::NO_CONTROL_ID, Kind::Group, "Events", 144, 3, 149, 140},
    {platform::NO_CONTROL_ID, Kind::Label, "Number of active games", 6, 89, 78, 8},
    {IDC_GAME_COUNT, Kind::ReadOnlyEdit, "0", 100, 88, 18, 12},
    {IDC_CLEAR_EVENT_LIST, Kind::Button, "Clear Event List", 37, 107, 63, 14},
};

// Uses the default base units for the conversion, so the expected geometry follows the same font
// metrics as DialogUnitsToPixels and no pixel values are written down here.
QRect ExpectedRect(const ExpectedControl& control) {
    const auto r = DialogUnitsToPixels(platform::DefaultDialogBaseUnits(), control.x, control.y,
                                       control.width, control.height);
    return QRect(r.x, r.y, r.width, r.height);
}

// Labels and group boxes share NO_CONTROL_ID, so their text is the one thing to find them by. Any
// kind but Label searches the group boxes, the first match wins, and a null result makes the
// caller's assertion fail.
QWidget* FindUnnamed(QWidget* window, Kind kind, const QString& text) {
    if (kind == Kind::Label) {
        for (auto* label : window->findChildren<QLabel*>()) {
            if (label->text() == text) {
                return label;
            }
        }
    } else {
        for (auto* group : window->findChildren<QGroupBox*>()) {
            if (group->title() == text) {
                return group;
            }
        }
    }
    return nullptr;
}

// sendEvent delivers the key before it returns, so a test can check the effect on the next line
// without running the event loop. It bypasses the focus: the key goes to the target given.
void PressKey(QWidget* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

// The count includes "." and ".." and the descriptor that opendir itself uses. This surplus is the
// same in each call, so compare two results rather than reading one as an exact number.
int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) {
            ++count;
        }
        ::closedir(dir);
    }
    return count;
}

// These tests connect through SocketPeer to a port that is really bound, so they also cover what
// the operating system does with sockets.
class ServerDialog : public DialogTest {};
// Here a MemoryNetwork takes the place of the sockets, which lets a test read back who listens and
// which datagrams were sent.
class ServerDialogInMemory : public MemoryDialogTest {};

} // namespace

TEST_F(ServerDialog, IsBuiltFromTemplate1084) {
    QWidget* window = dialog.Window();
    EXPECT_EQ(window->windowTitle().toStdString(), "Network Game  'Noughts and Crosses'  SERVER");
    // Only the size matters; the position passed in is zero and is not compared.
    const auto size = DialogUnitsToPixels(platform::DefaultDialogBaseUnits(), 0, 0, 299, 147);
    EXPECT_EQ(window->width(), size.width);
    EXPECT_EQ(window->height(), size.height);

    for (const ExpectedControl& control : TEMPLATE_1084) {
        const QString text = QString::fromUtf8(control.text);
        // A control with an id is looked up through the dialog, one without by its text, so a
        // wrong caption on a label or group box shows up as a missing widget.
        QWidget* widget = control.id == platform::NO_CONTROL_ID
                              ? FindUnnamed(window, control.kind, text)
                              : dialog.ControlWidget(control.id);
        ASSERT_NE(widget, nullptr) << control.id << " " << control.text;
        EXPECT_EQ(widget->geometry(), ExpectedRect(control)) << control.id << " " << control.text;
        EXPECT_TRUE(widget->isEnabled()) << control.id;
        switch (control.kind) {
        case Kind::Button: {
            auto* button = qobject_cast<QPushButton*>(widget);
            ASSERT_NE(button, nullptr) << control.id;
            EXPECT_EQ(button->text(), text);
            break;
        }
        case Kind::Edit:
        case Kind::ReadOnlyEdit: {
            auto* edit = qobject_cast<QLineEdit*>(widget);
            ASSERT_NE(edit, nullptr) << control.id;
            EXPECT_EQ(edit->text(), text) << control.id;
            // Both kinds of edit field run through the same checks and differ in this flag alone.
            // The port is the one field the user may type in.
            EXPECT_EQ(edit->isReadOnly(), control.kind == Kind::ReadOnlyEdit) << control.id;
            EXPECT_TRUE(edit->hasFrame()) << control.id;
            break;
        }
        case Kind::EventsBox: {
            auto* box = dynamic_cast<platform::LogView*>(widget);
            ASSERT_NE(box, nullptr) << "a read-only log";
            EXPECT_EQ(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
            EXPECT_TRUE(box->IsEmpty());
            break;
        }
        case Kind::Label:
        case Kind::Group:
            // If a label or group box accepted the focus, it would become an extra stop between
            // the real controls.
            EXPECT_EQ(widget->focusPolicy(), Qt::NoFocus) << control.text;
            break;
        }
    }
}

TEST_F(ServerDialog, TabsThroughItsControlsInTemplateOrderFromShutdownServer) {
    dialog.Window()->show();
    QApplication::processEvents();
    EXPECT_EQ(dialog.FocusedControlId(), IDC_SHUTDOWN_SERVER);

    // Qt's focus chain also holds widgets that are not in the template, such as the inner parts of
    // a scrolling box. The map lets the walk below skip whatever has no id here.
    std::map<QWidget*, int> ids;
    for (const ExpectedControl& control : TEMPLATE_1084) {
        if (control.id != platform::NO_CONTROL_ID) {
            ids[dialog.ControlWidget(control.id)] = control.id;
        }
    }
    std::vector<int> order;
    QWidget* start = dialog.ControlWidget(IDC_SHUTDOWN_SERVER);
    QWidget* widget = start;
    // The focus chain is a ring, so the walk ends on coming back to its start. It begins with the
    // body because the start is itself the first stop. The limit of 20 ends the walk should more
    // stops be recorded than the dialog can have.
    do {
        if (ids.count(widget) && (widget->focusPolicy() & Qt::TabFocus)) {
            order.push_back(ids[widget]);
        }
        widget = widget->nextInFocusChain();
    } while (widget != start && order.size() < 20);
    EXPECT_EQ(order, (std::vector<int>{IDC_SHUTDOWN_SERVER, IDC_PORT, IDC_LOCAL_ADDRESS,
                                       IDC_CONNECTION_COUNT, IDC_ENABLE_SERVER, IDC_EVENTS,
                                       IDC_GAME_COUNT, IDC_CLEAR_EVENT_LIST}));
}

TEST_F(ServerDialog, NeitherListensNorPollsNorAdvertisesBeforeEnableServer) {
    EXPECT_FALSE(dialog.IsTimerRunning(corvane::POLL_TIMER));
    EXPECT_FALSE(dialog.IsTimerRunning(corvane::ADVERTISEMENT_TIMER));
    SocketPeer early(11, port);
    EXPECT_FALSE(early.IsConnected()) << "nothing listens yet";
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ServerDialog, EnableServerListensPollsAdvertisesAndLocksThePort) {
    Enable();
    EXPECT_FALSE(dialog.IsDlgItemEnabled(IDC_PORT));
    EXPECT_FALSE(dialog.IsDlgItemEnabled(IDC_ENABLE_SERVER));
    EXPECT_TRUE(dialog.IsDlgItemEnabled(IDC_SHUTDOWN_SERVER));
    EXPECT_TRUE(dialog.IsTimerRunning(corvane::POLL_TIMER));
    EXPECT_TRUE(dialog.IsTimerRunning(corvane::ADVERTISEMENT_TIMER));
    Connect(11);
    EXPECT_EQ(Events(), (std::vector<std::string>{"Client 127.0.0.11 Connected"}));
    EXPECT_EQ(ConnectionCount(), 1);

    // A second start would try to bind the port the server already holds and bring up the bind
    // error, so an empty box list shows that the click had no effect.
    dialog.ClickDlgItem(IDC_ENABLE_SERVER);
    EXPECT_TRUE(boxes.empty()) << "a disabled button does nothing";
}

TEST_F(ServerDialog, APortHeldByALiveServerFailsTheBindUntilThePortIsChanged) {
    // Takes the same default port first and has to live to the end of the test, since its
    // listening socket is what makes the bind fail.
    VAvuzavoRaduvavAVERAV other(TEST_SEED);
    ASSERT_TRUE(other.Create());
    other.ClickDlgItem(IDC_ENABLE_SERVER);
    ASSERT_TRUE(boxes.empty());

    // Taken after the other server has started and just before the attempt, so that a difference
    // can come from the failed attempt alone.
    const int descriptors = OpenDescriptors();
    dialog.ClickDlgItem(IDC_ENABLE_SERVER);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Bind failed !\nPort is probably in use");
    EXPECT_EQ(boxes[0].caption, "VAvuzavoRaduvavAVERAV");
    EXPECT_EQ(boxes[0].owner, dialog.Window()) << "the box belongs to the window that failed";
    EXPECT_EQ(OpenDescriptors(), descriptors) << "the failed attempt's socket is closed";
    // After a failure the field and the button must remain usable, or the user could not pick
    // another port and try again. The second half of the test does just that.
    EXPECT_TRUE(dialog.IsDlgItemEnabled(IDC_PORT));
    EXPECT_TRUE(dialog.IsDlgItemEnabled(IDC_ENABLE_SERVER));
    EXPECT_FALSE(dialog.IsTimerRunning(corvane::POLL_TIMER));

    boxes.clear();
    Enable("8001");
    // Connect goes to the port the fixture has stored, so this has to follow the number typed into
    // the dialog.
    port = 8001;
    Connect(11);
    EXPECT_EQ(ConnectionCount(), 1);
}

TEST_F(ServerDialog, ARestartedServerBindsAtOnceWhileItsLastConnectionsLinger) {
    {
        VAvuzavoRaduvavAVERAV earlier(TEST_SEED);
        ASSERT_TRUE(earlier.Create());
        earlier.ClickDlgItem(IDC_ENABLE_SERVER);
        SocketPeer peer(11, port);
        ASSERT_TRUE(peer.IsConnected());
        // The first poll accepts the waiting connection, the second reads the disconnect message
        // and closes the socket. With a single poll the peer would still be connected and the
        // shutdown below would ask its question.
        earlier.OnTimer(corvane::POLL_TIMER);
        peer.SendDisconnect();
        earlier.OnTimer(corvane::POLL_TIMER);
        // The server closed first, so its end of the connection lingers.
        ASSERT_TRUE(peer.IsClosedByServer());
        earlier.ClickDlgItem(IDC_SHUTDOWN_SERVER);
        ASSERT_TRUE(earlier.IsEnded());
    }
    // The side that closes first keeps the connection in TIME_WAIT for a while, and during that
    // time a plain bind to the same port can fail as "address in use". The new server has to start
    // regardless, so that a restart needs no waiting.
    Enable();
    Connect(12);
}

TEST_F(ServerDialog, WritesOneEventPerLineWithSeparatorsOnlyBetweenLines) {
    Enable();
    EXPECT_EQ(EventText(), "");
    Connect(11);
    EXPECT_EQ(EventText(), "Client 127.0.0.11 Connected");
    Connect(12);
    // Two events give one "\r\n": the separator is written in front of a line that follows
    // another, not after each line.
    EXPECT_EQ(EventText(), "Client 127.0.0.11 Connected\r\nClient 127.0.0.12 Connected");

    dialog.ClickDlgItem(IDC_CLEAR_EVENT_LIST);
    EXPECT_EQ(EventText(), "");
    dialog.ClickDlgItem(IDC_CLEAR_EVENT_LIST);
    EXPECT_EQ(EventText(), "") << "clearing an empty list leaves it empty";
    Connect(13);
    EXPECT_EQ(EventText(), "Client 127.0.0.13 Connected") << "no separator after a clear";
    EXPECT_EQ(ConnectionCount(), 3) << "clearing the list touches nothing else";
}

TEST_F(ServerDialog, ATimerOtherThanPollAndAdvertisementChangesNothing) {
    Enable();
    // Made directly and not through Connect, so that no poll takes place. The system completes the
    // connection while it waits in the listening queue, which is why the peer is connected
    // although the server still counts nobody.
    SocketPeer waiting(11, port);
    ASSERT_TRUE(waiting.IsConnected());
    dialog.OnTimer(3);
    dialog.OnTimer(0);
    EXPECT_EQ(ConnectionCount(), 0) << "no poll ran";
    EXPECT_TRUE(Events().empty());
    // The same waiting connection is picked up now, which proves that the count of zero above was
    // due to the timer ids and not to a failed connection.
    dialog.OnTimer(corvane::POLL_TIMER);
    EXPECT_EQ(ConnectionCount(), 1);
    EXPECT_TRUE(dialog.IsTimerRunning(corvane::POLL_TIMER)) << "each poll starts the next";
}

TEST_F(ServerDialog, EscapeAndTheCloseButtonAskAsShutdownServerDoesWhilePlayersAreConnected) {
    Enable();
    SocketPeer& peer = Connect(11);
    dialog.Window()->show();
    QApplication::processEvents();

    // The Events box gets the focus because it is a text widget that could keep keys for itself.
    // Escape pressed there still has to reach the dialog.
    dialog.SetFocusTo(IDC_EVENTS);
    QApplication::processEvents();
    ASSERT_EQ(dialog.FocusedControlId(), IDC_EVENTS);
    PressKey(dialog.ControlWidget(IDC_EVENTS), Qt::Key_Return);
    EXPECT_FALSE(dialog.IsEnded()) << "Enter does not close the dialog";
    EXPECT_TRUE(boxes.empty()) << "nor does it ask";

    // The answer the message box hook gives from here on. It must be set before the key press,
    // since the question is asked and answered within that call.
    yesNoAnswer = platform::IDNO;
    PressKey(dialog.ControlWidget(IDC_EVENTS), Qt::Key_Escape);
    dialog.Window()->close();
    ASSERT_EQ(boxes.size(), 2u) << "Escape and the close button each ask";
    for (const platform::MessageBoxRequest& box : boxes) {
        EXPECT_EQ(box.text, "Shut down the server? 1 player is connected.");
        EXPECT_EQ(box.caption, server::SERVER_DIALOG_TEMPLATE.caption);
        EXPECT_EQ(box.buttons, platform::BoxButtons::YesNo);
        EXPECT_EQ(box.owner, dialog.Window());
    }
    EXPECT_FALSE(dialog.IsEnded()) << "No keeps the server running";
    // Waits a little, so that a close arriving late would still be noticed.
    EXPECT_FALSE(peer.IsClosedByServer(200ms));

    yesNoAnswer = platform::IDYES;
    dialog.Window()->close();
    EXPECT_TRUE(dialog.IsEnded());
    // Ending by the close button gives IDCANCEL, the same result as ending by Shutdown Server.
    EXPECT_EQ(dialog.Result(), platform::IDCANCEL);
    EXPECT_EQ(ConnectionCount(), 0) << "Yes closes every connection first";
    EXPECT_TRUE(peer.IsClosedByServer());
    EXPECT_EQ(Events().back(), "127.0.0.11 Disconnected");

    // A second dialog that was never enabled and so has no players.
    VAvuzavoRaduvavAVERAV idle(TEST_SEED);
    ASSERT_TRUE(idle.Create());
    idle.Window()->show();
    PressKey(idle.Window(), Qt::Key_Escape);
    EXPECT_TRUE(idle.IsEnded()) << "with nobody connected Escape ends it at once";
    // Two questions answered with No and one with Yes; Escape in the idle dialog added none.
    EXPECT_EQ(boxes.size(), 3u) << "without a question";
}

TEST_F(ServerDialog, ShutdownServerAsksFirstOnlyWhilePlayersAreConnected) {
    Enable();
    SocketPeer& first = Connect(11);
    Connect(12);
    yesNoAnswer = platform::IDNO;
    dialog.ClickDlgItem(IDC_SHUTDOWN_SERVER);
    ASSERT_EQ(boxes.size(), 1u);
    // The wording follows the count: "2 players are" here, "1 player is" for a single one.
    EXPECT_EQ(boxes[0].text, "Shut down the server? 2 players are connected.");
    EXPECT_EQ(boxes[0].buttons, platform::BoxButtons::YesNo);
    EXPECT_FALSE(dialog.IsEnded()) << "No keeps the server running";
    EXPECT_EQ(ConnectionCount(), 2);
    EXPECT_FALSE(first.IsClosedByServer(200ms));

    yesNoAnswer = platform::IDYES;
    dialog.ClickDlgItem(IDC_SHUTDOWN_SERVER);
    // One question for each click on the running server, the refused one included.
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(dialog.IsEnded());
    EXPECT_EQ(ConnectionCount(), 0);
    EXPECT_TRUE(first.IsClosedByServer());

    VAvuzavoRaduvavAVERAV idle(TEST_SEED);
    ASSERT_TRUE(idle.Create());
    idle.ClickDlgItem(IDC_SHUTDOWN_SERVER);
    EXPECT_TRUE(idle.IsEnded());
    EXPECT_EQ(boxes.size(), 2u) << "nobody connected: nothing asks";
}

TEST_F(ServerDialog, EnterOnAFocusedButtonPressesIt) {
    dialog.Window()->show();
    dialog.SetFocusTo(IDC_ENABLE_SERVER);
    QApplication::processEvents();
    // Enter acts on a button that has the focus, whereas the same key does nothing in the Events
    // box.
    PressKey(dialog.ControlWidget(IDC_ENABLE_SERVER), Qt::Key_Return);
    EXPECT_FALSE(dialog.IsEnded());
    EXPECT_FALSE(dialog.IsDlgItemEnabled(IDC_ENABLE_SERVER)) << "the server was enabled";
}

TEST(ServerStartUp, AHostWithoutANameOrAnAddressGetsABoxAndNoDialog) {
    CORVANE_REQUIRE_PRIVATE_NETWORK();
    // With no name to resolve and no interface but loopback, the host has no
    // address another computer could reach.
    if (::unshare(CLONE_NEWUTS) != 0) {
        // Changing the host name needs a UTS namespace of its own, or the name of the whole
        // machine would change. Creating one takes privileges that a test run may lack, hence a
        // skip and not a failure.
        GTEST_SKIP() << "cannot give the test a host name of its own";
    }
    // Zeroed and filled to one byte less than its size, because gethostname need not terminate a
    // name that it cuts off.
    char original[256] = {};
    ::gethostname(original, sizeof original - 1);
    ASSERT_EQ(::sethostname("", 0), 0);

    std::vector<platform::MessageBoxRequest> boxes;
    // The hook writes to the local vector, so it has to be removed before the vector goes out of
    // scope.
    platform::SetMessageBoxHook([&](const platform::MessageBoxRequest& request) {
        boxes.push_back(request);
        return platform::IDOK;
    });
    VAvuzavoRaduvavAVERAV dialog(TEST_SEED);
    const int result = dialog.DoModal();
    // The hook and the host name are put back before the first check on the result, since a
    // failing ASSERT leaves the test at once and would skip the clean-up.
    platform::SetMessageBoxHook(nullptr);
    ::sethostname(original, std::strlen(original));

    EXPECT_EQ(result, platform::IDCANCEL);
    EXPECT_FALSE(dialog.Window()->isVisible());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Failed to get local address!");
    EXPECT_EQ(boxes[0].caption, "Server");
    EXPECT_EQ(boxes[0].owner, dialog.Window()) << "even before the window is shown";
}

TEST_F(ServerDialogInMemory, ListensOnAndAdvertisesThePortAsTheFieldReadsIt) {
    struct Case {
        const char* field;
        uint16_t port;
    };
    // The field is read up to the first character that is no digit, and the low 16 bits of the
    // number are kept: "8001x" gives 8001, 70000 - 65536 = 4464, and -1 becomes 65535. Text
    // without a leading number gives 0.
    for (const Case& c : {Case{"8001x", 8001}, Case{"70000", 4464}, Case{"-1", 65535}, Case{"", 0},
                          Case{"0", 0}, Case{"none", 0}}) {
        // A network for each case, so that listeners and datagrams of the case before do not
        // count.
        platform::MemoryNetwork own;
        VAvuzavoRaduvavAVERAV server(TEST_SEED, own);
        ASSERT_TRUE(server.Create());
        server.SetDlgItemText(IDC_PORT, c.field);
        server.ClickDlgItem(IDC_ENABLE_SERVER);
        // The message is evaluated only if the assertion fails, and then there is a box, so
        // front() has an element to return.
        ASSERT_TRUE(boxes.empty()) << c.field << ": " << boxes.front().text;
        server.OnTimer(corvane::ADVERTISEMENT_TIMER);
        ASSERT_EQ(own.Datagrams().size(), 1u) << c.field;
        const auto& bytes = own.Datagrams()[0].bytes;
        ASSERT_EQ(bytes.size(), 44u);
        // The port is sent with its high byte first: 8001 is 0x1F41, so byte 40 holds 0x1F and
        // byte 41 holds 0x41.
        EXPECT_EQ(bytes[40], c.port >> 8) << c.field;
        EXPECT_EQ(bytes[41], c.port & 0xFF) << c.field;
        // Port 0 names no particular port to look for, so for those cases the advertised number is
        // the whole check.
        if (c.port != 0) {
            const auto address = platform::AddressOctets(server.LocalAddress());
            EXPECT_TRUE(own.IsListening(platform::MakeSocketAddress(address, c.port)))
                << c.field << " listens on " << c.port;
        }
    }
}

TEST_F(ServerDialogInMemory, ShutdownServerClosesEveryConnectionAndEndsTheDialog) {
    dialog.ClickDlgItem(IDC_ENABLE_SERVER);
    for (uint8_t host : {11, 12}) {
        Connect(host);
    }
    dialog.ClickDlgItem(IDC_SHUTDOWN_SERVER);
    // The connections are closed in the order of their slots, and each one gets its own event
    // before the dialog ends.
    EXPECT_EQ(Events(), (std::vector<std::string>{
                            "Client 127.0.0.11 Connected", "Client 127.0.0.12 Connected",
                            "127.0.0.11 Disconnected", "127.0.0.12 Disconnected"}));
    EXPECT_EQ(dialog.GetDlgItemText(IDC_CONNECTION_COUNT), "0");
    // Checked at the peers' ends as well: a count of zero in the dialog alone would not prove that
    // the connections were closed.
    EXPECT_TRUE(peers[0].End().ServerClosed());
    EXPECT_TRUE(peers[1].End().ServerClosed());
    EXPECT_TRUE(dialog.IsEnded());
    EXPECT_EQ(dialog.Result(), platform::IDCANCEL);
    EXPECT_FALSE(network.IsListening(dialog.ListeningAddress()))
        << "the listening socket is closed";
}

TEST_F(ServerDialogInMemory, NoAliasCanAddALineToTheEventsBoxOrReorderWhatItShows) {
    dialog.ClickDlgItem(IDC_ENABLE_SERVER);
    TestPeer& peer = Connect(11);
    // Each alias is one character that breaks or reorders a line, followed by eight characters
    // that could pass for an address at the start of a new event. The literals are split because
    // the digit after the escape would otherwise be read as part of it.
    const std::string forgers[] = {
        "\xE2\x80\xA9"
        "10.0.0.1", // paragraph separator
        "\xE2\x80\xA8"
        "10.0.0.1", // line separator
        "\xEF\xB7\x90"
        "10.0.0.1", // noncharacter U+FDD0
        "\xEF\xB7\x91"
        "10.0.0.1", // noncharacter U+FDD1
        "\xC2\x85"
        "10.0.0.1", // next line
        "\xE2\x80\xAE"
        "1.0.0.01", // right-to-left override
        "\xE2\x81\xA7"
        "1.0.0.01", // right-to-left isolate
    };
    for (const std::string& alias : forgers) {
        peer.Register(alias);
        dialog.OnTimer(corvane::POLL_TIMER);
    }
    peer.SendDisconnect();
    dialog.OnTimer(corvane::POLL_TIMER);
    // The box's own text: one line per event, each of them plain.
    const std::string text = dialog.GetDlgItemText(IDC_EVENTS);
    const QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Line feed and carriage return are the only control characters allowed, because the box
    // itself puts them between events.
    for (const QChar c : shown) {
        EXPECT_FALSE(c.category() == QChar::Separator_Line ||
                     c.category() == QChar::Separator_Paragraph ||
                     c.category() == QChar::Other_Format || c.isNonCharacter() ||
                     (c.category() == QChar::Other_Control && c != u'\n' && c != u'\r'))
            << "U+" << std::hex << static_cast<unsigned>(c.unicode()) << " reached the box";
    }
    const std::vector<std::string> events = Events();
    // One event for the connection, one for each of the seven aliases and two for the disconnect,
    // ten in all. An alias that managed to add a line would raise the number.
    ASSERT_EQ(events.size(), 1 + std::size(forgers) + 2);
    for (std::size_t i = 0; i < std::size(forgers); ++i) {
        EXPECT_EQ(events[1 + i],
                  "Alias '?" + forgers[i].substr(forgers[i].size() - 8) + "' refused");
    }
    // Two blanks, with the empty alias between them: all registrations were refused, so the player
    // left without a name.
    EXPECT_EQ(events[events.size() - 2], "Client  Disconnected");
    EXPECT_EQ(events.back(), "127.0.0.11 Disconnected");
}
