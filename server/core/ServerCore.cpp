// The core itself: construction, enabling the server, the timers' work, and
// the plumbing to the view's hooks.

#include "ServerCore.h"

#include "Constants.h"
#include "Text.h"

#include <algorithm>

namespace server {

CServerCore::CServerCore(platform::Network& network, unsigned seed)
    : m_Network(network), m_Random(seed) {}

// The view's hooks are gone by now, so nothing here may reach them: whoever
// derives closes the connections in its own destructor. What is left open
// closes with its socket object.
CServerCore::~CServerCore() = default;

void CServerCore::SetLocalAddress(const platform::Ipv4& address, uint16_t port) {
    m_LocalAddress = platform::MakeSocketAddress(address, port);
}

bool CServerCore::OpenListenSocket(uint16_t port) {
    // A failed attempt closes its socket, so the next one can bind the same
    // port again.
    auto opened = m_Network.OpenListener();
    if (!opened.socket) {
        Fail(FailureKind::ListenSocketCreate, opened.error, "Socket create failed");
        return false;
    }
    m_ListenSocket = std::move(opened.socket);
    if (const int error = m_ListenSocket->SetNonBlocking(); error != 0) {
        m_ListenSocket.reset();
        Fail(FailureKind::ListenSocketNonBlocking, error,
             "Could not set non-Blocking behaviour for Listen socket");
        return false;
    }
    // A restarted server binds at once, even while connections of its last
    // run linger; a live server on the port still makes the bind fail.
    m_ListenSocket->SetReuseAddress();
    m_LocalAddress = platform::MakeSocketAddress(platform::AddressOctets(m_LocalAddress), port);
    if (const int error = m_ListenSocket->Bind(m_LocalAddress); error != 0) {
        m_ListenSocket.reset();
        Fail(FailureKind::Bind, error, "Bind failed !\nPort is probably in use");
        return false;
    }
    return true;
}

bool CServerCore::StartListening(Clock::time_point now) {
    if (const int error = m_ListenSocket->Listen(); error != 0) {
        m_ListenSocket.reset();
        Fail(FailureKind::Listen, error, "Listen failed");
        return false;
    }
    m_bServerEnabled = true;
    PollConnections(now);
    StartAdvertising();
    return true;
}

void CServerCore::OnPollTimer(Clock::time_point now) {
    StopPollTimer();
    PollConnections(now);
}

void CServerCore::OnAdvertisementTimer() {
    SendAdvertisement();
}

void CServerCore::WriteEventList(std::string_view line) {
    // Lines carry aliases and other text from peers: no character of it may
    // start a line of its own or reorder what is shown.
    ShowEventLine(corvane::ShowControlCharacters(line));
}

void CServerCore::Fail(FailureKind kind, int error, std::string_view text) {
    ReportFailure({kind, error, text});
}

platform::SocketAddress CServerCore::ListeningAddress() const {
    return m_ListenSocket ? m_ListenSocket->LocalAddress() : m_LocalAddress;
}

int CServerCore::ConnectionCount() const {
    return static_cast<int>(std::count_if(m_Connections.begin(), m_Connections.end(),
                                          [](const ConnectionSlot& slot) { return slot.inUse; }));
}

int CServerCore::GameCount() const {
    return m_Referee.GameCount();
}

int CServerCore::DisplayConnectionCount() {
    const int count = ConnectionCount();
    ShowConnectionCount(count);
    m_pObserver->OnLobbyChanged();
    return count;
}

int CServerCore::DisplayGameCount() {
    const int count = GameCount();
    ShowGameCount(count);
    return count;
}

} // namespace server
