// The server's whole receive path: a real server dialog, enabled on a
// loopback port, and any number of fake connections that send it whatever
// the input says: whole records built from it, raw bytes, bursts, orderly
// closes and resets. After every poll the server's tables must hold:
//
//  - the two counts shown equal the in-use slots of each table;
//  - a free connection slot has no alias, an in-use one an alias that fits
//    and holds no comma or control character;
//  - every game is between two distinct, connected players (registered when
//    it began, which START_GAME shows: a player may register anew, even
//    with no alias, while it plays), no connection plays two games, the
//    player to move is one of them;
//  - every board holds only -1, 0 and 1, no line and no full board (either
//    would have ended the game), and its marks follow the turns;
//
// and what each fake connection receives must be whole records of the four
// types the server sends, each with only its own fields set, no relayed
// move off the board, and nothing after a game's result but the end of the
// connection.
//
// The input is a little program, one operation per byte with its operands
// in the bytes after it (see Run::Operate):
//   0       connect a new fake connection, then poll
//   1 k ... send connection k a record built from the bytes, then poll
//   2 k n   send connection k a whole record of the next 196 bytes (n has
//           its top bit set) or the next n % 64 bytes as they are
//   3 k     close connection k;  4 k  reset it
//   5       poll
//   6 k     connection k never reads again
//   7 k n   send connection k a burst of records built from the bytes, then
//           poll

#include "FuzzCheck.h"
#include "PrivateNetwork.h"
#include "QtFuzzing.h"

#include "Constants.h"
#include "Dialog.h"
#include "GameMessage.h"
#include "GameRules.h"
#include "ServerDialog.h"
#include "ServerTemplate.h"
#include "Text.h"
#include "WireFormat.h"

#include <QApplication>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace corvane;

namespace {

constexpr std::size_t MAX_FAKE_CONNECTIONS = 14; // more than the server holds
constexpr int MAX_OPERATIONS = 160;

// Aliases that make players find each other, and every kind the server must
// refuse or cut.
const std::string ALIASES[] = {"ann",       "ANN",    "bob",
                               "Bob",       "cy",     "",
                               "a,b",       "x\x01y", "ABCDEFGHIJKLMNOP",
                               "tab\there", "\x7f",   "fifteen-chars-x"};

class Input {
public:
    Input(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool Done() const { return m_at >= m_size; }
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    int32_t Int32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value |= static_cast<uint32_t>(Byte()) << (8 * i);
        }
        return static_cast<int32_t>(value);
    }
    std::vector<uint8_t> Bytes(std::size_t n) {
        std::vector<uint8_t> bytes;
        while (n-- > 0 && !Done()) {
            bytes.push_back(Byte());
        }
        return bytes;
    }

private:
    const uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

struct FakeConnection {
    int fd = -1;
    bool reading = true;
    bool ended = false;      // the server closed it
    bool orderly = false;    // with an orderly close, not a reset
    bool resultSeen = false; // a win, loss or draw arrived
    bool inGame = false;     // between START_GAME and END_OF_GAME
    std::vector<uint8_t> pending;
};

bool IsZero(const GameMessageBytes& bytes, std::size_t from, std::size_t to) {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(to),
                       [](uint8_t b) { return b == 0; });
}

bool OnlyFieldsOf(const GameMessageBytes& bytes, int32_t type) {
    namespace L = GameMessageLayout;
    switch (type) {
    case REGISTER_ALIAS: // a refused alias, told back to its sender
        return IsZero(bytes, L::ALIAS_LIST, 196);
    case AVAILABLE_PLAYERS:
        return IsZero(bytes, L::ALIAS, L::ALIAS_LIST) && IsZero(bytes, L::CELL, 196);
    case OPPONENT_MOVE:
        return IsZero(bytes, L::ALIAS, L::CELL) && IsZero(bytes, L::RESULT, 196);
    case START_GAME:
        return IsZero(bytes, L::ALIAS_LIST, L::RESULT) && IsZero(bytes, L::YOUR_TURN + 1, 196);
    case END_OF_GAME:
        return IsZero(bytes, L::ALIAS, L::RESULT) && IsZero(bytes, L::TOKEN, 196);
    default:
        return false;
    }
}

