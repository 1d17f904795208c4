#pragma once

// The game client without its window: discovery of a server, the connection
// and its polling, the lobby, and the game with its board, with every
// operation on them. It knows neither Qt nor any window; it does its I/O
// through a platform::Network, reads the time from the clock it is given, and
// reaches whoever shows it (the dialog, or the computer player) only through
// the hooks at the end of the class: the texts of the fields, which controls
// can be used, the player list, the board, message boxes and the two timers.
//
// Its sources are split by concern: ClientCore.cpp (start-up, the controls,
// the timers), Connection.cpp (discovery, connecting, polling, sending and
// the endings of a connection), Lobby.cpp and Game.cpp.

#include "Board.h"
#include "GameMessage.h"
#include "LocalAddress.h"
#include "Network.h"
#include "RecordChannel.h"
#include "ServerAdvertisement.h"
#include "ServerBackOff.h"
#include "ServerEndpoint.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace client {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
// Where the core reads the time: the steady clock in the programs, a clock
// the test moves by hand in the tests.
using ClockFunction = std::function<TimePoint()>;
// How this host's own address is found; tests stand in a failing lookup.
using LocalAddressLookup = std::function<std::optional<platform::Ipv4>()>;

// The texts the core writes.
enum class Field {
    ConnectionStatus, // 2036
    ServerName,       // 2037
    Octet1,           // 1062..1065, the server's address, first octet first
    Octet2,
    Octet3,
    Octet4,
    Port,          // 1066
    Alias,         // 1069
    MyToken,       // 1082
    MoveStatus,    // 1083
    OpponentAlias, // 1084
    GameStatus,    // 1085
};

// The controls whose use follows the client's state.
enum class Item {
    ServerFields, // the four octets and the port, all five together
    Disconnect,
    Alias,
    Register,
    PlayerList,
    Select,
    PlayComputer, // offered while not connected
};

enum class BoxButtons { Ok, YesNo, OkPlayAgain, OkReconnect };
enum class BoxAnswer { Ok, Yes, No, PlayAgain, Reconnect };

// What a box is about, for a view that answers boxes without showing them.
enum class BoxKind {
    SocketFailure, // a socket could not be made or set up
    ConnectFailed,
    InputError,   // the player's input cannot be sent
    AliasRefused, // the server refused the alias registered
    GameOver,     // the outcome, or the opponent left
    ConnectionLost,
    StartUpFailure, // no address of its own: the client ends
};

struct BoxRequest {
    BoxKind kind;
    std::string text;
    std::string caption;
    BoxButtons buttons = BoxButtons::Ok;
    int error = 0; // the socket error behind a lost connection; 0 for the server's close
    // What Enter presses; nothing leaves it to the kind of box.
    std::optional<BoxAnswer> defaultAnswer = std::nullopt;
};

// Where a game stands: none, being played, or over with its box open.
enum class GameState { NoGame, Playing, Over };

inline constexpr const char* SOCKET_CAPTION = "CDizoverUzivariCLIENT";
inline constexpr const char* CLIENT_CAPTION = "'Noughts and Crosses' Client";
inline constexpr const char* GAME_OVER_CAPTION = "Game Over";
inline constexpr const char* CONNECT_FAILED_TEXT =
    "Connect failed !\n\nIs server address correct ?\nIs port correct ?\nIs server running ?";
inline constexpr const char* CONNECTION_LOST_TEXT = "The connection to the server was lost.";
inline constexpr const char* GAME_IS_OVER_TEXT = "The game is over.";

