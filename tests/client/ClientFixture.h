#pragma once

// The real client dialog, built offscreen on the network in memory and driven
// through its handlers and OnTimer with ticks the test gives itself, facing a
// ScriptedServer. Its clock is the test's, and message boxes are recorded
// instead of shown.

#include "ClientDialog.h"
#include "ClientTemplate.h"
#include "Constants.h"
#include "MemoryNetwork.h"
#include "ScriptedServer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace corvane::test {

struct Box {
    std::string text;
    std::string caption;
    platform::BoxButtons buttons = platform::BoxButtons::Ok;
    std::string own = {}; // the text of the client's own button, with OkAndOwn
    int defaultButton = platform::KIND_DEFAULT_BUTTON; // what Enter presses
    bool operator==(const Box&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Box& box) {
    return out << '"' << box.text << "\" / \"" << box.caption << "\" / buttons "
               << static_cast<int>(box.buttons) << " \"" << box.own << "\" / default "
               << box.defaultButton;
}

// The box of a game's end: Play Again is what Enter presses, so a key typed
// just after the last move does not end the program.
inline Box GameOverBox(const std::string& text) {
    return {text, "Game Over", platform::BoxButtons::OkAndOwn, "Play Again", client::IDPLAYAGAIN};
}

inline const Box CONNECT_FAILED{
    "Connect failed !\n\nIs server address correct ?\nIs port correct ?\nIs server running ?",
    "CDizoverUzivariCLIENT"};

inline const Box LOST{"The connection to the server was lost.", "'Noughts and Crosses' Client",
                      platform::BoxButtons::OkAndOwn, "Reconnect"};
inline const Box LOST_IN_GAME{"The connection to the server was lost.\nThe game is over.",
                              "'Noughts and Crosses' Client", platform::BoxButtons::OkAndOwn,
                              "Reconnect"};

// The client's clock, moved by the test.
struct ManualClock {
    client::TimePoint now = client::TimePoint{} + std::chrono::hours(1);
    client::ClockFunction Function() {
        return [this] { return now; };
    }
    void Advance(client::Clock::duration by) { now += by; }
};

inline GameMessage Message(int32_t type) {
    GameMessage message;
    message.messageType = type;
    return message;
}

// The server's address and port: they take typing while not connected.
inline const std::set<int> SERVER_FIELDS{1062, 1063, 1064, 1065, 1066};
// What the player can use while not connected: those fields, and "Play the
// Computer".
inline const std::set<int> NOT_CONNECTED{1062, 1063, 1064, 1065, 1066, 1086};

inline int CellId(int cell) {
    return client::IDC_CELL_FIRST + cell;
}

inline void PressKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                     const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(target, &release);
}

