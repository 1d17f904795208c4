// The dialog itself: start-up, the three buttons, the timer handler, and
// what the core shows: the Events box, the two counts and its boxes.

#include "ServerDialog.h"

#include "ServerTemplate.h"
#include "Text.h"

#include <malloc.h>

#include <string>

using namespace server;

namespace {

// Socket failures are shown under the dialog class's name.
constexpr const char* SOCKET_FAILURE_CAPTION = "VAvuzavoRaduvavAVERAV";

constexpr platform::ClickHandler<VAvuzavoRaduvavAVERAV> CLICK_HANDLERS[] = {
    {IDC_ENABLE_SERVER, &VAvuzavoRaduvavAVERAV::OnEnableServer},
    {IDC_SHUTDOWN_SERVER, &VAvuzavoRaduvavAVERAV::OnShutdownServer},
    {IDC_CLEAR_EVENT_LIST, &VAvuzavoRaduvavAVERAV::OnClearEventList},
};

} // namespace

VAvuzavoRaduvavAVERAV::VAvuzavoRaduvavAVERAV(unsigned seed, platform::Network& network)
    : platform::ModalDialog(SERVER_DIALOG_TEMPLATE), CServerCore(network, seed) {}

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
    SetLocalAddress(address, corvane::DEFAULT_SERVER_PORT);
    m_PortEdit.SetWindowText(std::to_string(corvane::DEFAULT_SERVER_PORT));
    m_LocalAddressEdit.SetWindowText(corvane::FormatIPv4(address));
}

void VAvuzavoRaduvavAVERAV::ResetServerControls() {
    m_PortEdit.EnableWindow(true);
    m_EnableButton.EnableWindow(true);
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

uint16_t VAvuzavoRaduvavAVERAV::ReadPortField() {
    return corvane::ReadPortText(m_PortEdit.GetWindowText());
}

void VAvuzavoRaduvavAVERAV::OnEnableServer() {
    if (!OpenListenSocket(ReadPortField())) {
        return;
    }
    // Bound: the port is taken, whether or not listening then succeeds.
    m_PortEdit.EnableWindow(false);
    if (!StartListening(Clock::now())) {
        return;
    }
    m_EnableButton.EnableWindow(false);
    if (m_pWatch) {
        m_pWatch->Start();
    }
}

void VAvuzavoRaduvavAVERAV::Watch(const web::WatchOptions& options) {
    m_pWatch = std::make_unique<web::CServerWatch>(*this, options);
}

void VAvuzavoRaduvavAVERAV::OnShutdownServer() {
    if (!ConfirmShutdown()) {
        return;
    }
    CloseAllConnections();
    OnCancel();
}

void VAvuzavoRaduvavAVERAV::OnEscape() {
    // Escape and the close button end the server as surely as the button
    // does, so they ask the same question and close the same way.
    OnShutdownServer();
}

bool VAvuzavoRaduvavAVERAV::ConfirmShutdown() {
    // Shutting down ends every player's connection, so it asks first while
    // anyone is connected.
    const int connected = ConnectionCount();
    if (connected == 0) {
        return true;
    }
    return MessageBox("Shut down the server? " + ConnectedPlayersText(connected) + ".",
                      Template().caption, platform::BoxButtons::YesNo) == platform::IDYES;
}

std::string ConnectedPlayersText(int count) {
    return count == 1 ? "1 player is connected" : std::to_string(count) + " players are connected";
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
        OnPollTimer(Clock::now());
        break;
    case corvane::ADVERTISEMENT_TIMER:
        OnAdvertisementTimer();
        break;
    default:
        break;
    }
}

void VAvuzavoRaduvavAVERAV::OnCommand(int controlId) {
    platform::DispatchClick<VAvuzavoRaduvavAVERAV>(CLICK_HANDLERS, *this, controlId);
}

void VAvuzavoRaduvavAVERAV::ShowEventLine(std::string_view line) {
    // Appending leaves the earlier lines alone, so a long log costs no more
    // per line than a short one.
    AppendLine(m_EventsEdit.Id(), line);
}

void VAvuzavoRaduvavAVERAV::ShowConnectionCount(int count) {
    m_ConnectionCountEdit.SetWindowText(std::to_string(count));
}

void VAvuzavoRaduvavAVERAV::ShowGameCount(int count) {
    m_GameCountEdit.SetWindowText(std::to_string(count));
}

void VAvuzavoRaduvavAVERAV::ReportFailure(const Failure& failure) {
    // Every failure the core reports is a socket's.
    MessageBox(failure.text, SOCKET_FAILURE_CAPTION);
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