class CClientCore {
public:
    // A server that does not answer must not keep the client waiting long.
    static constexpr std::chrono::milliseconds CONNECT_TIMEOUT{3000};
    // A server whose connect failed is passed over this long, twice as long
    // after each further failure, up to the longest wait.
    static constexpr std::chrono::seconds FIRST_BACK_OFF{5};
    static constexpr std::chrono::seconds LONGEST_BACK_OFF{60};
    // The most whole records one poll takes, and datagrams one discovery tick
    // reads: enough to keep up with any honest peer, few enough that a flood
    // cannot hold the client.
    static constexpr int RECORDS_PER_POLL = 64;
    static constexpr int DATAGRAMS_PER_TICK = 64;
    // A choice of opponent that no game has answered in this time was
    // refused, which the server does not say: the player may choose again.
    static constexpr std::chrono::seconds CHOICE_ANSWER_TIMEOUT{3};

    CClientCore(platform::Network& network, ClockFunction now, LocalAddressLookup lookUp);
    virtual ~CClientCore();
    CClientCore(const CClientCore&) = delete;
    CClientCore& operator=(const CClientCore&) = delete;

    // Connect to this server, without waiting for an advertisement, and keep
    // to it. Given before start-up.
    void SetNamedServer(const ServerEndpoint& server);
    // Plays on a server that runs in this process, on network (which must
    // outlive the connection): connects there, registers alias, and chooses
    // opponent as soon as a list names it; after "Play Again", the same
    // again. Meanwhile nothing is read from the client's own network; given
    // before start-up, the client opens nothing on it at all. "Disconnect"
    // leaves that server for the client's own network.
    void PlayOnLocalServer(platform::Network& network, const ServerEndpoint& server,
                           const std::string& alias, const std::string& opponent);
    // A server that answers a registration neither with a player list nor
    // with a refusal within this time is left and passed over, as one whose
    // connect failed; and only such an answer, not the connect, ends its
    // back-off.
    void SetRegistrationTimeout(Clock::duration timeout);

    // Start-up, the controls and the timers (ClientCore.cpp).
    void StartUp();
    void ResetControls();
    void OnDone();
    void OnTimer(unsigned timerId);
    bool GetLocalHostAddress(platform::Ipv4& address);

    // Discovery, connecting, polling and sending (Connection.cpp).
    void OpenDiscoverySocket();
    void CheckForAdvertisement();
    void ConnectToServer();
    // Enter in the server fields while not connected: connects there.
    void ConnectToTypedServer(const std::string (&octets)[4], std::string_view port);
    void PollServer();
    bool SendToServer(const corvane::GameMessage& message);
    void HandleSocketError(int error);
    void OnDisconnect();
    void CloseSocket();

    // The lobby (Lobby.cpp).
    void OnRegisterAlias();
    // Registers alias as it is; true when the record went out.
    bool RegisterAlias(const std::string& alias);
    void ShowAvailablePlayers(const corvane::GameMessage& message);
    void OnSelectPlayer();
    void OnAliasRefused(const corvane::GameMessage& message);

    // The game (Game.cpp).
    void OnStartGame(const corvane::GameMessage& message);
    void OnOpponentMove(const corvane::GameMessage& message);
    void OnEndOfGame(const corvane::GameMessage& message);
    // A cell that cannot be played now is left alone.
    void OnCellClicked(int cell);
    void SendMove(int cell);
    void ClearBoard();
    void EnableEmptyCells();
    void DisableEmptyCells();

