// The core itself: construction, start-up, the not-connected state, the
// "Done" path and the dispatch of timer ticks.

#include "ClientCore.h"

#include "Constants.h"

#include <utility>

namespace client {

CClientCore::CClientCore(platform::Network& network, ClockFunction now, LocalAddressLookup lookUp)
    : m_OwnNetwork(network), m_pNetwork(&network), m_Now(std::move(now)),
      m_LookUpLocalAddress(std::move(lookUp)) {}

// The view's hooks are gone by now, so nothing here may reach them. What is
// left open closes with its socket object.
CClientCore::~CClientCore() = default;

void CClientCore::SetNamedServer(const ServerEndpoint& server) {
    m_NamedServer = server;
    m_Preferred = Preferred{server, Origin::Named};
    m_ServerAddress = ToSocketAddress(server);
}

void CClientCore::PlayOnLocalServer(platform::Network& network, const ServerEndpoint& server,
                                    const std::string& alias, const std::string& opponent) {
    if (m_bConnected || m_bSocketOpen) {
        OnDisconnect();
    }
    m_pNetwork = &network;
    m_Local = LocalGame{alias, opponent};
    m_Preferred = Preferred{server, Origin::Local};
    m_ServerAddress = ToSocketAddress(server);
    ResetControls();
    if (m_bStarted) {
        ConnectToPreferredServer();
    }
}

void CClientCore::SetRegistrationTimeout(Clock::duration timeout) {
    m_RegistrationTimeout = timeout;
}

void CClientCore::StartUp() {
    m_bStarted = true;
    ShowText(Field::ConnectionStatus, "Not connected");
    ResetControls();
    if (m_Local) {
        // Only the ticks that connect again after a game are needed.
        StartAdvertisementTimer();
    } else {
        OpenDiscoverySocket();
    }
    // A named server is tried at once, without waiting for the first tick.
    if (!m_bClosed && m_Preferred) {
        ConnectToPreferredServer();
    }
}

void CClientCore::ResetControls() {
    // While not connected the player may type a server to connect to, or
    // play the computer, unless the client plays on a server of its own.
    EnableItem(Item::ServerFields, !m_Local);
    EnableItem(Item::PlayComputer, !m_Local);
    EnableItem(Item::Disconnect, false);
    EnableItem(Item::Register, false);
    EnableItem(Item::Alias, false);
    EnableItem(Item::Select, false);
    EnableItem(Item::PlayerList, false);
    ShowText(Field::GameStatus, "No active game");
    m_GameState = GameState::NoGame;
    ClearBoard();
    m_bSocketOpen = false;
    m_bConnected = false;
    // A registration belongs to the connection it was sent on.
    m_RegisteredAlias.clear();
    m_RegistrationSentAt.reset();
    m_bListed = false;
    m_ChoiceSentAt.reset();
    ShowText(Field::MyToken, "");
    ShowText(Field::MoveStatus, "");
    ShowText(Field::OpponentAlias, "");
    m_OpponentAlias.clear();
}

void CClientCore::OnDone() {
    // Closed first, so that nothing is opened again on the way out.
    m_bClosed = true;
    OnDisconnect();
    CloseWindow();
}

void CClientCore::Reopen() {
    m_bClosed = false;
    if (m_bConnected || m_bSocketOpen) {
        OnDisconnect();
    }
    if (!m_Preferred) {
        m_Preferred = Preferred{Server(), Origin::Reconnected};
    }
}

void CClientCore::OnTimer(unsigned timerId) {
    if (m_bClosed) {
        return;
    }
    if (timerId == corvane::POLL_TIMER) {
        PollServer();
    } else if (timerId == corvane::ADVERTISEMENT_TIMER) {
        if (!m_bConnected) {
            CheckForAdvertisement();
        }
    }
}

bool CClientCore::GetLocalHostAddress(platform::Ipv4& address) {
    if (const std::optional<platform::Ipv4> found = m_LookUpLocalAddress()) {
        address = *found;
        return true;
    }
    ShowMessageBox({BoxKind::StartUpFailure, "Failed to get local address!", "Client"});
    m_bClosed = true;
    CloseWindow();
    return false;
}

} // namespace client
