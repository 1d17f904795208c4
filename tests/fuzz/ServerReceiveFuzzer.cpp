// The server's whole receive path, in-process: the server core on the network
// in memory, and any number of peers that send it whatever the input says:
// whole records built from it, raw bytes, bursts, orderly closes and resets,
// and faults of the connection (held, dribbled, a failing send or receive).
// After every poll the server's tables must hold:
//
//  - the two counts last shown equal the in-use slots of each table;
//  - a free connection slot has no alias, an in-use one an alias that fits
//    and that the alias rules allow, and no two aliases read alike;
//  - every game is between two distinct, connected players, no connection
//    plays two games, the player to move is one of them;
//  - every board holds only -1, 0 and 1, no line and no full board (either
//    would have ended the game), and its marks follow the turns;
//  - no peer's input makes the server show a box, and the poll timer runs;
//
// and what each peer receives must be whole records of the types the server
// sends, each with only its own fields set, lists of allowed aliases, no
// relayed move off the board, START_GAME ahead of every move and result of
// its game, and nothing after a game's result but the end of the connection.
//
// The input is a little program, one operation per byte with its operands
// in the bytes after it (see Run::Operate):
//   0       connect a new peer, then poll
//   1 k ... peer k sends a record built from the bytes, then poll
//   2 k n   peer k sends a whole record of the next 196 bytes (n has its top
//           bit set) or the next n % 64 bytes as they are
//   3 k     peer k closes its end;  4 k  peer k resets the connection
//   5       the clock moves on 4 s, then poll
//   6 k     peer k never reads again
//   7 k n   peer k sends a burst of records built from the bytes, then poll
//   8 k e   the server's next send to peer k fails with error e
//   9 k e   the server's next receive from peer k fails with error e
//   10 k n  peer k's bytes move n % 8 + 1 per call, both ways
//   11 k    peer k's faults of 6 and 10 end

#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "RecordingServer.h"

#include "AliasRules.h"
#include "Constants.h"
#include "GameMessage.h"
#include "MemoryNetwork.h"
#include "Text.h"
#include "WireFormat.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

using namespace corvane;
using Direction = platform::MemoryPeer::Direction;

namespace {

constexpr std::size_t MAX_PEERS = 14; // more than the server holds
constexpr int MAX_OPERATIONS = 64;

// Aliases that make players find each other, and every kind the server must
// refuse or cut.
const std::string ALIASES[] = {"ann",       "ANN",    "bob",
                               "Bob",       "cy",     "",
                               "a,b",       "x\x01y", "ABCDEFGHIJKLMNOP",
                               "tab\there", "\x7f",   "fifteen-chars-x"};

// Would-block, three losses, and one failure that is neither.
constexpr int ERRORS[] = {EWOULDBLOCK, ECONNRESET, EPIPE, ETIMEDOUT, ENOBUFS};

using Input = FuzzInput;

struct Peer {
    platform::MemoryPeer* end = nullptr;
    bool gone = false;       // closed or reset by this side
    bool resultSeen = false; // a win, loss or draw arrived
    bool inGame = false;     // between START_GAME and END_OF_GAME
    // A send to it failed without losing it: the records of that send are
    // dropped, not retried, so what it receives need not follow the game.
    bool lossy = false;
    // A loss was made up for it: the server may have cut it inside a record.
    bool broken = false;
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
        return IsZero(bytes, L::ALIAS_LIST, GAME_MESSAGE_SIZE);
    case AVAILABLE_PLAYERS:
        return IsZero(bytes, L::ALIAS, L::ALIAS_LIST) && IsZero(bytes, L::CELL, GAME_MESSAGE_SIZE);
    case OPPONENT_MOVE:
        return IsZero(bytes, L::ALIAS, L::CELL) && IsZero(bytes, L::RESULT, GAME_MESSAGE_SIZE);
    case START_GAME:
        return IsZero(bytes, L::ALIAS_LIST, L::RESULT) &&
               IsZero(bytes, L::YOUR_TURN + 1, GAME_MESSAGE_SIZE);
    case END_OF_GAME:
        return IsZero(bytes, L::ALIAS, L::RESULT) && IsZero(bytes, L::TOKEN, GAME_MESSAGE_SIZE);
    default:
        return false;
    }
}