    // The state, for views and tests.
    bool IsConnected() const { return m_bConnected; }
    bool IsOnLocalServer() const { return m_Local.has_value(); }
    bool IsConnecting() const { return m_bSocketOpen && !m_bConnected; }
    // A server given, typed or played on is to be tried before any
    // advertisement.
    bool WaitsForPreferredServer() const { return m_Preferred.has_value(); }
    // Where the client is connected, or connecting, or last was.
    ServerEndpoint Server() const { return FromSocketAddress(m_ServerAddress); }
    const std::string& RegisteredAlias() const { return m_RegisteredAlias; }
    GameState CurrentGame() const { return m_GameState; }
    bool IsGameRunning() const { return m_GameState == GameState::Playing; }
    bool IsPlayersMove() const { return IsGameRunning() && m_bPlayersMove; }
    const game::Board& CurrentBoard() const { return m_Board; }
    game::Mark MyMark() const { return m_MyMark; }
    bool IsCellPlayable(int cell) const;
    // "X", "0", or "" for an empty cell.
    std::string_view CellText(int cell) const;
    // The line that decided the game, shown behind its outcome.
    const std::optional<game::Line>& DecidingLine() const { return m_DecidingLine; }
    const std::string& OpponentAlias() const { return m_OpponentAlias; }
    // The result of the last END_OF_GAME.
    int32_t LastResult() const { return m_LastResult; }
    const ServerBackOff& BackOff() const { return m_BackOff; }
    bool IsClosed() const { return m_bClosed; }

protected:
    // --- The view's hooks.
    virtual void ShowText(Field field, std::string_view text) = 0;
    virtual void EnableItem(Item item, bool enable) = 0;
    virtual void FocusOn(Item item) = 0;
    // The list replaces what was shown, kept sorted ignoring case, with its
    // first entry highlighted.
    virtual void ShowPlayers(const std::vector<std::string>& players) = 0;
    virtual std::optional<std::string> HighlightedPlayer() const = 0;
    virtual std::string AliasText() const = 0;
    // The board changed: its marks, which cells can be played, the game's
    // state or its deciding line.
    virtual void ShowBoard() = 0;
    // It has become the player's move.
    virtual void AlertPlayersMove() = 0;
    // Modal: returns the button pressed.
    virtual BoxAnswer ShowMessageBox(const BoxRequest& box) = 0;
    virtual void StartPollTimer() = 0;
    virtual void StopPollTimer() = 0;
    virtual void StartAdvertisementTimer() = 0;
    // Ends the client.
    virtual void CloseWindow() = 0;

    // For a view that has no window to close: the client goes on after it
    // would have ended, not connected, back to the server just played on at
    // the next tick.
    void Reopen();

    // --- What happened, for a view that tells it in words; the window shows
    // all of it through the hooks above.
    virtual void OnServerHeard(const corvane::ServerAdvertisement& advertisement) {
        (void)advertisement;
    }
    virtual void OnConnected(const ServerEndpoint& server) { (void)server; }
    virtual void OnConnectFailed(const ServerEndpoint& server, int error) {
        (void)server;
        (void)error;
    }
    // A list has named the alias this connection registered.
    virtual void OnListed(const std::string& alias) { (void)alias; }
    virtual void OnRegistrationUnanswered(const ServerEndpoint& server) { (void)server; }
    virtual void OnGameStarted() {}
    // The client has left the server of this process, and holds nothing of
    // its network any more.
    virtual void OnLocalServerLeft() {}

private:
    // Why a connect is made, which decides what its failure does.
    enum class Origin {
        Advertised,
        Typed,
        Named,           // --server, kept to for the whole run
        SameServerAgain, // after "Play Again"
        Reconnected,     // after "Reconnect" on a lost connection
        Local,           // a server in this process, kept to until "Disconnect"
    };
    struct Preferred {
        ServerEndpoint server;
        Origin origin;
    };
    // Kept to whatever becomes of a connection, not asked for once.
    static bool IsKeptTo(Origin origin) {
        return origin == Origin::Named || origin == Origin::Local;
    }
    struct LocalGame {
        std::string alias;    // the player's
        std::string opponent; // whom the player plays
    };

    // Connection.cpp
    std::optional<corvane::ServerAdvertisement> TakeWaitingAdvertisement();
    void ShowServerFields(const ServerEndpoint& server);
    void ConnectTo(const ServerEndpoint& server, Origin origin);
    // False when the preferred server has failed and discovery takes over.
    bool ConnectToPreferredServer();
    void ContinueConnect();
    void ConnectionMade();
    // lookAgain: the connect had been under way, and a server heard since
    // may be tried at once.
    void ConnectFailed(int error, bool lookAgain);
    void ReceiveRecords();
    void DispatchMessage(const corvane::GameMessage& message);
    void SendDisconnectRecord();
    void ReturnToOwnNetwork();
    void ConnectionLost(int error);
    void AskAfterLostConnection(bool inGame, int error);
    void DropUnansweringServer();
    void ShowSocketFailure(std::string_view text);
    void ShowConnectFailure(const ServerEndpoint& server);
    bool IsRegistrationOverdue() const;
    TimePoint Now() const { return m_Now(); }