void CheckRecord(FakeConnection& connection, const GameMessageBytes& bytes) {
    const GameMessage message = DecodeGameMessage(bytes);
    FUZZ_CHECK(OnlyFieldsOf(bytes, message.messageType));
    // After a result the server closes the connection; before it does, the
    // close of the other player may still send it the list.
    FUZZ_CHECK(!connection.resultSeen || message.messageType == AVAILABLE_PLAYERS);
    switch (message.messageType) {
    case REGISTER_ALIAS:
        break;
    case AVAILABLE_PLAYERS: {
        FUZZ_CHECK(bytes[GameMessageLayout::ALIAS_LIST + MAX_ALIAS_LIST_LENGTH] == 0);
        std::size_t entries = 0;
        std::size_t start = 0;
        const std::string& list = message.aliasList;
        while (!list.empty()) {
            const std::size_t comma = list.find(',', start);
            const std::string entry = list.substr(start, comma - start);
            FUZZ_CHECK(!entry.empty() && entry.size() <= MAX_ALIAS_LENGTH);
            FUZZ_CHECK(!AliasHasForbiddenCharacter(entry));
            ++entries;
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
        FUZZ_CHECK(entries <= static_cast<std::size_t>(MAX_CONNECTIONS));
        break;
    }
    case START_GAME:
        FUZZ_CHECK(!connection.inGame);
        FUZZ_CHECK(message.token == 0 || message.token == 1);
        FUZZ_CHECK(message.yourTurn == 0 || message.yourTurn == 1);
        FUZZ_CHECK(!message.alias.empty()); // the opponent is registered
        connection.inGame = true;
        break;
    case OPPONENT_MOVE:
        FUZZ_CHECK(connection.inGame);
        FUZZ_CHECK(message.cell >= 0 && message.cell < BOARD_CELLS);
        break;
    case END_OF_GAME:
        FUZZ_CHECK(message.result >= RESULT_DRAW && message.result <= RESULT_OPPONENT_LEFT);
        // Sends go out at the end of a poll, so a loss can no longer cut a
        // game's start short: every result follows its START_GAME.
        FUZZ_CHECK(connection.inGame);
        connection.inGame = false;
        connection.resultSeen = message.result != RESULT_OPPONENT_LEFT;
        break;
    default:
        FUZZ_CHECK(false && "a type the server never sends");
    }
}

void Drain(FakeConnection& connection) {
    if (!connection.reading || connection.ended || connection.fd < 0) {
        return;
    }
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            connection.pending.insert(connection.pending.end(), buffer, buffer + n);
            continue;
        }
        if (n == 0) {
            connection.ended = true;
            connection.orderly = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            connection.ended = true; // reset: what was in flight is lost
        }
        break;
    }
    while (connection.pending.size() >= GAME_MESSAGE_SIZE) {
        GameMessageBytes bytes{};
        std::copy_n(connection.pending.begin(), GAME_MESSAGE_SIZE, bytes.begin());
        connection.pending.erase(connection.pending.begin(),
                                 connection.pending.begin() + GAME_MESSAGE_SIZE);
        CheckRecord(connection, bytes);
    }
    if (connection.orderly) {
        FUZZ_CHECK(connection.pending.empty()); // the server never ends inside a record
    }
}

int TokenOf(const GameSlot& game, int connection) {
    return connection == std::min(game.connectionA, game.connectionB) ? 0 : 1;
}