void CheckList(const GameMessageBytes& bytes, const std::string& list) {
    FUZZ_CHECK(bytes[GameMessageLayout::ALIAS_LIST + MAX_ALIAS_LIST_LENGTH] == 0);
    std::size_t entries = 0;
    std::size_t start = 0;
    while (!list.empty()) {
        const std::size_t comma = list.find(',', start);
        const std::string entry = list.substr(start, comma - start);
        FUZZ_CHECK(!entry.empty() && entry.size() <= MAX_ALIAS_LENGTH);
        FUZZ_CHECK(FindAliasProblem(entry) == AliasProblem::None);
        ++entries;
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    FUZZ_CHECK(entries <= static_cast<std::size_t>(MAX_CONNECTIONS));
}

void CheckRecord(Peer& peer, const GameMessageBytes& bytes) {
    const GameMessage message = DecodeGameMessage(bytes);
    FUZZ_CHECK(OnlyFieldsOf(bytes, message.messageType));
    // After a result the server closes the connection; before it does, the
    // close of the other player may still send it the list.
    FUZZ_CHECK(!peer.resultSeen || message.messageType == AVAILABLE_PLAYERS);
    switch (message.messageType) {
    case REGISTER_ALIAS:
        break;
    case AVAILABLE_PLAYERS:
        CheckList(bytes, message.aliasList);
        break;
    case START_GAME:
        FUZZ_CHECK(peer.lossy || !peer.inGame);
        FUZZ_CHECK(message.token == 0 || message.token == 1);
        FUZZ_CHECK(message.yourTurn == 0 || message.yourTurn == 1);
        FUZZ_CHECK(!message.alias.empty()); // the opponent is registered
        peer.inGame = true;
        break;
    case OPPONENT_MOVE:
        FUZZ_CHECK(peer.lossy || peer.inGame);
        FUZZ_CHECK(message.cell >= 0 && message.cell < BOARD_CELLS);
        break;
    case END_OF_GAME:
        FUZZ_CHECK(message.result >= RESULT_DRAW && message.result <= RESULT_OPPONENT_LEFT);
        // Sends go out at the end of a poll, so a loss can no longer cut a
        // game's start short: every result follows its START_GAME.
        FUZZ_CHECK(peer.lossy || peer.inGame);
        peer.inGame = false;
        peer.resultSeen = message.result != RESULT_OPPONENT_LEFT;
        break;
    default:
        FUZZ_CHECK(false && "a type the server never sends");
    }
}

void Drain(Peer& peer) {
    const std::vector<uint8_t> bytes = peer.end->Take();
    peer.pending.insert(peer.pending.end(), bytes.begin(), bytes.end());
    std::size_t at = 0;
    for (; peer.pending.size() - at >= GAME_MESSAGE_SIZE; at += GAME_MESSAGE_SIZE) {
        GameMessageBytes record{};
        std::copy_n(peer.pending.begin() + static_cast<std::ptrdiff_t>(at), GAME_MESSAGE_SIZE,
                    record.begin());
        CheckRecord(peer, record);
    }
    peer.pending.erase(peer.pending.begin(),
                       peer.pending.begin() + static_cast<std::ptrdiff_t>(at));
    // The server never ends a connection inside a record, unless the
    // connection was lost under it.
    if (peer.end->ServerClosed() && !peer.gone && !peer.broken) {
        FUZZ_CHECK(peer.pending.empty());
    }
}

using server::GameSlot;

// The rows, the columns and the diagonals, written out here rather than
// taken from the rules the server judges by, so that a fault in those rules
// shows as a game that should have ended.
constexpr int LINES[8][3] = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {0, 3, 6},
                             {1, 4, 7}, {2, 5, 8}, {0, 4, 8}, {2, 4, 6}};

