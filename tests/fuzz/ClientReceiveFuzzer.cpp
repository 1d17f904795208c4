// The client's whole receive path: a real client dialog, offscreen, on the
// network in memory, that discovers a server of the target's own, connects,
// registers an alias and then takes whatever the input says the server sends: records
// built from it, raw bytes, bursts, an orderly close or a reset; between
// them the player clicks cells, registers again and chooses players, as the
// window allows. After every step, while the dialog runs:
//
//  - the player list never shows the registered alias, in any letter case,
//    nor an empty entry or one with a comma;
//  - each cell shows nothing, "X" or "0"; a cell with a mark is never
//    enabled, and a cell is enabled only on the player's move in a game;
//  - the only boxes are the results of a game, the refusal of an alias and
//    the lost connection; a result or a lost connection, answered with OK,
//    ends the dialog, and a polled connection keeps its timer;
//
// and what the client sends must be whole records of the types a client
// sends: an alias it may register, a choice of a player the list showed, a
// move onto a cell of the board.
//
// The input is a little program, one operation per byte with its operands
// in the bytes after it (see Run::Operate):
//   0 ...   the server sends a record built from the bytes, then a poll
//   1 n     the server sends the next n % 64 bytes as they are, then a poll
//   2 n ... the server sends a burst of n % 6 + 2 records, then a poll
//   3 c     the player clicks cell c % 9
//   4 a     the player registers alias a, when the window lets it
//   5 i     the player highlights entry i and presses "Select"
//   6       the server closes its end in order;  7  it resets the connection
//   8       a poll

#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "QtFuzzing.h"

#include "AliasList.h"
#include "ClientDialog.h"
#include "ClientTemplate.h"
#include "Constants.h"
#include "GameMessage.h"
#include "MemoryNetwork.h"
#include "ServerAdvertisement.h"
#include "Text.h"
#include "WireFormat.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using namespace corvane;

namespace {

constexpr int MAX_OPERATIONS = 64;
constexpr platform::Ipv4 LOOPBACK{127, 0, 0, 1};

// The first alias is the one registered at the start; the others differ from
// it only in letter case, or name other players, or are not allowed.
const std::string ALIASES[] = {"me",  "ME",  "Me", "ann", "ANN", "bob", "",
                               "m,e", "x,y", ",",  "me,", "ME,", "\x01"};

const std::string RESULT_TEXTS[] = {"Well done! You won", "Unlucky - You lost",
                                    "The game was a draw"};
const std::string REFUSAL_START = "The server refused the alias '";
const std::string LOST_START = "The connection to the server was lost.";

using Input = FuzzInput;

// The boxes of one run, as the hook saw them.
struct Boxes {
    std::vector<platform::MessageBoxRequest> shown;
    bool endingShown = false; // a result, or a lost connection
    int refusals = 0;
};
Boxes* g_boxes = nullptr;

bool StartsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

int RecordBox(const platform::MessageBoxRequest& request) {
    FUZZ_CHECK(g_boxes != nullptr);
    // An opponent who left is named in the box that ends the game.
    const std::string left = " left the game.";
    const bool opponentLeft =
        request.text.size() >= left.size() &&
        request.text.compare(request.text.size() - left.size(), left.size(), left) == 0;
    const bool result = opponentLeft || std::find(std::begin(RESULT_TEXTS), std::end(RESULT_TEXTS),
                                                  request.text) != std::end(RESULT_TEXTS);
    const bool refusal = StartsWith(request.text, REFUSAL_START);
    const bool lost = StartsWith(request.text, LOST_START);
    if (!result && !refusal && !lost) {
        std::fprintf(stderr, "unexpected box: %s / %s\n", request.text.c_str(),
                     request.caption.c_str());
    }
    FUZZ_CHECK(result || refusal || lost);
    FUZZ_CHECK(request.caption == (result ? "Game Over" : "'Noughts and Crosses' Client"));
    g_boxes->endingShown = g_boxes->endingShown || result || lost;
    g_boxes->refusals += refusal ? 1 : 0;
    g_boxes->shown.push_back(request);
    return platform::IDOK;
}

const platform::SocketAddress SERVER = platform::MakeSocketAddress(LOOPBACK, DEFAULT_SERVER_PORT);

class Run {
public:
    Run(const uint8_t* data, std::size_t size) : m_input(data, size) {}