    // Lobby.cpp
    void ShowInputError(std::string_view text);
    void RegistrationAnswered();
    bool IsChoiceAwaitingAnswer() const;
    void ChooseOpponent(const std::string& alias);
    void ChooseLocalOpponentIfListed();

    // Game.cpp
    void SetMarks(int32_t token);
    void PlayAgainAfterGameOver();
    void ReturnToLobby();

    // The network the client was made with, and the one it plays on now.
    platform::Network& m_OwnNetwork;
    platform::Network* m_pNetwork;
    ClockFunction m_Now;
    LocalAddressLookup m_LookUpLocalAddress;

    std::unique_ptr<platform::OutgoingConnection> m_ServerSocket;
    platform::SocketAddress m_ServerAddress{};
    std::unique_ptr<platform::DatagramSocket> m_DiscoverySocket;
    platform::SocketAddress m_DiscoveryAddress{};
    bool m_bSocketOpen = false;
    bool m_bConnected = false;
    std::string m_MyToken;
    std::string m_OpponentToken;

    // The stream of records on m_ServerSocket: what arrived of the next
    // record, and what the socket has not yet taken.
    platform::RecordChannel m_ServerChannel;
    Origin m_ConnectOrigin = Origin::Advertised;
    TimePoint m_ConnectStarted{};
    ServerBackOff m_BackOff{FIRST_BACK_OFF, LONGEST_BACK_OFF};
    // The server to connect to instead of the next advertisement.
    std::optional<Preferred> m_Preferred;
    // The server given before start-up, kept to again after a game on a
    // server of this process.
    std::optional<ServerEndpoint> m_NamedServer;
    std::optional<LocalGame> m_Local;
    bool m_bStarted = false;
    // The discovery socket has been opened, or tried.
    bool m_bDiscoveryOpened = false;
    // The server (address and port) whose connect failed last, while no
    // connect has succeeded since: its failure box has been shown already.
    std::optional<ServerEndpoint> m_FailingServer;
    // A failure box of a connect is open: another failure behind it shows
    // none of its own.
    bool m_bConnectBoxOpen = false;
    // A connect ran out: the next poll looks for another server heard
    // meanwhile.
    bool m_bLookAgain = false;
    // The next connect is the one "Play Again" asked for, whichever server
    // it goes to.
    bool m_bAfterPlayAgain = false;
    // The box of a lost connection is open: the player has not yet said
    // whether to connect again.
    bool m_bDiscoveryHeld = false;
    bool m_bClosed = false;

    // The alias this connection registered, as it went out on the wire;
    // empty until then.
    std::string m_RegisteredAlias;
    // The registration waits for its answer since then.
    std::optional<TimePoint> m_RegistrationSentAt;
    bool m_bListed = false;
    std::optional<Clock::duration> m_RegistrationTimeout;
    // The alias to register again by itself at the next connection, after
    // "Play Again" at the end of a game; empty otherwise.
    std::string m_PlayAgainAlias;
    // The other players of the last list, as they came.
    std::vector<std::string> m_Players;
    // The last choice of opponent waits for its game since then.
    std::optional<TimePoint> m_ChoiceSentAt;

    GameState m_GameState = GameState::NoGame;
    game::Board m_Board = game::EMPTY_BOARD;
    game::Mark m_MyMark = game::EMPTY;
    game::Mark m_OpponentMark = game::EMPTY;
    bool m_bPlayersMove = false;
    std::optional<game::Line> m_DecidingLine;
    std::string m_OpponentAlias;
    int32_t m_LastResult = corvane::RESULT_DRAW;
};

} // namespace client
