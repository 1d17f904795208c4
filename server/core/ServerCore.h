#pragma once

// The game server without its window. The registry and the referee hold
// their tables and give verdicts; the core holds the connection table, runs
// every operation step by step, and does the sends and the Events lines the
// verdicts call for. It knows neither Qt nor any window; it does its I/O
// through a platform::Network, and reaches whoever shows it (the dialog, or
// the headless host) only through the hooks at the end of the class: an
// Events line, the two counts, a failure, and the two timers. Time comes in
// with each poll; the core reads no clock.

#include "GameMessage.h"
#include "LocalAddress.h"
#include "Network.h"
#include "RecordChannel.h"
#include "Referee.h"
#include "Registry.h"
#include "ServerObserver.h"
#include "Socket.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>

namespace server {

using Clock = std::chrono::steady_clock;

// A record sent whole arrives whole, or within a few polls when the network
// cuts it; one still unfinished after this long comes from a peer that holds
// its slot without playing.
inline constexpr std::chrono::seconds PARTIAL_RECORD_TIMEOUT{10};

// What failed, so that each view can word it and decide what follows: the
// dialog shows a box, the headless host writes a line, and ends when the
// server could not start.
enum class FailureKind {
    ListenSocketCreate,
    ListenSocketNonBlocking,
    Bind,
    Listen,
    Accept,
    ConnectionNonBlocking,
    AdvertisementSocketCreate,
    AdvertisementBroadcast,
    AdvertisementSend,
};

struct Failure {
    FailureKind kind;
    int error;             // the errno value of the call that failed
    std::string_view text; // what the window's box says
};

// One client connection. Its alias is the registry's.
struct ConnectionSlot {
    std::unique_ptr<platform::Connection> clientSocket;
    // The last peer's address; kept after the slot is freed until the next
    // accept into it.
    platform::SocketAddress clientAddress{};
    bool inUse = false;
    // Keeps the stream on record boundaries and holds what a send could not
    // hand over yet.
    platform::RecordChannel channel;
    // When the first byte of the unfinished record arrived.
    Clock::time_point partialSince{};
};

class CServerCore {
public:
    using ConnectionTable = std::array<ConnectionSlot, corvane::MAX_CONNECTIONS>;

    // The seed of the first-mover draw.
    CServerCore(platform::Network& network, unsigned seed);
    virtual ~CServerCore();
    CServerCore(const CServerCore&) = delete;
    CServerCore& operator=(const CServerCore&) = delete;

    // This host's address, which the server listens on and advertises.
    void SetLocalAddress(const platform::Ipv4& address, uint16_t port);

    // Enabling, in two steps so that a view can show the port as taken once
    // it is bound. Each failure is reported and leaves the listening socket
    // closed.
    bool OpenListenSocket(uint16_t port);
    bool StartListening(Clock::time_point now);
    bool IsServerEnabled() const { return m_bServerEnabled; }

    // What the two timers drive.
    void OnPollTimer(Clock::time_point now);
    void OnAdvertisementTimer();

    // The connection table (Connections.cpp).
    void PollConnections(Clock::time_point now);
    void CloseAllConnections();

    // The advertiser (Advertiser.cpp).
    void StartAdvertising();
    void SendAdvertisement();

    // Appends one line to the Events.
    void WriteEventList(std::string_view line);

    // The tables as they stand, for views and tests.
    const ConnectionTable& Connections() const { return m_Connections; }
    const Registry& Players() const { return m_Registry; }
    const Referee& GameReferee() const { return m_Referee; }
    const Referee::GameTable& Games() const { return m_Referee.Games(); }
    const platform::SocketAddress& LocalAddress() const { return m_LocalAddress; }
    // The address the listening socket is bound to, with the port the
    // system chose for port 0; the local address before any bind.
    platform::SocketAddress ListeningAddress() const;
    int ConnectionCount() const;
    int GameCount() const;
    // The mark a player plays in a running game: 0 for the nought, 1 for
    // the cross.
    int TokenOf(int game, int connection) const { return m_Referee.GetToken(game, connection); }

    // Whoever watches the games besides the view (ServerObserver.h); none
    // when given nullptr. The observer must outlive its attachment.
    void SetObserver(ServerObserver* observer) {
        m_pObserver = observer ? observer : &ServerObserver::None();
    }

protected:
    // The hooks through which the core reaches its view.
    virtual void ShowEventLine(std::string_view line) = 0;
    virtual void ShowConnectionCount(int count) = 0;
    virtual void ShowGameCount(int count) = 0;
    virtual void ReportFailure(const Failure& failure) = 0;
    virtual void StartPollTimer() = 0;
    virtual void StopPollTimer() = 0;
    virtual void StartAdvertisementTimer() = 0;

    int DisplayConnectionCount();
    int DisplayGameCount();

    // The connection table (Connections.cpp).
    void SendQueuedRecords();
    bool SendQueued(int connection);
    void AcceptConnection();
    bool AcceptOneConnection(int slot);
    int FindFreeConnectionSlot() const;
    void ReceiveMessage(int connection, Clock::time_point now);
    bool HasStalled(const ConnectionSlot& slot, Clock::time_point now) const;
    void DispatchMessage(int connection, const corvane::GameMessage& message);
    void SendToConnection(int connection, const corvane::GameMessage& message);
    void HandleSocketError(int connection, int error);
    void HandleConnectionLoss(int connection);
    void CloseConnection(int connection);
    bool IsConnectionInUse(int connection) const;

    // Registering and listing players (Players.cpp).
    void RegisterAlias(int connection, const corvane::GameMessage& message);
    void RefuseAlias(int connection, const std::string& alias);
    int FindConnectionByAlias(std::string_view alias) const;
    void SendAvailablePlayers();

    // Games (Games.cpp).
    void ChooseOpponent(int connection, const corvane::GameMessage& message);
    void ClientMove(int connection, const corvane::GameMessage& message);
    bool CreateGame(int connection, const corvane::GameMessage& message);
    bool ChooseFirstMover();
    bool RefuseIllegalMove(int connection, int32_t cell);
    void RelayMove(int connection, int32_t cell);
    void RecordMove(int connection, int32_t cell);
    bool CheckForWin(int connection);
    bool CheckForDraw(int connection);
    void EndGame(int game);
    void AbandonGame(int game, int connection);
    void SendEndOfGame(int connection, int32_t result);

    void Fail(FailureKind kind, int error, std::string_view text);

    platform::Network& m_Network;
    std::unique_ptr<platform::Listener> m_ListenSocket;
    std::unique_ptr<platform::DatagramSocket> m_AdvertisementSocket;
    platform::SocketAddress m_LocalAddress{};
    platform::SocketAddress m_BroadcastAddress{};
    ConnectionTable m_Connections;
    Registry m_Registry;
    Referee m_Referee;
    // Draws the first mover of each game, and nothing else.
    std::mt19937 m_Random;
    bool m_bServerEnabled = false;
    // Set from a failed advertisement until one goes out again, so a run of
    // failures shows one box rather than a stack of them.
    bool m_bAdvertisementFailing = false;
    ServerObserver* m_pObserver = &ServerObserver::None();
};

} // namespace server