    void Go() {
        Boxes boxes;
        g_boxes = &boxes;
        m_boxes = &boxes;
        platform::MemoryNetwork network;
        m_network = &network;
        network.Serve(SERVER, platform::MemoryNetwork::ServeMode::Accept);
        ClientSetup setup;
        setup.network = &network;
        setup.clock = [this] { return m_now; };
        setup.lookUpLocalAddress = [] { return std::optional<platform::Ipv4>(LOOPBACK); };
        CDizoverUzivariCLIENT dialog(std::move(setup));
        m_dialog = &dialog;
        FUZZ_CHECK(dialog.Create());
        ConnectAndRegister();
        for (int step = 0; step < MAX_OPERATIONS && !m_input.Done() && !dialog.IsEnded(); ++step) {
            Operate(m_input.Byte());
            Check();
        }
        m_dialog = nullptr;
        m_network = nullptr;
        g_boxes = nullptr;
    }

private:
    void ConnectAndRegister() {
        AdvertiseServer();
        m_dialog->OnTimer(ADVERTISEMENT_TIMER);
        m_dialog->OnTimer(POLL_TIMER);
        FUZZ_CHECK(m_dialog->GetDlgItemText(client::IDC_CONNECTION_STATUS) ==
                   "Connected to Server");
        const std::vector<platform::MemoryPeer*> peers = m_network->ConnectionsTo(SERVER);
        FUZZ_CHECK(peers.size() == 1);
        m_server = peers.front();
        Register(ALIASES[0]);
        FUZZ_CHECK(!m_registered.empty());
    }

    void AdvertiseServer() {
        ServerAdvertisement advertisement;
        advertisement.serverName = SERVER_NAME;
        advertisement.serverAddress = LOOPBACK;
        advertisement.serverPort = DEFAULT_SERVER_PORT;
        const auto datagram = EncodeServerAdvertisement(advertisement);
        FUZZ_CHECK(m_network->Deliver(platform::MakeSocketAddress(LOOPBACK, ADVERTISEMENT_PORT),
                                      datagram, platform::MakeSocketAddress(LOOPBACK, 40000)) == 1);
    }

    void Operate(uint8_t operation) {
        // Between two actions of any other kind, time enough passes for an
        // unanswered choice to lapse.
        if (operation % 9 != 5) {
            m_choiceJustSent = false;
            m_now += client::CClientCore::CHOICE_ANSWER_TIMEOUT;
        }
        switch (operation % 9) {
        case 0:
            SendToClient(Record());
            Poll();
            break;
        case 1:
            SendToClient(m_input.Bytes(m_input.Byte() % 64));
            Poll();
            break;
        case 2: {
            std::vector<uint8_t> burst;
            for (int n = m_input.Byte() % 6 + 2; n > 0; --n) {
                const auto record = Record();
                burst.insert(burst.end(), record.begin(), record.end());
            }
            SendToClient(burst);
            Poll();
            break;
        }
        case 3:
            ClickCell(m_input.Byte() % BOARD_CELLS);
            break;
        case 4:
            Register(ALIASES[m_input.Byte() % std::size(ALIASES)]);
            break;
        case 5:
            SelectPlayer(m_input.Byte());
            break;
        case 6:
            if (m_server != nullptr) {
                m_server->Close();
                m_serverOpen = false;
            }
            Poll();
            break;
        case 7:
            if (m_server != nullptr) {
                m_server->Reset();
                m_serverOpen = false;
            }
            Poll();
            break;
        case 8:
            Poll();
            break;
        }
    }

    std::vector<uint8_t> Record() {
        static constexpr int32_t TYPES[] = {
            AVAILABLE_PLAYERS, AVAILABLE_PLAYERS, AVAILABLE_PLAYERS,    START_GAME,
            OPPONENT_MOVE,     OPPONENT_MOVE,     END_OF_GAME,          REGISTER_ALIAS,
            CHOOSE_OPPONENT,   CLIENT_MOVE,       SERVER_ADVERTISEMENT, -1};
        namespace L = GameMessageLayout;
        const uint8_t kind = m_input.Byte();
        GameMessageBytes bytes{};
        wire::PutInt32LE(bytes, L::MESSAGE_TYPE, TYPES[kind % std::size(TYPES)]);
        const uint8_t alias = m_input.Byte();
        if (alias & 0x80) {
            const auto raw = m_input.Bytes(L::ALIAS_SIZE);
            std::copy(raw.begin(), raw.end(), bytes.begin() + L::ALIAS);
        } else {
            PutText(bytes, L::ALIAS, L::ALIAS_SIZE, ALIASES[alias % std::size(ALIASES)]);
        }
        PutText(bytes, L::ALIAS_LIST, L::ALIAS_LIST_SIZE, AliasList());
        const uint8_t cell = m_input.Byte();
        wire::PutInt32LE(bytes, L::CELL,
                         (cell & 0x80) ? m_input.Int32() : static_cast<int32_t>(cell % 12) - 1);
        const uint8_t result = m_input.Byte();
        wire::PutInt32LE(bytes, L::RESULT,
                         (result & 0x80) ? m_input.Int32() : static_cast<int32_t>(result % 5) - 1);
        wire::PutInt32LE(bytes, L::TOKEN, m_input.Byte() % 3);
        bytes[L::YOUR_TURN] = m_input.Byte() % 3;
        return {bytes.begin(), bytes.end()};
    }

