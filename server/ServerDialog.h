#pragma once

// The server's one dialog. It holds the whole state of the server: the
// listening socket, the connection table, the game table and the
// advertisement socket, and every operation on them runs on its thread,
// started by a button or a timer tick.

#include "Dialog.h"
#include "GameMessage.h"
#include "GameRules.h"
#include "LocalAddress.h"
#include "RecordChannel.h"
#include "Socket.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace server {
// Socket failures are shown under the dialog class's name.
inline constexpr const char* SOCKET_FAILURE_CAPTION = "VAvuzavoRaduvavAVERAV";
} // namespace server

// One client connection.
struct ConnectionSlot {
    platform::Socket clientSocket;
    // The last peer's address; kept after the slot is freed until the next
    // accept into it.
    platform::SocketAddress clientAddress{};
    // Empty until the client registers, and whenever the slot is free.
    std::string alias;
    bool inUse = false;
    // Keeps the stream on record boundaries and holds what a send could not
    // hand over yet.
    platform::RecordChannel channel;
};

// One game between two connections, known by their indices.
struct GameSlot {
    int connectionA = 0; // the requester, whose CHOOSE_OPPONENT created the game
    int connectionB = 0; // the chosen opponent
    bool inUse = false;
    server::Board board{};
    int playerToMove = 0; // connection index of the player whose move it is
};

class VAvuzavoRaduvavAVERAV : public platform::ModalDialog {
public:
    // The seed of the first-mover draw; the current time unless given.
    explicit VAvuzavoRaduvavAVERAV(unsigned seed = static_cast<unsigned>(std::time(nullptr)));
    ~VAvuzavoRaduvavAVERAV() override;

    void DoDataExchange() override;
    void OnTimer(unsigned timerId) override;
    void OnCommand(int controlId) override;

    void OnEnableServer();
    void OnShutdownServer();
    void OnClearEventList();

private:
    // Start-up and the controls (ServerDialog.cpp).
    void InitialiseAddresses();
    void ResetServerControls();
    void ReadPortField();
    bool GetLocalHostAddress(platform::Ipv4& address);
    void WriteEventList(std::string_view line);
    int DisplayConnectionCount();
    int DisplayGameCount();
    void StartPollTimer();
    void StopPollTimer();
    void StartAdvertisementTimer();

    // The connection table (Connections.cpp).
    void PollConnections();
    void SendQueuedRecords();
    bool SendQueued(int connection);
    void AcceptConnection();
    int FindFreeConnectionSlot() const;
    void ReceiveMessage(int connection);
    void DispatchMessage(int connection, const corvane::GameMessage& message);
    void SendToConnection(int connection, const corvane::GameMessage& message);
    void HandleSocketError(int connection, int error);
    void HandleConnectionLoss(int connection);
    void CloseConnection(int connection);
    void CloseAllConnections();
    bool IsConnectionInUse(int connection) const;

    // The player registry (Registry.cpp).
    void RegisterAlias(int connection, const corvane::GameMessage& message);
    bool IsAliasTaken(int connection, std::string_view alias) const;
    void RefuseAlias(int connection, const std::string& alias);
    int FindConnectionByAlias(std::string_view alias) const;
    void SendAvailablePlayers();

    // The game table and the referee (Referee.cpp).
    void ChooseOpponent(int connection, const corvane::GameMessage& message);
    void ClientMove(int connection, const corvane::GameMessage& message);
    bool CreateGame(int connection, const corvane::GameMessage& message);
    bool ChooseFirstMover();
    int FindFreeGameSlot() const;
    bool IsInGame(int connection) const;
    int FindGameForConnection(int connection) const;
    int GetOpponent(int connection) const;
    int GetToken(int game, int connection) const;
    bool RefuseIllegalMove(int connection, int32_t cell);
    void RelayMove(int connection, int32_t cell);
    void RecordMove(int connection, int32_t cell);
    void SetCell(int game, int32_t cell, int32_t token);
    bool HasWinningLine(int game, int32_t token) const;
    bool CheckForWin(int connection);
    bool CheckForDraw(int connection);
    void EndGame(int game);
    void AbandonGame(int game, int connection);
    void SendEndOfGame(int connection, int32_t result);

    // The advertiser (Advertiser.cpp).
    void StartAdvertising();
    void SendAdvertisement();

    platform::Control m_PortEdit;
    platform::Control m_LocalAddressEdit;
    platform::Control m_EventsEdit;
    platform::Control m_GameCountEdit;
    platform::Control m_ConnectionCountEdit;
    platform::Control m_EnableButton;
    platform::Socket m_ListenSocket;
    platform::Socket m_AdvertisementSocket;
    platform::SocketAddress m_LocalAddress{};
    platform::SocketAddress m_BroadcastAddress{};
    std::array<ConnectionSlot, corvane::MAX_CONNECTIONS> m_Connections;
    std::array<GameSlot, corvane::MAX_GAMES> m_Games;
    bool m_bServerEnabled = false;
    unsigned m_PollTimerId = 0;
    unsigned m_AdvertisementTimerId = 0;
    // Set from a failed advertisement until one goes out again, so a run of
    // failures shows one box rather than a stack of them.
    bool m_bAdvertisementFailing = false;
};
