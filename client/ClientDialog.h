#pragma once

// The client's one dialog, which holds the whole state of the client and is
// the target of every event: discovery of the server, the connection and its
// polling, the lobby and the board. Its sources are split by concern:
// ClientDialog.cpp (start-up, controls, timers), Discovery.cpp, Lobby.cpp and
// Board.cpp.

#include "BoardCell.h"
#include "Dialog.h"
#include "GameMessage.h"
#include "LocalAddress.h"
#include "RecordChannel.h"
#include "ServerAdvertisement.h"
#include "Socket.h"

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class CDizoverUzivariCLIENT : public platform::ModalDialog {
public:
    // How this host's own address is found; tests stand in a failing lookup.
    using LocalAddressLookup = std::function<std::optional<platform::Ipv4>()>;

    // Socket failures carry the class's name as their caption.
    static constexpr const char* SOCKET_CAPTION = "CDizoverUzivariCLIENT";
    // A server that does not answer must not freeze the window for long.
    static constexpr std::chrono::milliseconds CONNECT_TIMEOUT{3000};
    // Tests wait less for a server that does not answer.
    void SetConnectTimeout(std::chrono::milliseconds timeout) { m_ConnectTimeout = timeout; }
    // The most whole records one poll takes, and datagrams one discovery tick
    // reads: enough to keep up with any honest peer, few enough that a flood
    // cannot hold the window.
    static constexpr int RECORDS_PER_POLL = 64;
    static constexpr int DATAGRAMS_PER_TICK = 64;

    CDizoverUzivariCLIENT();
    explicit CDizoverUzivariCLIENT(LocalAddressLookup lookUpLocalAddress);
    ~CDizoverUzivariCLIENT() override;

    // Start-up, controls and timers (ClientDialog.cpp).
    void DoDataExchange() override;
    void ResetControls();
    void OnDone();
    // "Done" as the player presses it, and Escape or the close button: while
    // a game runs, each asks before it ends the game for both players.
    void OnDoneClicked();
    void OnEscape() override;
    void OnTimer(unsigned timerId) override;
    void OnCommand(int controlId) override;
    bool GetLocalHostAddress(platform::Ipv4& address);

    // Discovery, connection, polling and sending (Discovery.cpp).
    void OpenDiscoverySocket();
    void CheckForAdvertisement();
    void ConnectToServer();
    void PollServer();
    bool SendToServer(const corvane::GameMessage& message);
    void HandleSocketError(int error);
    void OnDisconnect();
    void CloseSocket();
    void StartPollTimer();
    void StopPollTimer();
    void StartAdvertisementTimer();

    // The lobby (Lobby.cpp).
    void OnRegisterAlias();
    void ShowAvailablePlayers(const corvane::GameMessage& message);
    void OnSelectPlayer();
    void OnAliasRefused(const corvane::GameMessage& message);

    // The board (Board.cpp).
    void OnStartGame(const corvane::GameMessage& message);
    void OnOpponentMove(const corvane::GameMessage& message);
    void OnEndOfGame(const corvane::GameMessage& message);
    void OnCellClicked(int cell);
    bool OnKeypadDigit(int digit) override;
    // While a game runs, the arrow keys move the board's cursor and Space
    // plays the cell under it.
    bool OnNavigationKey(platform::NavigationKey key) override;
    void SendMove(int cell);
    void ClearBoard();
    void EnableEmptyCells();
    void DisableEmptyCells();
    void SetCellHighlight(int id, client::CellHighlight highlight, bool on);
    bool IsCellHighlighted(int id, client::CellHighlight highlight) const;

private:
    void DispatchMessage(const corvane::GameMessage& message);
    std::optional<corvane::ServerAdvertisement> TakeWaitingAdvertisement();
    bool IsGameRunning() const;
    bool ConfirmLeavingGame();
    void ShowCursorAt(int cell);
    void HighlightDecidingLine();
    void PlayAgainAfterGameOver();
    void ReturnToLobby();
    void ShowConnectFailure();
    void ShowDiscoveryFailure(std::string_view text);
    void ShowInputError(std::string_view text);

    platform::Socket m_ServerSocket;
    platform::SocketAddress m_ServerAddress{};
    platform::Socket m_DiscoverySocket;
    platform::SocketAddress m_DiscoveryAddress{};
    bool m_bSocketOpen = false;
    bool m_bConnected = false;
    unsigned m_PollTimerId = 0;
    unsigned m_AdvertisementTimerId = 0;
    platform::ListBoxControl m_PlayerList;
    std::array<platform::Control, 4> m_AddressEdits;
    platform::Control m_PortEdit;
    platform::Control m_AliasEdit;
    platform::Control m_MyTokenEdit;
    platform::Control m_MoveStatusEdit;
    platform::Control m_OpponentAliasEdit;
    platform::Control m_GameStatusEdit;
    platform::Control m_DisconnectButton;
    platform::Control m_RegisterButton;
    platform::Control m_SelectButton;
    std::array<platform::Control, 9> m_Cells;
    std::string m_MyToken;
    std::string m_OpponentToken;
    platform::Control m_ConnectionStatus;
    platform::Control m_ServerNameEdit;

    // The stream of records on m_ServerSocket: what arrived of the next
    // record, and what the socket has not yet taken.
    platform::RecordChannel m_ServerChannel;
    // The alias this connection registered, as it went out on the wire; empty
    // until then.
    std::string m_RegisteredAlias;
    // Set while a failure box of discovery or connect is open: ticks that
    // arrive behind the box must not start another attempt and another box.
    bool m_bDiscoveryHeld = false;
    // The server (address and port, as on the wire) whose connect failed
    // last, while no connect has succeeded since: its failure box has been
    // shown once already.
    std::optional<std::pair<uint32_t, uint16_t>> m_FailingServer;
    // The alias to register again by itself at the next connection, after
    // "Play Again" at the end of a game; empty otherwise.
    std::string m_PlayAgainAlias;
    // The cell under the keyboard's cursor while a game runs.
    int m_CursorCell = 4;
    LocalAddressLookup m_LookUpLocalAddress;
    std::chrono::milliseconds m_ConnectTimeout = CONNECT_TIMEOUT;
};