    // A list of a few aliases joined by commas, or raw bytes.
    std::string AliasList() {
        const uint8_t shape = m_input.Byte();
        if (shape & 0x80) {
            const auto raw = m_input.Bytes(shape % 64);
            return {raw.begin(), raw.end()};
        }
        std::string list;
        for (int n = shape % 5; n > 0; --n) {
            list += ALIASES[m_input.Byte() % std::size(ALIASES)];
            if (n > 1) {
                list += ',';
            }
        }
        return list;
    }

    static void PutText(GameMessageBytes& bytes, std::size_t at, std::size_t size,
                        const std::string& text) {
        std::copy_n(text.begin(), std::min(text.size(), size), bytes.begin() + at);
    }

    void SendToClient(const std::vector<uint8_t>& bytes) {
        if (bytes.empty() || !m_serverOpen) {
            return;
        }
        m_server->Send(bytes);
    }

    void Poll() {
        m_dialog->OnTimer(POLL_TIMER);
        TakeClientRecords();
        if (m_boxes->refusals > m_refusalsSeen) {
            // A refusal leaves the client with no alias of its own.
            m_refusalsSeen = m_boxes->refusals;
            m_registered.clear();
        }
    }

    void ClickCell(int cell) {
        const bool playable = m_dialog->IsDlgItemEnabled(client::IDC_CELL_FIRST + cell);
        m_dialog->ClickDlgItem(client::IDC_CELL_FIRST + cell);
        const std::vector<GameMessage> sent = TakeClientRecords();
        if (playable && m_serverOpen) {
            FUZZ_CHECK(sent.size() == 1 && sent[0].messageType == CLIENT_MOVE &&
                       sent[0].cell == cell);
            FUZZ_CHECK(m_dialog->GetDlgItemText(client::IDC_CELL_FIRST + cell) ==
                       m_dialog->GetDlgItemText(client::IDC_MY_TOKEN));
        } else {
            FUZZ_CHECK(sent.empty()); // a disabled cell does nothing
        }
    }

    void Register(const std::string& alias) {
        // The window refuses a blank alias or one with a comma or control
        // character with a box of its own, which is no receive path.
        if (!m_dialog->IsDlgItemEnabled(client::IDC_REGISTER) || alias.empty() ||
            AliasHasForbiddenCharacter(alias)) {
            return;
        }
        m_dialog->SetDlgItemText(client::IDC_ALIAS, alias);
        m_dialog->ClickDlgItem(client::IDC_REGISTER);
        const std::vector<GameMessage> sent = TakeClientRecords();
        if (m_serverOpen && !m_dialog->IsEnded()) {
            FUZZ_CHECK(sent.size() == 1 && sent[0].messageType == REGISTER_ALIAS &&
                       sent[0].alias == alias);
            m_registered = alias;
            m_listAtRegistration = PlayerList();
        }
    }

    void SelectPlayer(uint8_t entry) {
        const int count = m_dialog->ListGetCount(client::IDC_PLAYER_LIST);
        if (count == 0 || !m_dialog->IsDlgItemEnabled(client::IDC_SELECT)) {
            return; // "No player selected" is the window's own box
        }
        const int index = entry % count;
        const std::string chosen = m_dialog->ListGetText(client::IDC_PLAYER_LIST, index);
        m_dialog->ListSetCurSel(client::IDC_PLAYER_LIST, index);
        m_dialog->ClickDlgItem(client::IDC_SELECT);
        const std::vector<GameMessage> sent = TakeClientRecords();
        if (m_serverOpen && !m_dialog->IsEnded()) {
            // A choice right after one that went out waits for its answer,
            // and sends nothing.
            if (m_choiceJustSent) {
                FUZZ_CHECK(sent.empty());
            } else {
                FUZZ_CHECK(sent.size() == 1 && sent[0].messageType == CHOOSE_OPPONENT);
                FUZZ_CHECK(sent[0].alias == CutAliasToWire(chosen));
            }
        }
        m_choiceJustSent = !sent.empty() || m_choiceJustSent;
    }