// A left click as the window system delivers it: the widget under the mouse
// takes the focus if it takes focus by clicking, then gets the press and the
// release.
inline void ClickLikeAUser(QWidget* widget, QPoint at) {
    if (widget->isEnabled() && (widget->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus) {
        widget->setFocus(Qt::MouseFocusReason);
    }
    const QPointF global(widget->mapToGlobal(at));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

inline void ClickLikeAUser(QWidget* widget) {
    ClickLikeAUser(widget, widget->rect().center());
}

// Records every message box; a test may act inside a box through onBox, as
// the ticks that arrive while a box is open do, and choose the button its
// user presses through answer (OK, or Yes, unless it says otherwise).
class BoxRecorder {
public:
    BoxRecorder() {
        platform::SetMessageBoxHook([this](const platform::MessageBoxRequest& request) {
            boxes.push_back({request.text, request.caption, request.buttons,
                             request.buttons == platform::BoxButtons::OkAndOwn ? request.own.text
                                                                               : std::string(),
                             request.defaultButton});
            owners.push_back(request.owner);
            if (onBox) {
                onBox(boxes.back());
            }
            if (answer) {
                return answer(boxes.back());
            }
            return request.buttons == platform::BoxButtons::YesNo ? platform::IDYES
                                                                  : platform::IDOK;
        });
    }
    ~BoxRecorder() { platform::SetMessageBoxHook(nullptr); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    std::vector<Box> boxes;
    // The window each box belongs to.
    std::vector<const QWidget*> owners;
    std::function<void(const Box&)> onBox;
    std::function<int(const Box&)> answer;
};

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        recorder = std::make_unique<BoxRecorder>();
        ASSERT_TRUE(dialog.Create());
    }
    void TearDown() override { recorder.reset(); }

    // The window on the test's network and clock; the last server is kept in
    // `remembered`.
    ClientSetup WindowSetup(std::optional<client::ServerEndpoint> server = std::nullopt) {
        ClientSetup setup;
        setup.network = &network;
        setup.clock = clock.Function();
        setup.lookUpLocalAddress = [] { return std::optional<platform::Ipv4>(LOCAL_ADDRESS); };
        setup.recallServer = [this] { return remembered; };
        setup.rememberServer = [this](const client::ServerEndpoint& server) {
            remembered = server;
        };
        setup.server = server;
        return setup;
    }

    static constexpr platform::Ipv4 LOCAL_ADDRESS{10, 0, 0, 2};

    void Tick() { dialog.OnTimer(ADVERTISEMENT_TIMER); }
    void Poll() { dialog.OnTimer(POLL_TIMER); }

    std::string Text(int id) const { return dialog.GetDlgItemText(id); }
    bool Enabled(int id) const { return dialog.IsDlgItemEnabled(id); }
    const std::vector<Box>& Boxes() const { return recorder->boxes; }
    QWidget* Widget(int id) const { return dialog.ControlWidget(id); }
    // Where the keyboard's keys go: the focused control, or the window.
    QWidget* KeyboardTarget() const {
        QWidget* focus = dialog.Window()->focusWidget();
        return focus != nullptr ? focus : dialog.Window();
    }

    // The controls that follow the client's state, those enabled now. "Done",
    // the game texts and the two status edits are left out: they never change.
    std::set<int> EnabledStateControls() const {
        std::set<int> enabled;
        for (int id : {1062, 1063, 1064, 1065, 1066, 1068, 1069, 1070, 1071, 1072, 1086}) {
            if (Enabled(id)) {
                enabled.insert(id);
            }
        }
        for (int cell = 0; cell < BOARD_CELLS; ++cell) {
            if (Enabled(CellId(cell))) {
                enabled.insert(CellId(cell));
            }
        }
        return enabled;
    }

    std::vector<std::string> PlayerList() const {
        std::vector<std::string> entries;
        for (int i = 0; i < dialog.ListGetCount(client::IDC_PLAYER_LIST); ++i) {
            entries.push_back(dialog.ListGetText(client::IDC_PLAYER_LIST, i));
        }
        return entries;
    }

    std::vector<std::string> BoardTexts() const {
        std::vector<std::string> cells;
        for (int cell = 0; cell < BOARD_CELLS; ++cell) {
            cells.push_back(Text(CellId(cell)));
        }
        return cells;
    }

    // Discovers `server` from its advertisement and connects to it: the tick
    // begins the connect, and the poll after it learns that it is made.
    void ConnectTo(ScriptedServer& server) {
        server.Advertise();
        Tick();
        ASSERT_EQ(Text(client::IDC_CONNECTION_STATUS), "Server discovered");
        Poll();
        ASSERT_EQ(Text(client::IDC_CONNECTION_STATUS), "Connected to Server");
        ASSERT_TRUE(server.HasClient());
    }

    // Connects to `server` and registers `alias` there.
    void RegisterWith(ScriptedServer& server, const std::string& alias) {
        ConnectTo(server);
        dialog.SetDlgItemText(client::IDC_ALIAS, alias);
        dialog.ClickDlgItem(client::IDC_REGISTER);
        const auto registration = server.Receive();
        ASSERT_TRUE(registration);
        ASSERT_EQ(DecodeGameMessage(*registration).messageType, REGISTER_ALIAS);
    }

    // The server sends `message` and the client takes it with one poll.
    void Deliver(ScriptedServer& server, const GameMessage& message) {
        server.Send(message);
        Poll();
    }

    void DeliverPlayers(ScriptedServer& server, const std::string& aliasList) {
        GameMessage players;
        players.messageType = AVAILABLE_PLAYERS;
        players.aliasList = aliasList;
        Deliver(server, players);
    }

    void DeliverStartGame(ScriptedServer& server, int32_t token, uint8_t yourTurn,
                          const std::string& opponent = "opponent") {
        GameMessage start;
        start.messageType = START_GAME;
        start.alias = opponent;
        start.token = token;
        start.yourTurn = yourTurn;
        Deliver(server, start);
    }

    void DeliverOpponentMove(ScriptedServer& server, int32_t cell) {
        GameMessage move;
        move.messageType = OPPONENT_MOVE;
        move.cell = cell;
        Deliver(server, move);
    }

    // Connected, registered and in a game against "opponent".
    void PlayAgainst(ScriptedServer& server, int32_t token, uint8_t yourTurn) {
        RegisterWith(server, "me");
        DeliverPlayers(server, "opponent");
        DeliverStartGame(server, token, yourTurn);
    }

    platform::MemoryNetwork network;
    ManualClock clock;
    std::optional<client::ServerEndpoint> remembered;
    std::unique_ptr<BoxRecorder> recorder;
    CDizoverUzivariCLIENT dialog{WindowSetup()};
};

// The record the client sent, decoded, or a failure when none came.
inline GameMessage ReceivedMessage(ScriptedServer& server) {
    const auto record = server.Receive();
    EXPECT_TRUE(record) << "the client sent no record";
    return record ? DecodeGameMessage(*record) : Message(-1);
}

} // namespace corvane::test