void CheckTables(const VAvuzavoRaduvavAVERAV& dialog) {
    const auto& connections = dialog.Connections();
    const auto& games = dialog.Games();
    int connected = 0;
    for (const ConnectionSlot& slot : connections) {
        if (!slot.inUse) {
            FUZZ_CHECK(slot.alias.empty());
            continue;
        }
        ++connected;
        FUZZ_CHECK(slot.clientSocket != nullptr);
        FUZZ_CHECK(slot.alias.size() <= MAX_ALIAS_LENGTH);
        FUZZ_CHECK(!AliasHasForbiddenCharacter(slot.alias));
    }
    FUZZ_CHECK(dialog.GetDlgItemText(server::IDC_CONNECTION_COUNT) == std::to_string(connected));

    int running = 0;
    std::vector<int> playing(MAX_CONNECTIONS, 0);
    for (const GameSlot& game : games) {
        if (!game.inUse) {
            continue;
        }
        ++running;
        const int a = game.connectionA;
        const int b = game.connectionB;
        FUZZ_CHECK(a >= 0 && a < MAX_CONNECTIONS && b >= 0 && b < MAX_CONNECTIONS);
        FUZZ_CHECK(a != b);
        FUZZ_CHECK(connections[a].inUse && connections[b].inUse);
        ++playing[a];
        ++playing[b];
        FUZZ_CHECK(game.playerToMove == a || game.playerToMove == b);
        int marks[2] = {0, 0};
        for (const int32_t cell : game.board) {
            FUZZ_CHECK(cell == EMPTY_CELL || cell == 0 || cell == 1);
            if (cell != EMPTY_CELL) {
                ++marks[cell];
            }
        }
        FUZZ_CHECK(!server::HasLine(game.board, 0) && !server::HasLine(game.board, 1));
        FUZZ_CHECK(!server::IsBoardFull(game.board));
        // The player to move has made as many moves as the other, or one
        // fewer when the other moved first.
        const int toMove = TokenOf(game, game.playerToMove);
        const int behind = marks[1 - toMove] - marks[toMove];
        FUZZ_CHECK(behind == 0 || behind == 1);
    }
    for (const int games_of_connection : playing) {
        FUZZ_CHECK(games_of_connection <= 1);
    }
    FUZZ_CHECK(dialog.GetDlgItemText(server::IDC_GAME_COUNT) == std::to_string(running));
}

// Waits, a bounded while, until the kernel has handed over what each fake
// connection sent, so the poll that follows sees it.
void Settle(const std::vector<FakeConnection>& connections) {
    for (const FakeConnection& connection : connections) {
        if (connection.fd < 0) {
            continue;
        }
        for (int spin = 0; spin < 1000; ++spin) {
            int unsent = 0;
            if (::ioctl(connection.fd, SIOCOUTQ, &unsent) != 0 || unsent == 0) {
                break;
            }
            ::sched_yield();
        }
    }
}

class Run {
public:
    Run(const uint8_t* data, std::size_t size) : m_input(data, size) {}

    void Go() {
        VAvuzavoRaduvavAVERAV dialog(1);
        FUZZ_CHECK(dialog.Create());
        // Port 0: the system picks a free one, so runs side by side agree.
        dialog.SetDlgItemText(server::IDC_PORT, "0");
        dialog.OnEnableServer();
        m_port = platform::AddressPort(dialog.ListeningAddress());
        m_dialog = &dialog;
        CheckTables(dialog);

        for (int step = 0; step < MAX_OPERATIONS && !m_input.Done(); ++step) {
            Operate(m_input.Byte());
        }
        for (int i = 0; i < 3; ++i) {
            Poll();
        }
        m_dialog = nullptr;
        for (FakeConnection& connection : m_connections) {
            if (connection.fd >= 0) {
                ::close(connection.fd);
            }
        }
    }

private:
    void Operate(uint8_t operation) {
        switch (operation % 8) {
        case 0:
            Connect();
            Poll();
            break;
        case 1:
            if (FakeConnection* c = Pick()) {
                Send(*c, Record());
                Poll();
            }
            break;
        case 2:
            if (FakeConnection* c = Pick()) {
                // A whole record as it is, or a few raw bytes.
                const uint8_t length = m_input.Byte();
                Send(*c, m_input.Bytes((length & 0x80) ? GAME_MESSAGE_SIZE : length % 64));
            }
            break;
        case 3:
            if (FakeConnection* c = Pick()) {
                Close(*c, false);
            }
            break;
        case 4:
            if (FakeConnection* c = Pick()) {
                Close(*c, true);
            }
            break;
        case 5:
            Poll();
            break;
        case 6:
            if (FakeConnection* c = Pick()) {
                c->reading = false; // it never reads again
            }
            break;
        case 7:
            if (FakeConnection* c = Pick()) {
                std::vector<uint8_t> burst;
                for (int n = m_input.Byte() % 6 + 2; n > 0; --n) {
                    const auto record = Record();
                    burst.insert(burst.end(), record.begin(), record.end());
                }
                Send(*c, burst);
                Poll();
            }
            break;
        }
    }

