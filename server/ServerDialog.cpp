// The dialog itself: start-up, the three buttons, the timer handler, the
// Events box and the two counts.

#include "ServerDialog.h"

#include "ServerTemplate.h"
#include "Text.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace server;

namespace {

constexpr platform::ClickHandler<VAvuzavoRaduvavAVERAV> CLICK_HANDLERS[] = {
    {IDC_ENABLE_SERVER, &VAvuzavoRaduvavAVERAV::OnEnableServer},
    {IDC_SHUTDOWN_SERVER, &VAvuzavoRaduvavAVERAV::OnShutdownServer},
    {IDC_CLEAR_EVENT_LIST, &VAvuzavoRaduvavAVERAV::OnClearEventList},
};

template <typename Table> int CountInUse(const Table& table) {
    return static_cast<int>(
        std::count_if(table.begin(), table.end(), [](const auto& slot) { return slot.inUse; }));
}

} // namespace

VAvuzavoRaduvavAVERAV::VAvuzavoRaduvavAVERAV(unsigned seed)
    : platform::ModalDialog(SERVER_DIALOG_TEMPLATE) {
    // The generator serves only the first-mover draw of each game.
    std::srand(seed);
    for (ConnectionSlot& slot : m_Connections) {
        slot.inUse = false;
    }
    for (GameSlot& game : m_Games) {
        game.inUse = false;
    }
}

VAvuzavoRaduvavAVERAV::~VAvuzavoRaduvavAVERAV() {
    CloseAllConnections();
}

void VAvuzavoRaduvavAVERAV::DoDataExchange() {
    m_LocalAddressEdit.Attach(*this, IDC_LOCAL_ADDRESS);
    m_PortEdit.Attach(*this, IDC_PORT);
    m_EnableButton.Attach(*this, IDC_ENABLE_SERVER);
    m_EventsEdit.Attach(*this, IDC_EVENTS);
    m_GameCountEdit.Attach(*this, IDC_GAME_COUNT);
    m_ConnectionCountEdit.Attach(*this, IDC_CONNECTION_COUNT);
    // A busy server changes its counts with every connection and game; the
    // window shows them at the pace of its repaints.
    m_GameCountEdit.PaceWrites();
    m_ConnectionCountEdit.PaceWrites();
    InitialiseAddresses();
    ResetServerControls();
}

void VAvuzavoRaduvavAVERAV::InitialiseAddresses() {
    platform::Ipv4 address{};
    // On failure the dialog has already been ended and is never shown.
    GetLocalHostAddress(address);
    m_LocalAddress = platform::MakeSocketAddress(address, corvane::DEFAULT_SERVER_PORT);
    m_PortEdit.SetWindowText(std::to_string(corvane::DEFAULT_SERVER_PORT));
    m_LocalAddressEdit.SetWindowText(corvane::FormatIPv4(address));
}

void VAvuzavoRaduvavAVERAV::ResetServerControls() {
    m_PortEdit.EnableWindow(true);
    m_EnableButton.EnableWindow(true);
    m_bServerEnabled = false;
    DisplayConnectionCount();
    DisplayGameCount();
}

bool VAvuzavoRaduvavAVERAV::GetLocalHostAddress(platform::Ipv4& address) {
    const auto found = platform::LookUpLocalAddress();
    if (!found) {
        MessageBox("Failed to get local address!", "Server");
        OnCancel();
        return false;
    }
    address = *found;
    return true;
}

void VAvuzavoRaduvavAVERAV::ReadPortField() {
    const uint16_t port = corvane::ReadPortText(m_PortEdit.GetWindowText());
    m_LocalAddress = platform::MakeSocketAddress(platform::AddressOctets(m_LocalAddress), port);
}

void VAvuzavoRaduvavAVERAV::OnEnableServer() {
    // A failed attempt closes its socket, so the next one can bind the same
    // port again.
    m_ListenSocket = platform::Socket::Create(platform::Socket::Kind::Tcp);
    if (!m_ListenSocket.IsValid()) {
        MessageBox("Socket create failed", SOCKET_FAILURE_CAPTION);
        return;
    }
    if (m_ListenSocket.SetNonBlocking(true) < 0) {
        m_ListenSocket.Close();
        MessageBox("Could not set non-Blocking behaviour for Listen socket",
                   SOCKET_FAILURE_CAPTION);
        return;
    }
    // A restarted server binds at once, even while connections of its last
    // run linger; a live server on the port still makes the bind fail.
    m_ListenSocket.SetReuseAddress(true);
    ReadPortField();
    if (m_ListenSocket.Bind(m_LocalAddress) < 0) {
        m_ListenSocket.Close();
        MessageBox("Bind failed !\nPort is probably in use", SOCKET_FAILURE_CAPTION);
        return;
    }
    m_PortEdit.EnableWindow(false);
    if (m_ListenSocket.Listen(platform::LISTEN_BACKLOG) < 0) {
        m_ListenSocket.Close();
        MessageBox("Listen failed", SOCKET_FAILURE_CAPTION);
        return;
    }
    m_bServerEnabled = true;
    m_EnableButton.EnableWindow(false);
    PollConnections();
    StartAdvertising();
}

void VAvuzavoRaduvavAVERAV::OnShutdownServer() {
    CloseAllConnections();
    OnCancel();
}

void VAvuzavoRaduvavAVERAV::OnClearEventList() {
    m_EventsEdit.SetWindowText("");
    // The log's pages lie among allocations that live on, so the allocator
    // would keep them all for later; hand them back to the system.
    malloc_trim(0);
}

void VAvuzavoRaduvavAVERAV::OnTimer(unsigned timerId) {
    switch (timerId) {
    case corvane::POLL_TIMER:
        StopPollTimer();
        PollConnections();
        break;
    case corvane::ADVERTISEMENT_TIMER:
        SendAdvertisement();
        break;
    default:
        break;
    }
}

void VAvuzavoRaduvavAVERAV::OnCommand(int controlId) {
    platform::DispatchClick<VAvuzavoRaduvavAVERAV>(CLICK_HANDLERS, *this, controlId);
}

void VAvuzavoRaduvavAVERAV::WriteEventList(std::string_view line) {
    // Appending leaves the earlier lines alone, so a long log costs no more
    // per line than a short one.
    AppendLine(m_EventsEdit.Id(), line);
}

int VAvuzavoRaduvavAVERAV::DisplayConnectionCount() {
    const int count = CountInUse(m_Connections);
    m_ConnectionCountEdit.SetWindowText(std::to_string(count));
    return count;
}

int VAvuzavoRaduvavAVERAV::DisplayGameCount() {
    const int count = CountInUse(m_Games);
    m_GameCountEdit.SetWindowText(std::to_string(count));
    return count;
}

void VAvuzavoRaduvavAVERAV::StartPollTimer() {
    m_PollTimerId = SetTimer(corvane::POLL_TIMER, corvane::POLL_TIMER_PERIOD_MS);
}

void VAvuzavoRaduvavAVERAV::StopPollTimer() {
    KillTimer(m_PollTimerId);
}

void VAvuzavoRaduvavAVERAV::StartAdvertisementTimer() {
    m_AdvertisementTimerId =
        SetTimer(corvane::ADVERTISEMENT_TIMER, corvane::ADVERTISEMENT_TIMER_PERIOD_MS);
}
