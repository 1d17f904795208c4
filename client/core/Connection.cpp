// Finding a server, by its advertisement or by the address given, connecting
// to it without blocking, polling the connection for records and sending
// them, and every way a connection ends.

#include "ClientCore.h"

#include "Constants.h"

#include <cerrno>
#include <span>
#include <utility>

namespace client {

namespace {

bool IsConnectionLost(int error) {
    return platform::ClassifySocketError(error) == platform::SocketErrorKind::ConnectionLost;
}

} // namespace

void CClientCore::OpenDiscoverySocket() {
    m_bDiscoveryOpened = true;
    // A client kept to a named server hears no advertisement; its ticks only
    // try that server again once its back-off is over.
    if (m_Preferred && m_Preferred->origin == Origin::Named) {
        platform::Ipv4 localAddress{};
        if (GetLocalHostAddress(localAddress)) {
            StartAdvertisementTimer();
        }
        return;
    }
    auto opened = m_OwnNetwork.OpenDatagramSocket();
    if (!opened.socket) {
        ShowSocketFailure("Socket create failed");
        return;
    }
    m_DiscoverySocket = std::move(opened.socket);
    if (m_DiscoverySocket->SetNonBlocking() != 0) {
        ShowSocketFailure("Could not set non-Blocking behaviour for Listen socket");
        return;
    }
    // The client still requires an address of its own to start, but binds
    // the wildcard: on Linux a socket bound to a unicast address hears no
    // broadcast.
    platform::Ipv4 localAddress{};
    if (!GetLocalHostAddress(localAddress)) {
        return;
    }
    m_DiscoveryAddress = platform::MakeSocketAddress({0, 0, 0, 0}, corvane::ADVERTISEMENT_PORT);
    // Shared, so that every client on this computer hears the server; only a
    // program that holds the port without sharing it makes the bind fail.
    m_DiscoverySocket->SetReuseAddress();
    if (m_DiscoverySocket->Bind(m_DiscoveryAddress) != 0) {
        ShowSocketFailure("Bind failed !\nPort is probably in use");
        return;
    }
    StartAdvertisementTimer();
}

void CClientCore::CheckForAdvertisement() {
    m_bLookAgain = false;
    // Nothing is taken while a connect runs, nor while the player decides
    // what to do after a lost connection.
    if (m_bDiscoveryHeld || m_bSocketOpen) {
        return;
    }
    if (m_Preferred && ConnectToPreferredServer()) {
        return;
    }
    if (!m_DiscoverySocket) {
        return;
    }
    const std::optional<corvane::ServerAdvertisement> advertisement = TakeWaitingAdvertisement();
    if (!advertisement) {
        return;
    }
    ShowText(Field::ServerName, advertisement->serverName);
    const ServerEndpoint server{advertisement->serverAddress, advertisement->serverPort};
    ShowServerFields(server);
    OnServerHeard(*advertisement);
    ConnectTo(server, Origin::Advertised);
}

std::optional<corvane::ServerAdvertisement> CClientCore::TakeWaitingAdvertisement() {
    // Every datagram already waiting is read, so neither a flood of other
    // datagrams nor a rogue's advertisements keep the server's own queued
    // behind them for long; the first from a server not passed over counts.
    const TimePoint now = Now();
    std::optional<corvane::ServerAdvertisement> first;
    for (int read = 0; read < DATAGRAMS_PER_TICK; ++read) {
        corvane::ServerAdvertisementBytes buffer{};
        const platform::DatagramResult received = m_DiscoverySocket->ReceiveFrom(buffer);
        if (received.Failed()) {
            // A datagram too long for an advertisement has been read and
            // dropped; any other failure means that nothing more waits.
            if (received.error == EMSGSIZE) {
                continue;
            }
            break;
        }
        const auto datagram = std::span<const uint8_t>(buffer).first(received.count);
        // A datagram that ends before the address and port names no server
        // to connect to.
        if (first || corvane::DatagramMessageType(datagram) != corvane::SERVER_ADVERTISEMENT ||
            datagram.size() < corvane::SERVER_ADVERTISEMENT_SIZE) {
            continue;
        }
        const corvane::ServerAdvertisement advertisement =
            corvane::DecodeServerAdvertisement(datagram);
        if (!m_BackOff.IsWaiting({advertisement.serverAddress, advertisement.serverPort}, now)) {
            first = advertisement;
        }
    }
    return first;
}

void CClientCore::ShowServerFields(const ServerEndpoint& server) {
    ShowText(Field::Port, std::to_string(server.port));
    constexpr Field OCTETS[] = {Field::Octet1, Field::Octet2, Field::Octet3, Field::Octet4};
    for (std::size_t i = 0; i < server.address.size(); ++i) {
        ShowText(OCTETS[i], std::to_string(server.address[i]));
    }
}

void CClientCore::ConnectToTypedServer(const std::string (&octets)[4], std::string_view port) {
    if (m_bConnected || m_Local) {
        return;
    }
    const std::optional<ServerEndpoint> server = ParseServerFields(octets, port);
    if (!server) {
        ShowInputError("Type the server's address as four numbers from 0 to 255, and its port "
                       "as a number from 1 to 65535.");
        return;
    }
    // The server typed takes the place of a connect still under way.
    if (m_bSocketOpen) {
        StopPollTimer();
        CloseSocket();
        m_bSocketOpen = false;
    }
    m_Preferred = Preferred{*server, Origin::Typed};
    ConnectToPreferredServer();
}

bool CClientCore::ConnectToPreferredServer() {
    const Preferred preferred = *m_Preferred;
    if (m_BackOff.IsWaiting(preferred.server, Now())) {
        // The server played on has failed: discovery takes over. A server
        // typed or named waits for its turn.
        if (preferred.origin == Origin::SameServerAgain ||
            preferred.origin == Origin::Reconnected) {
            m_Preferred.reset();
            return false;
        }
        return true;
    }
    // A server of this process has no address anyone could type.
    if (preferred.origin != Origin::Local) {
        ShowServerFields(preferred.server);
    }
    ConnectTo(preferred.server, preferred.origin);
    return true;
}

void CClientCore::ConnectTo(const ServerEndpoint& server, Origin origin) {
    m_ServerAddress = ToSocketAddress(server);
    m_ConnectOrigin = origin;
    ConnectToServer();
}

void CClientCore::ConnectToServer() {
    m_ServerChannel.Reset();
    auto opened = m_pNetwork->OpenConnection();
    if (!opened.socket) {
        ShowSocketFailure("Socket create failed");
        return;
    }
    m_ServerSocket = std::move(opened.socket);
    m_bSocketOpen = true;
    ShowText(Field::ConnectionStatus, m_Local ? "Starting the game" : "Server discovered");
    m_ConnectStarted = Now();
    const int started = m_ServerSocket->StartConnect(m_ServerAddress);
    if (started == 0) {
        ConnectionMade();
    } else if (started != EINPROGRESS) {
        ConnectFailed(started, false);
    } else {
        // The poll timer follows the connect from here, and the window stays
        // free to take clicks and keys meanwhile.
        StartPollTimer();
    }
}

void CClientCore::ContinueConnect() {
    const int outcome = m_ServerSocket->PollConnect();
    if (outcome == 0) {
        ConnectionMade();
    } else if (outcome != EINPROGRESS) {
        ConnectFailed(outcome, true);
    } else if (Now() - m_ConnectStarted >= CONNECT_TIMEOUT) {
        ConnectFailed(ETIMEDOUT, true);
    } else {
        StartPollTimer();
    }
}

void CClientCore::ConnectionMade() {
    const ServerEndpoint server = Server();
    m_bConnected = true;
    m_bAfterPlayAgain = false;
    m_FailingServer.reset();
    // Where a registration must be answered, only the answer shows that the
    // server works.
    if (!m_RegistrationTimeout) {
        m_BackOff.Succeeded(server);
    }
    // Only a named server, or one of this process, is kept to; any other was
    // asked for this once.
    if (m_Preferred && !IsKeptTo(m_Preferred->origin)) {
        m_Preferred.reset();
    }
    ShowText(Field::ConnectionStatus, m_Local ? "Playing the computer" : "Connected to Server");
    EnableItem(Item::PlayComputer, false);
    EnableItem(Item::ServerFields, false);
    EnableItem(Item::Disconnect, true);
    EnableItem(Item::Alias, true);
    EnableItem(Item::Register, true);
    // The player types an alias, unless the client registers one by itself.
    if (m_PlayAgainAlias.empty() && !m_Local) {
        FocusOn(Item::Alias);
    }
    // A server that vanishes without a word is found in about 30 s.
    m_ServerSocket->SetKeepAlive(platform::GAME_KEEPALIVE);
    if (!m_PlayAgainAlias.empty()) {
        // Back in the lobby by itself after "Play Again", under the alias the
        // player had.
        const std::string alias = std::move(m_PlayAgainAlias);
        m_PlayAgainAlias.clear();
        ShowText(Field::Alias, alias);
        RegisterAlias(alias);
        if (!m_bConnected || m_bClosed) {
            return;
        }
    } else if (m_Local) {
        ShowText(Field::Alias, m_Local->alias);
        RegisterAlias(m_Local->alias);
        if (!m_bConnected || m_bClosed) {
            return;
        }
    }
    OnConnected(server);
    if (m_bConnected && !m_bClosed) {
        PollServer();
    }
}

void CClientCore::ConnectFailed(int error, bool lookAgain) {
    const ServerEndpoint server = Server();
    const Origin origin = m_ConnectOrigin;
    const bool afterPlayAgain = std::exchange(m_bAfterPlayAgain, false);
    m_ServerSocket.reset();
    m_bSocketOpen = false;
    m_BackOff.Failed(server, Now());
    // Discovery takes over from a server typed or played on; a named one is
    // tried again once its back-off is over.
    if (m_Preferred && !IsKeptTo(m_Preferred->origin)) {
        m_Preferred.reset();
    }
    OnConnectFailed(server, error);
    if (origin == Origin::SameServerAgain || afterPlayAgain) {
        // The player asked to play again on the server just played on, which
        // has gone since.
        AskAfterLostConnection(false, error);
        return;
    }
    // A connect that ran its course to the end: a server heard meanwhile is
    // tried at the next poll, so a dead address costs one time-out and no
    // tick more, while the failure box opens over the address that failed.
    if (lookAgain && (origin == Origin::Advertised || origin == Origin::Reconnected)) {
        m_bLookAgain = true;
        StartPollTimer();
    }
    ShowConnectFailure(server);
}

void CClientCore::PollServer() {
    StopPollTimer();
    if (!m_bSocketOpen) {
        if (std::exchange(m_bLookAgain, false) && !m_bConnected) {
            CheckForAdvertisement();
        }
        return;
    }
    if (!m_bConnected) {
        ContinueConnect();
        return;
    }
    // What a short or blocked send left behind goes out before anything else.
    const platform::RecordChannel::SendResult flushed = m_ServerChannel.Flush(*m_ServerSocket);
    if (flushed.status == platform::RecordChannel::SendStatus::Failed) {
        HandleSocketError(flushed.error);
    } else if (flushed.status == platform::RecordChannel::SendStatus::Overrun) {
        // A server that leaves this much unread has stopped reading: as good
        // as a connection that timed out.
        HandleSocketError(ETIMEDOUT);
    }
    if (!m_bConnected || m_bClosed) {
        return;
    }
    ReceiveRecords();
}

void CClientCore::ReceiveRecords() {
    // Every whole record that has already arrived is taken, so records that
    // come in faster than one a poll do not queue up in front of a move.
    for (int taken = 0; taken < RECORDS_PER_POLL; ++taken) {
        const platform::RecordChannel::Received received =
            m_ServerChannel.ReceiveOnce(*m_ServerSocket);
        using Status = platform::RecordChannel::ReceiveStatus;
        if (received.status == Status::Failed) {
            HandleSocketError(received.error);
            // An error other than a lost connection is ignored, and polling
            // goes on: a client that stopped would never hear the end of a
            // connection that the network had cut.
            if (m_bConnected && !m_bClosed) {
                StartPollTimer();
            }
            return;
        }
        if (received.status == Status::Closed) {
            ConnectionLost(0);
            return;
        }
        if (received.status != Status::Record) {
            break;
        }
        DispatchMessage(corvane::DecodeGameMessage(received.record));
        // A record may end the connection or the client; what follows it
        // belongs to no connection any more.
        if (!m_bConnected || m_bClosed) {
            return;
        }
    }
    if (IsRegistrationOverdue()) {
        DropUnansweringServer();
        return;
    }
    StartPollTimer();
}

void CClientCore::DispatchMessage(const corvane::GameMessage& message) {
    // A game record that does not fit the client's state is a stray one: a
    // move before any game would open the whole board.
    const bool gameRunning = IsGameRunning();
    switch (message.messageType) {
    case corvane::REGISTER_ALIAS:
        if (!gameRunning) {
            OnAliasRefused(message);
        }
        break;
    case corvane::AVAILABLE_PLAYERS:
        ShowAvailablePlayers(message);
        break;
    case corvane::OPPONENT_MOVE:
        if (gameRunning) {
            OnOpponentMove(message);
        }
        break;
    case corvane::START_GAME:
        if (!gameRunning) {
            OnStartGame(message);
        }
        break;
    case corvane::END_OF_GAME:
        if (gameRunning) {
            OnEndOfGame(message);
        }
        break;
    default:
        break;
    }
}

bool CClientCore::SendToServer(const corvane::GameMessage& message) {
    if (!m_ServerSocket) {
        return false;
    }
    const platform::RecordChannel::SendResult sent =
        m_ServerChannel.Send(*m_ServerSocket, corvane::EncodeGameMessage(message));
    switch (sent.status) {
    case platform::RecordChannel::SendStatus::Sent:
        return true;
    case platform::RecordChannel::SendStatus::Failed:
        HandleSocketError(sent.error);
        return false;
    case platform::RecordChannel::SendStatus::Overrun:
        HandleSocketError(ETIMEDOUT);
        return false;
    }
    return false;
}

void CClientCore::SendDisconnectRecord() {
    // A goodbye: whatever becomes of it, the connection ends next, so its
    // failure is no news to tell.
    if (!m_ServerSocket) {
        return;
    }
    corvane::GameMessage disconnect;
    disconnect.messageType = corvane::CLIENT_DISCONNECT;
    m_ServerChannel.Send(*m_ServerSocket, corvane::EncodeGameMessage(disconnect));
}

void CClientCore::HandleSocketError(int error) {
    if (IsConnectionLost(error)) {
        ConnectionLost(error);
    }
}

void CClientCore::ConnectionLost(int error) {
    StopPollTimer();
    const bool inGame = m_GameState != GameState::NoGame;
    // The server closed its end in order: the client still says goodbye.
    if (error == 0) {
        SendDisconnectRecord();
    }
    CloseSocket();
    m_bSocketOpen = false;
    m_bConnected = false;
    ShowText(Field::ConnectionStatus, "Disconnected");
    AskAfterLostConnection(inGame, error);
}

void CClientCore::AskAfterLostConnection(bool inGame, int error) {
    // The board stays as it was behind the box, and no server is looked for
    // until the player has answered.
    std::string text = CONNECTION_LOST_TEXT;
    if (inGame) {
        text += "\n";
        text += GAME_IS_OVER_TEXT;
    }
    m_bDiscoveryHeld = true;
    const BoxAnswer answer = ShowMessageBox(
        {BoxKind::ConnectionLost, text, CLIENT_CAPTION, BoxButtons::OkReconnect, error});
    m_bDiscoveryHeld = false;
    if (answer != BoxAnswer::Reconnect) {
        m_bClosed = true;
        CloseWindow();
        return;
    }
    ResetControls();
    // The next tick goes back to the server just played on, or to the named
    // one; if it has failed, discovery takes over.
    if (!m_Preferred) {
        m_Preferred = Preferred{Server(), Origin::Reconnected};
    }
}

bool CClientCore::IsRegistrationOverdue() const {
    return m_RegistrationTimeout && m_RegistrationSentAt &&
           Now() - *m_RegistrationSentAt >= *m_RegistrationTimeout;
}

void CClientCore::DropUnansweringServer() {
    const ServerEndpoint server = Server();
    OnRegistrationUnanswered(server);
    SendDisconnectRecord();
    CloseSocket();
    StopPollTimer();
    ResetControls();
    m_BackOff.Failed(server, Now());
}

void CClientCore::OnDisconnect() {
    if (m_bConnected) {
        SendDisconnectRecord();
        ShowText(Field::ConnectionStatus, "Disconnected");
    }
    CloseSocket();
    StopPollTimer();
    const bool wasLocal = m_Local.has_value();
    if (wasLocal) {
        ReturnToOwnNetwork();
    }
    ResetControls();
    if (wasLocal) {
        OnLocalServerLeft();
        // A client that started on a server of its own begins to listen for
        // advertisements now, unless it is ending.
        if (!m_bClosed && !m_bDiscoveryOpened) {
            OpenDiscoverySocket();
        }
    }
}

void CClientCore::ReturnToOwnNetwork() {
    m_Local.reset();
    m_pNetwork = &m_OwnNetwork;
    m_Preferred.reset();
    m_bLookAgain = false;
    m_bAfterPlayAgain = false;
    m_PlayAgainAlias.clear();
    if (m_NamedServer) {
        m_Preferred = Preferred{*m_NamedServer, Origin::Named};
        m_ServerAddress = ToSocketAddress(*m_NamedServer);
    }
}

void CClientCore::CloseSocket() {
    if (!m_ServerSocket) {
        return;
    }
    if (m_bConnected) {
        m_ServerSocket->ShutdownBoth();
    }
    if (m_bSocketOpen) {
        m_ServerSocket->Close();
    }
    m_ServerSocket.reset();
}

void CClientCore::ShowSocketFailure(std::string_view text) {
    if (m_bConnectBoxOpen) {
        return;
    }
    m_bConnectBoxOpen = true;
    ShowMessageBox({BoxKind::SocketFailure, std::string(text), SOCKET_CAPTION});
    m_bConnectBoxOpen = false;
}

void CClientCore::ShowConnectFailure(const ServerEndpoint& server) {
    // One box for a run of failures to the same server, and none stacked on
    // an open one: discovery goes on behind the box, so a fresh client that
    // meets a dead address first still reaches the real server.
    const bool sameRun = m_FailingServer == server;
    m_FailingServer = server;
    if (sameRun || m_bConnectBoxOpen) {
        return;
    }
    m_bConnectBoxOpen = true;
    ShowMessageBox({BoxKind::ConnectFailed, CONNECT_FAILED_TEXT, SOCKET_CAPTION});
    m_bConnectBoxOpen = false;
}

} // namespace client
