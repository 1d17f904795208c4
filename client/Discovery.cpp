// Finding the server by its advertisement, connecting to it, polling the
// connection for records and sending them.

#include "ClientDialog.h"

#include "ClientTemplate.h"
#include "Constants.h"
#include "ServerAdvertisement.h"
#include "Text.h"

#include <arpa/inet.h>

#include <cerrno>
#include <string>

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
    corvane::ServerAdvertisementBytes buffer{};
    const ssize_t received = m_DiscoverySocket.ReceiveFrom(buffer);
    if (received < 0) {
        return;
    }
    const auto datagram =
        std::span<const uint8_t>(buffer).first(static_cast<std::size_t>(received));
    if (corvane::DatagramMessageType(datagram) != corvane::SERVER_ADVERTISEMENT) {
        return;
    }
    // A datagram that ends before the address and port names no server to
    // connect to.
    if (datagram.size() < corvane::SERVER_ADVERTISEMENT_SIZE) {
        return;
    }
    const corvane::ServerAdvertisement advertisement = corvane::DecodeServerAdvertisement(datagram);

    m_ServerNameEdit.SetWindowText(advertisement.serverName);
    m_ConnectionStatus.SetWindowText("Server discovered");
    m_PortEdit.SetWindowText(std::to_string(advertisement.serverPort));
    m_ServerAddress = platform::MakeSocketAddress(advertisement.serverAddress, 0);
    for (int i = 0; i < ADDRESS_OCTETS; ++i) {
        m_AddressEdits[i].SetWindowText(std::to_string(advertisement.serverAddress[i]));
    }
    ConnectToServer();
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

    if (m_ServerSocket.Connect(m_ServerAddress, CONNECT_TIMEOUT) != 0) {
        ShowDiscoveryFailure("Connect failed !\n\nIs server address correct ?\nIs port "
                             "correct ?\nIs server running ?");
        m_ServerSocket.Close();
        m_bSocketOpen = false;
        return;
    }

    m_bConnected = true;
    m_ConnectionStatus.SetWindowText("Connected to Server");
    m_DisconnectButton.EnableWindow(true);
    m_AliasEdit.EnableWindow(true);
    m_RegisterButton.EnableWindow(true);
    // A server that vanishes without a word is found in about 30 s.
    m_ServerSocket.SetKeepAlive(platform::GAME_KEEPALIVE);
    if (m_ServerSocket.SetNonBlocking(true) != 0) {
        ShowDiscoveryFailure("Could not set non-Blocking behaviour for socket");
        return;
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

    const platform::RecordChannel::Received received = m_ServerChannel.ReceiveOnce(m_ServerSocket);
    switch (received.status) {
    case platform::RecordChannel::ReceiveStatus::Failed:
        HandleSocketError(received.error);
        return;
    case platform::RecordChannel::ReceiveStatus::Closed:
        OnDone();
        return;
    case platform::RecordChannel::ReceiveStatus::Record:
        DispatchMessage(corvane::DecodeGameMessage(received.record));
        break;
    case platform::RecordChannel::ReceiveStatus::Partial:
    case platform::RecordChannel::ReceiveStatus::Nothing:
        break;
    }
    // A timer started on a dialog that has closed would go on ticking.
    if (!IsEnded()) {
        StartPollTimer();
    }
}

void CDizoverUzivariCLIENT::DispatchMessage(const corvane::GameMessage& message) {
    switch (message.messageType) {
    case corvane::AVAILABLE_PLAYERS:
        ShowAvailablePlayers(message);
        break;
    case corvane::OPPONENT_MOVE:
        OnOpponentMove(message);
        break;
    case corvane::START_GAME:
        OnStartGame(message);
        break;
    case corvane::END_OF_GAME:
        OnEndOfGame(message);
        break;
    default:
        break;
    }
}

bool CDizoverUzivariCLIENT::SendToServer(corvane::GameMessage message) {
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

void CDizoverUzivariCLIENT::ShowDiscoveryFailure(std::string_view text) {
    m_bDiscoveryHeld = true;
    MessageBox(text, SOCKET_CAPTION);
    m_bDiscoveryHeld = false;
}