    // What the client sent since the last call, each a whole record of a
    // client's type.
    std::vector<GameMessage> TakeClientRecords() {
        std::vector<GameMessage> records;
        if (m_server == nullptr) {
            return records;
        }
        const std::vector<uint8_t> more = m_server->Take();
        m_fromClient.insert(m_fromClient.end(), more.begin(), more.end());
        std::size_t at = 0;
        for (; m_fromClient.size() - at >= GAME_MESSAGE_SIZE; at += GAME_MESSAGE_SIZE) {
            GameMessageBytes record{};
            std::copy_n(m_fromClient.begin() + static_cast<std::ptrdiff_t>(at), GAME_MESSAGE_SIZE,
                        record.begin());
            records.push_back(CheckClientRecord(record));
        }
        m_fromClient.erase(m_fromClient.begin(),
                           m_fromClient.begin() + static_cast<std::ptrdiff_t>(at));
        return records;
    }

    static GameMessage CheckClientRecord(const GameMessageBytes& record) {
        const GameMessage message = DecodeGameMessage(record);
        switch (message.messageType) {
        case REGISTER_ALIAS:
        case CHOOSE_OPPONENT:
            FUZZ_CHECK(!message.alias.empty());
            break;
        case CLIENT_MOVE:
            FUZZ_CHECK(message.cell >= 0 && message.cell < BOARD_CELLS);
            break;
        case CLIENT_DISCONNECT:
            break;
        default:
            FUZZ_CHECK(false && "a type a client never sends");
        }
        return message;
    }

    void Check() {
        if (m_boxes->endingShown) {
            FUZZ_CHECK(m_dialog->IsEnded()); // OK on a result or a lost connection ends it
        }
        if (m_dialog->IsEnded()) {
            return;
        }
        CheckPlayerList();
        CheckBoard();
        if (m_serverOpen) {
            FUZZ_CHECK(m_dialog->IsTimerRunning(POLL_TIMER));
        }
    }

    std::vector<std::string> PlayerList() const {
        std::vector<std::string> entries;
        for (int i = 0; i < m_dialog->ListGetCount(client::IDC_PLAYER_LIST); ++i) {
            entries.push_back(m_dialog->ListGetText(client::IDC_PLAYER_LIST, i));
        }
        return entries;
    }

    void CheckPlayerList() {
        const std::vector<std::string> entries = PlayerList();
        // A list shown before the player registered anew was filtered by the
        // alias of then, and stays until the next list replaces it.
        const bool filteredBefore = m_listAtRegistration && *m_listAtRegistration == entries;
        if (!filteredBefore) {
            m_listAtRegistration.reset();
        }
        for (const std::string& entry : entries) {
            FUZZ_CHECK(!entry.empty() && entry.find(',') == std::string::npos);
            FUZZ_CHECK(filteredBefore || m_registered.empty() ||
                       !AliasesEqualIgnoringCase(entry, m_registered));
        }
    }

    void CheckBoard() const {
        const bool playersMove =
            m_dialog->GetDlgItemText(client::IDC_GAME_STATUS) == "Game In Progress" &&
            m_dialog->GetDlgItemText(client::IDC_MOVE_STATUS) == "Your Move";
        for (int cell = 0; cell < BOARD_CELLS; ++cell) {
            const int id = client::IDC_CELL_FIRST + cell;
            const std::string mark = m_dialog->GetDlgItemText(id);
            FUZZ_CHECK(mark.empty() || mark == "X" || mark == "0");
            if (m_dialog->IsDlgItemEnabled(id)) {
                FUZZ_CHECK(mark.empty());
                FUZZ_CHECK(playersMove);
            }
        }
    }

    Input m_input;
    CDizoverUzivariCLIENT* m_dialog = nullptr;
    Boxes* m_boxes = nullptr;
    platform::MemoryNetwork* m_network = nullptr;
    // The server's end of the connection; open until the input closes it.
    platform::MemoryPeer* m_server = nullptr;
    bool m_serverOpen = true;
    std::vector<uint8_t> m_fromClient;
    std::string m_registered;
    bool m_choiceJustSent = false;
    client::TimePoint m_now = client::TimePoint{} + std::chrono::hours(1);
    std::optional<std::vector<std::string>> m_listAtRegistration;
    int m_refusalsSeen = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    StartQtForFuzzing(argc, argv);
    platform::SetMessageBoxHook(RecordBox);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Run(data, size).Go();
    return 0;
}
