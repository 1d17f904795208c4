// Finding the server by its advertisement, connecting to it, polling the
// connection for records and sending them.

#include "ClientDialog.h"

#include "ClientTemplate.h"
#include "Constants.h"
#include "ServerAdvertisement.h"
#include "Text.h"

#include <arpa/inet.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

using namespace client;

void CDizoverUzivariCLIENT::OpenDiscoverySocket() {
    m_DiscoverySocket = platform::Socket::Create(platform::Socket::Kind::Udp);
    if (!m_DiscoverySocket.IsValid()) {
        ShowDiscoveryFailure("Socket create failed");
        return;
    }
    if (m_DiscoverySocket.SetNonBlocking(true) != 0) {
        ShowDiscoveryFailure("Could not set non-Blocking behaviour for Listen socket");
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
    m_DiscoverySocket.SetReuseAddress(true);
    if (m_DiscoverySocket.Bind(m_DiscoveryAddress) != 0) {
        ShowDiscoveryFailure("Bind failed !\nPort is probably in use");
        return;
    }
    StartAdvertisementTimer();
}

void CDizoverUzivariCLIENT::CheckForAdvertisement() {
    if (m_bDiscoveryHeld) {
        return;
    }
    const std::optional<corvane::ServerAdvertisement> advertisement = TakeWaitingAdvertisement();
    if (!advertisement) {
        return;
    }
    m_ServerNameEdit.SetWindowText(advertisement->serverName);
    m_ConnectionStatus.SetWindowText("Server discovered");
    m_PortEdit.SetWindowText(std::to_string(advertisement->serverPort));
    m_ServerAddress = platform::MakeSocketAddress(advertisement->serverAddress, 0);
    for (int i = 0; i < ADDRESS_OCTETS; ++i) {
        m_AddressEdits[i].SetWindowText(std::to_string(advertisement->serverAddress[i]));
    }
    ConnectToServer();
}

std::optional<corvane::ServerAdvertisement> CDizoverUzivariCLIENT::TakeWaitingAdvertisement() {
    // Every datagram already waiting is read, so a peer that floods the port
    // with other datagrams cannot keep the server's advertisement queued
    // behind its own for long.
    std::optional<corvane::ServerAdvertisement> first;
    for (int read = 0; read < DATAGRAMS_PER_TICK; ++read) {
        corvane::ServerAdvertisementBytes buffer{};
        const ssize_t received = m_DiscoverySocket.ReceiveFrom(buffer);
        if (received < 0) {
            // A datagram too long for an advertisement has been read and
            // dropped; any other failure means that nothing more waits.
            if (platform::LastSocketError() == EMSGSIZE) {
                continue;
            }
            break;
        }
        const auto datagram =
            std::span<const uint8_t>(buffer).first(static_cast<std::size_t>(received));
        // A datagram that ends before the address and port names no server
        // to connect to.
        if (first || corvane::DatagramMessageType(datagram) != corvane::SERVER_ADVERTISEMENT ||
            datagram.size() < corvane::SERVER_ADVERTISEMENT_SIZE) {
            continue;
        }
        first = corvane::DecodeServerAdvertisement(datagram);
    }
    return first;
}

void CDizoverUzivariCLIENT::ConnectToServer() {
    m_ServerSocket = platform::Socket::Create(platform::Socket::Kind::Tcp);
    m_ServerChannel.Reset();
    if (!m_ServerSocket.IsValid()) {
        ShowDiscoveryFailure("Socket create failed");
        return;
    }
    m_bSocketOpen = true;
    if (m_ServerSocket.SetNonBlocking(false) != 0) {
        ShowDiscoveryFailure("Could not set Blocking behaviour for socket");
        return;
    }
    m_ServerAddress.sin_family = AF_INET;
    m_ServerAddress.sin_port = htons(corvane::ReadPortText(m_PortEdit.GetWindowText()));

    if (m_ServerSocket.Connect(m_ServerAddress, m_ConnectTimeout) != 0) {
        ShowConnectFailure();
        m_ServerSocket.Close();
        m_bSocketOpen = false;
        return;
    }

    m_FailingServer.reset();
    m_bConnected = true;
    m_ConnectionStatus.SetWindowText("Connected to Server");
    m_DisconnectButton.EnableWindow(true);
    m_AliasEdit.EnableWindow(true);
    m_RegisterButton.EnableWindow(true);
    // A server that vanishes without a word is found in about 30 s.
    m_ServerSocket.SetKeepAlive(platform::GAME_KEEPALIVE);
    SetFocusTo(m_AliasEdit.Id());
    if (m_ServerSocket.SetNonBlocking(true) != 0) {
        ShowDiscoveryFailure("Could not set non-Blocking behaviour for socket");
        return;
    }
    if (!m_PlayAgainAlias.empty()) {
        // Back in the lobby by itself after "Play Again", under the alias the
        // player had.
        m_AliasEdit.SetWindowText(m_PlayAgainAlias);
        m_PlayAgainAlias.clear();
        OnRegisterAlias();
        if (IsEnded()) {
            return;
        }
    }
    PollServer();
}

void CDizoverUzivariCLIENT::PollServer() {
    StopPollTimer();
    // What a short or blocked send left behind goes out before anything else.
    const platform::RecordChannel::SendResult flushed = m_ServerChannel.Flush(m_ServerSocket);
    if (flushed.status == platform::RecordChannel::SendStatus::Failed) {
        HandleSocketError(flushed.error);
        if (IsEnded()) {
            return;
        }
    }

    // Every whole record that has already arrived is taken, so records that
    // come in faster than one a poll do not queue up in front of a move.
    for (int taken = 0; taken < RECORDS_PER_POLL; ++taken) {
        const platform::RecordChannel::Received received =
            m_ServerChannel.ReceiveOnce(m_ServerSocket);
        if (received.status == platform::RecordChannel::ReceiveStatus::Failed) {
            HandleSocketError(received.error);
            // An error other than a lost connection is ignored, and polling
            // goes on: a client that stopped would never hear the end of a
            // connection that the network had cut.
            if (!IsEnded()) {
                StartPollTimer();
            }
            return;
        }
        if (received.status == platform::RecordChannel::ReceiveStatus::Closed) {
            OnDone();
            return;
        }
        if (received.status != platform::RecordChannel::ReceiveStatus::Record) {
            break;
        }
        DispatchMessage(corvane::DecodeGameMessage(received.record));
        // A record may end the dialog or the connection; what follows it
        // belongs to no connection any more.
        if (IsEnded() || !m_bConnected) {
            return;
        }
    }
    StartPollTimer();
}

void CDizoverUzivariCLIENT::DispatchMessage(const corvane::GameMessage& message) {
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

bool CDizoverUzivariCLIENT::SendToServer(const corvane::GameMessage& message) {
    const platform::RecordChannel::SendResult sent =
        m_ServerChannel.Send(m_ServerSocket, corvane::EncodeGameMessage(message));
    switch (sent.status) {
    case platform::RecordChannel::SendStatus::Sent:
        return true;
    case platform::RecordChannel::SendStatus::Failed:
        HandleSocketError(sent.error);
        return false;
    case platform::RecordChannel::SendStatus::Overrun:
        // A server that leaves this much unread has stopped reading: as good
        // as a connection that timed out.
        HandleSocketError(ETIMEDOUT);
        return false;
    }
    return false;
}

void CDizoverUzivariCLIENT::HandleSocketError(int error) {
    if (platform::ClassifySocketError(error) == platform::SocketErrorKind::ConnectionLost) {
        StopPollTimer();
        OnCancel();
    }
}

void CDizoverUzivariCLIENT::OnDisconnect() {
    if (m_bConnected) {
        corvane::GameMessage disconnect;
        disconnect.messageType = corvane::CLIENT_DISCONNECT;
        SendToServer(disconnect);
        m_ConnectionStatus.SetWindowText("Disconnected");
    }
    CloseSocket();
    StopPollTimer();
    ResetControls();
}

void CDizoverUzivariCLIENT::CloseSocket() {
    if (m_bConnected) {
        m_ServerSocket.ShutdownBoth();
    }
    if (m_bSocketOpen) {
        m_ServerSocket.Close();
    }
}

void CDizoverUzivariCLIENT::StartPollTimer() {
    m_PollTimerId = SetTimer(corvane::POLL_TIMER, corvane::POLL_TIMER_PERIOD_MS);
}

void CDizoverUzivariCLIENT::StopPollTimer() {
    KillTimer(m_PollTimerId);
}

void CDizoverUzivariCLIENT::StartAdvertisementTimer() {
    m_AdvertisementTimerId =
        SetTimer(corvane::ADVERTISEMENT_TIMER, corvane::ADVERTISEMENT_TIMER_PERIOD_MS);
}

void CDizoverUzivariCLIENT::ShowConnectFailure() {
    // One box for a run of failures to the same server: an advertisement
    // that keeps naming a dead address must not keep the player clicking OK.
    const auto server = std::pair(m_ServerAddress.sin_addr.s_addr, m_ServerAddress.sin_port);
    if (m_FailingServer == server) {
        return;
    }
    m_FailingServer = server;
    ShowDiscoveryFailure("Connect failed !\n\nIs server address correct ?\nIs port "
                         "correct ?\nIs server running ?");
}

void CDizoverUzivariCLIENT::ShowDiscoveryFailure(std::string_view text) {
    m_bDiscoveryHeld = true;
    MessageBox(text, SOCKET_CAPTION);
    m_bDiscoveryHeld = false;
}