bool HoldsALine(const server::Board& board, int32_t token) {
    return std::any_of(std::begin(LINES), std::end(LINES), [&](const int(&line)[3]) {
        return board[line[0]] == token && board[line[1]] == token && board[line[2]] == token;
    });
}

int TokenOf(const GameSlot& game, int connection) {
    return connection == std::min(game.connectionA, game.connectionB) ? 0 : 1;
}

void CheckConnections(const servertest::RecordingServer& server) {
    int connected = 0;
    const server::Registry& players = server.Players();
    for (int i = 0; i < MAX_CONNECTIONS; ++i) {
        const server::ConnectionSlot& slot = server.Connections()[i];
        const std::string& alias = players.Alias(i);
        if (!slot.inUse) {
            FUZZ_CHECK(alias.empty());
            continue;
        }
        ++connected;
        FUZZ_CHECK(slot.clientSocket != nullptr);
        FUZZ_CHECK(alias.size() <= MAX_ALIAS_LENGTH);
        FUZZ_CHECK(FindAliasProblem(alias) == AliasProblem::None);
        for (int j = 0; j < i; ++j) {
            FUZZ_CHECK(alias.empty() || !AliasesReadAlike(alias, players.Alias(j)));
        }
    }
    FUZZ_CHECK(server.ShownConnectionCount() == connected);
}

void CheckGame(const server::CServerCore::ConnectionTable& connections, const GameSlot& game) {
    const int a = game.connectionA;
    const int b = game.connectionB;
    FUZZ_CHECK(a >= 0 && a < MAX_CONNECTIONS && b >= 0 && b < MAX_CONNECTIONS);
    FUZZ_CHECK(a != b);
    FUZZ_CHECK(connections[a].inUse && connections[b].inUse);
    FUZZ_CHECK(game.playerToMove == a || game.playerToMove == b);
    int marks[2] = {0, 0};
    for (const int32_t cell : game.board) {
        FUZZ_CHECK(cell == EMPTY_CELL || cell == 0 || cell == 1);
        if (cell != EMPTY_CELL) {
            ++marks[cell];
        }
    }
    FUZZ_CHECK(!HoldsALine(game.board, 0) && !HoldsALine(game.board, 1));
    FUZZ_CHECK(marks[0] + marks[1] < BOARD_CELLS);
    // The player to move has made as many moves as the other, or one fewer
    // when the other moved first.
    const int toMove = TokenOf(game, game.playerToMove);
    const int behind = marks[1 - toMove] - marks[toMove];
    FUZZ_CHECK(behind == 0 || behind == 1);
}

void CheckGames(const servertest::RecordingServer& server) {
    int running = 0;
    std::vector<int> playing(MAX_CONNECTIONS, 0);
    for (const GameSlot& game : server.GameReferee().Games()) {
        if (!game.inUse) {
            continue;
        }
        ++running;
        CheckGame(server.Connections(), game);
        ++playing[game.connectionA];
        ++playing[game.connectionB];
    }
    FUZZ_CHECK(std::all_of(playing.begin(), playing.end(), [](int games) { return games <= 1; }));
    FUZZ_CHECK(server.ShownGameCount() == running);
}

class Run {
public:
    Run(const uint8_t* data, std::size_t size) : m_input(data, size) {}

