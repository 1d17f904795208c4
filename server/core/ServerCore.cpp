// The core itself: construction, enabling the server, the timers' work, and
// the plumbing to the view's hooks.

#include "ServerCore.h"

#include "Constants.h"
#include "Text.h"

#include <algorithm>
#include <cstdlib>

using namespace server;

namespace {

template <typename Table> int CountInUse(const Table& table) {
    return static_cast<int>(
        std::count_if(table.begin(), table.end(), [](const auto& slot) { return slot.inUse; }));
}

} // namespace

CServerCore::CServerCore(platform::Network& network, unsigned seed) : m_Network(network) {
    // The generator serves only the first-mover draw of each game.
    std::srand(seed);
    for (ConnectionSlot& slot : m_Connections) {
        slot.inUse = false;
    }
    for (GameSlot& game : m_Games) {
        game.inUse = false;
    }
}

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
        ShowMessageBox("Socket create failed", SOCKET_FAILURE_CAPTION);
        return false;
    }
    m_ListenSocket = std::move(opened.socket);
    if (m_ListenSocket->SetNonBlocking() != 0) {
        m_ListenSocket.reset();
        ShowMessageBox("Could not set non-Blocking behaviour for Listen socket",
                       SOCKET_FAILURE_CAPTION);
        return false;
    }
    // A restarted server binds at once, even while connections of its last
    // run linger; a live server on the port still makes the bind fail.
    m_ListenSocket->SetReuseAddress();
    m_LocalAddress = platform::MakeSocketAddress(platform::AddressOctets(m_LocalAddress), port);
    if (m_ListenSocket->Bind(m_LocalAddress) != 0) {
        m_ListenSocket.reset();
        ShowMessageBox("Bind failed !\nPort is probably in use", SOCKET_FAILURE_CAPTION);
        return false;
    }
    return true;
}

bool CServerCore::StartListening() {
    if (m_ListenSocket->Listen() != 0) {
        m_ListenSocket.reset();
        ShowMessageBox("Listen failed", SOCKET_FAILURE_CAPTION);
        return false;
    }
    m_bServerEnabled = true;
    PollConnections();
    StartAdvertising();
    return true;
}

void CServerCore::OnPollTimer() {
    StopPollTimer();
    PollConnections();
}

void CServerCore::OnAdvertisementTimer() {
    SendAdvertisement();
}

void CServerCore::WriteEventList(std::string_view line) {
    // Lines carry aliases and other text from peers: no character of it may
    // start a line of its own or reorder what is shown.
    ShowEventLine(corvane::ShowControlCharacters(line));
}

platform::SocketAddress CServerCore::ListeningAddress() const {
    return m_ListenSocket ? m_ListenSocket->LocalAddress() : m_LocalAddress;
}

int CServerCore::ConnectionCount() const {
    return CountInUse(m_Connections);
}

int CServerCore::GameCount() const {
    return CountInUse(m_Games);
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
