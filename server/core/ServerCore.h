#pragma once

// The game server without its window: the connection table, the player
// registry, the game table with its referee, and the advertiser, with every
// operation on them. It knows neither Qt nor any window; it does its I/O
// through a platform::Network, and reaches whoever shows it (the dialog, or
// the headless host) only through the hooks at the end of the class: an
// Events line, the two counts, a message box, and the two timers.

#include "GameMessage.h"
#include "GameRules.h"
#include "LocalAddress.h"
#include "Network.h"
#include "RecordChannel.h"
#include "ServerObserver.h"
#include "Socket.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

namespace server {
// Socket failures are shown under the dialog class's name.
inline constexpr const char* SOCKET_FAILURE_CAPTION = "VAvuzavoRaduvavAVERAV";
} // namespace server

// One client connection.
struct ConnectionSlot {
    std::unique_ptr<platform::Connection> clientSocket;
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

class CServerCore {
public:
    using ConnectionTable = std::array<ConnectionSlot, corvane::MAX_CONNECTIONS>;
    using GameTable = std::array<GameSlot, corvane::MAX_GAMES>;

    // The seed of the first-mover draw.
    CServerCore(platform::Network& network, unsigned seed);
    virtual ~CServerCore();
    CServerCore(const CServerCore&) = delete;
    CServerCore& operator=(const CServerCore&) = delete;

    // This host's address, which the server listens on and advertises.
    void SetLocalAddress(const platform::Ipv4& address, uint16_t port);

    // Enabling, in two steps so that a view can show the port as taken once
    // it is bound (ServerCore.cpp). Each failure shows its box and leaves the
    // listening socket closed.
    bool OpenListenSocket(uint16_t port);
    bool StartListening();
    bool IsServerEnabled() const { return m_bServerEnabled; }

    // What the two timers drive.
    void OnPollTimer();
    void OnAdvertisementTimer();

    // The connection table (Connections.cpp).
    void PollConnections();
    void CloseAllConnections();

    // The advertiser (Advertiser.cpp).
    void StartAdvertising();
    void SendAdvertisement();

    // Appends one line to the Events (ServerCore.cpp).
    void WriteEventList(std::string_view line);

    // The tables as they stand, for views and tests.
    const ConnectionTable& Connections() const { return m_Connections; }
    const GameTable& Games() const { return m_Games; }
    const platform::SocketAddress& LocalAddress() const { return m_LocalAddress; }
    // The address the listening socket is bound to, with the port the
    // system chose for port 0; the local address before any bind.
    platform::SocketAddress ListeningAddress() const;
    int ConnectionCount() const;
    int GameCount() const;
    // The mark a player plays in a running game: 0 for the nought, 1 for
    // the cross.
    int TokenOf(int game, int connection) const { return GetToken(game, connection); }

    // Whoever watches the games besides the view (ServerObserver.h); none
    // when given nullptr. The observer must outlive its attachment.
    void SetObserver(server::ServerObserver* observer) {
        m_pObserver = observer ? observer : &server::ServerObserver::None();
    }

protected:
    // The hooks through which the core reaches its view.
    virtual void ShowEventLine(std::string_view line) = 0;
    virtual void ShowConnectionCount(int count) = 0;
    virtual void ShowGameCount(int count) = 0;
    virtual void ShowMessageBox(std::string_view text, std::string_view caption) = 0;
    virtual void StartPollTimer() = 0;
    virtual void StopPollTimer() = 0;
    virtual void StartAdvertisementTimer() = 0;

    // The counts (ServerCore.cpp).
    int DisplayConnectionCount();
    int DisplayGameCount();

    // The connection table (Connections.cpp).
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

    platform::Network& m_Network;
    std::unique_ptr<platform::Listener> m_ListenSocket;
    std::unique_ptr<platform::DatagramSocket> m_AdvertisementSocket;
    platform::SocketAddress m_LocalAddress{};
    platform::SocketAddress m_BroadcastAddress{};
    ConnectionTable m_Connections;
    GameTable m_Games;
    bool m_bServerEnabled = false;
    // Set from a failed advertisement until one goes out again, so a run of
    // failures shows one box rather than a stack of them.
    bool m_bAdvertisementFailing = false;
    server::ServerObserver* m_pObserver = &server::ServerObserver::None();
};