    void Go() {
        m_server.SetLocalAddress({10, 0, 0, 1}, DEFAULT_SERVER_PORT);
        FUZZ_CHECK(m_server.OpenListenSocket(DEFAULT_SERVER_PORT));
        FUZZ_CHECK(m_server.StartListening());
        Check();
        for (int step = 0; step < MAX_OPERATIONS && !m_input.Done(); ++step) {
            Operate(m_input.Byte());
        }
        for (int i = 0; i < 3; ++i) {
            Poll();
        }
    }

private:
    void Operate(uint8_t operation) {
        switch (operation % 12) {
        case 0:
            Connect();
            Poll();
            break;
        case 1:
            if (Peer* p = Pick()) {
                p->end->Send(Record());
                Poll();
            }
            break;
        case 2:
            if (Peer* p = Pick()) {
                // A whole record as it is, or a few raw bytes.
                const uint8_t length = m_input.Byte();
                p->end->Send(m_input.Bytes((length & 0x80) ? GAME_MESSAGE_SIZE : length % 64));
            }
            break;
        case 3:
        case 4:
            if (Peer* p = Pick()) {
                operation % 12 == 3 ? p->end->Close() : p->end->Reset();
                p->gone = true;
            }
            break;
        case 5:
            // Far enough for a record left unfinished to run out of time in
            // a few of these.
            m_server.AdvanceClock(std::chrono::seconds(4));
            Poll();
            break;
        case 6:
            if (Peer* p = Pick()) {
                p->end->Hold(Direction::FromServer);
                Congest(*p);
            }
            break;
        case 7:
            if (Peer* p = Pick()) {
                SendBurst(*p);
                Poll();
            }
            break;
        case 8:
        case 9:
            if (Peer* p = Pick()) {
                InjectError(*p, operation % 12 == 8, ERRORS[m_input.Byte() % std::size(ERRORS)]);
            }
            break;
        case 10:
            if (Peer* p = Pick()) {
                p->end->Dribble(Direction::Both, m_input.Byte() % 8 + 1);
                Congest(*p);
            }
            break;
        case 11:
            if (Peer* p = Pick()) {
                p->end->Release();
                p->end->Dribble(Direction::Both, platform::MemoryPeer::UNLIMITED);
            }
            break;
        }
    }

    Peer* Pick() {
        if (m_peers.empty()) {
            return nullptr;
        }
        Peer& p = m_peers[m_input.Byte() % m_peers.size()];
        return p.gone || p.end->ServerClosed() ? nullptr : &p;
    }

    void InjectError(Peer& p, bool onSend, int error) {
        if (onSend) {
            p.end->FailNextSend(error);
            p.lossy = p.lossy || error == ENOBUFS;
        } else {
            p.end->FailNextReceive(error);
        }
        p.broken = p.broken || platform::ClassifySocketError(error) ==
                                   platform::SocketErrorKind::ConnectionLost;
    }

    // A connection that takes the server's bytes slowly or not at all may be
    // closed, or found lost, with part of a record still queued: what the
    // peer received then ends inside that record.
    static void Congest(Peer& p) { p.broken = true; }

    void SendBurst(Peer& p) {
        std::vector<uint8_t> burst;
        for (int n = m_input.Byte() % 6 + 2; n > 0; --n) {
            const auto record = Record();
            burst.insert(burst.end(), record.begin(), record.end());
        }
        p.end->Send(burst);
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
        if (m_peers.size() >= MAX_PEERS) {
            return;
        }
        // Each from an address of its own, as players on a LAN.
        const auto host = static_cast<uint8_t>(10 + m_peers.size());
        Peer peer;
        peer.end = &m_network.Connect(m_server.ListeningAddress(),
                                      platform::MakeSocketAddress({10, 0, 0, host}, 40000));
        m_peers.push_back(peer);
    }

    void Poll() {
        m_server.OnPollTimer();
        for (Peer& peer : m_peers) {
            Drain(peer);
        }
        Check();
    }

    void Check() const {
        FUZZ_CHECK(m_server.Failures().empty());
        FUZZ_CHECK(m_server.IsPollTimerRunning());
        CheckConnections(m_server);
        CheckGames(m_server);
    }

    Input m_input;
    platform::MemoryNetwork m_network;
    servertest::RecordingServer m_server{m_network, 1};
    std::vector<Peer> m_peers;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Run(data, size).Go();
    return 0;
}