    FakeConnection* Pick() {
        if (m_connections.empty()) {
            return nullptr;
        }
        FakeConnection& c = m_connections[m_input.Byte() % m_connections.size()];
        return c.fd >= 0 ? &c : nullptr;
    }

    std::vector<uint8_t> Record() {
        static constexpr int32_t TYPES[] = {REGISTER_ALIAS, REGISTER_ALIAS,       CHOOSE_OPPONENT,
                                            CLIENT_MOVE,    CLIENT_MOVE,          CLIENT_MOVE,
                                            CLIENT_MOVE,    CLIENT_DISCONNECT,    AVAILABLE_PLAYERS,
                                            START_GAME,     SERVER_ADVERTISEMENT, -1};
        const uint8_t kind = m_input.Byte();
        GameMessageBytes bytes{};
        wire::PutInt32LE(bytes, GameMessageLayout::MESSAGE_TYPE, TYPES[kind % std::size(TYPES)]);
        const uint8_t alias = m_input.Byte();
        if (alias & 0x80) {
            const auto raw = m_input.Bytes(GameMessageLayout::ALIAS_SIZE);
            std::copy(raw.begin(), raw.end(), bytes.begin() + GameMessageLayout::ALIAS);
        } else {
            const std::string& text = ALIASES[alias % std::size(ALIASES)];
            std::copy_n(text.begin(), std::min(text.size(), GameMessageLayout::ALIAS_SIZE),
                        bytes.begin() + GameMessageLayout::ALIAS);
        }
        const uint8_t cell = m_input.Byte();
        const int32_t value = (cell & 0x80) ? m_input.Int32() : static_cast<int32_t>(cell % 12) - 1;
        wire::PutInt32LE(bytes, GameMessageLayout::CELL, value);
        if (kind & 0x80) { // fields no receiver reads, set anyway
            wire::PutInt32LE(bytes, GameMessageLayout::RESULT, m_input.Int32());
            wire::PutInt32LE(bytes, GameMessageLayout::TOKEN, m_input.Int32());
            bytes[GameMessageLayout::YOUR_TURN] = m_input.Byte();
        }
        return {bytes.begin(), bytes.end()};
    }

    void Connect() {
        if (m_connections.size() >= MAX_FAKE_CONNECTIONS) {
            return;
        }
        FakeConnection connection;
        connection.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        FUZZ_CHECK(connection.fd >= 0);
        const int on = 1;
        ::setsockopt(connection.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(m_port);
        FUZZ_CHECK(::connect(connection.fd, reinterpret_cast<sockaddr*>(&server), sizeof server) ==
                   0);
        m_connections.push_back(std::move(connection));
    }

    void Send(FakeConnection& connection, const std::vector<uint8_t>& bytes) {
        if (bytes.empty()) {
            return;
        }
        // A connection the server has closed refuses the bytes; so be it.
        (void)::send(connection.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    void Close(FakeConnection& connection, bool reset) {
        if (reset) {
            const linger abort{1, 0};
            ::setsockopt(connection.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        ::close(connection.fd);
        connection.fd = -1;
    }

    void Poll() {
        Settle(m_connections);
        m_dialog->OnTimer(POLL_TIMER);
        Settle(m_connections);
        for (FakeConnection& connection : m_connections) {
            Drain(connection);
        }
        CheckTables(*m_dialog);
    }

    Input m_input;
    VAvuzavoRaduvavAVERAV* m_dialog = nullptr;
    uint16_t m_port = 0;
    std::vector<FakeConnection> m_connections;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    RequirePrivateNetwork();
    StartQtForFuzzing(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Run(data, size).Go();
    return 0;
}
