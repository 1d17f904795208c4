#include "ClientDialog.h"

#include "ClientTemplate.h"
#include "Constants.h"
#include "Text.h"

#include <span>

using namespace client;

namespace {

using Dialog = CDizoverUzivariCLIENT;

// The event table: each button's click by its id. The nine cells are one
// range, handled in OnCommand.
constexpr platform::ClickHandler<Dialog> CLICK_HANDLERS[] = {
    {IDC_DONE, &Dialog::OnDoneClicked},
    {IDC_DISCONNECT, &Dialog::OnDisconnect},
    {IDC_REGISTER, &Dialog::OnRegisterAlias},
    {IDC_SELECT, &Dialog::OnSelectPlayer},
};

} // namespace

CDizoverUzivariCLIENT::CDizoverUzivariCLIENT()
    : CDizoverUzivariCLIENT([] { return platform::LookUpLocalAddress(); }) {}

CDizoverUzivariCLIENT::CDizoverUzivariCLIENT(LocalAddressLookup lookUpLocalAddress)
    : ModalDialog(CLIENT_DIALOG_TEMPLATE), m_LookUpLocalAddress(std::move(lookUpLocalAddress)) {}

CDizoverUzivariCLIENT::~CDizoverUzivariCLIENT() {
    CloseSocket();
}

void CDizoverUzivariCLIENT::DoDataExchange() {
    m_AliasEdit.Attach(*this, IDC_ALIAS);
    m_PlayerList.Attach(*this, IDC_PLAYER_LIST);
    m_PlayerList.SetOrder([](std::string_view a, std::string_view b) {
        return corvane::CompareIgnoringCase(a, b) < 0;
    });
    for (int i = 0; i < corvane::BOARD_CELLS; ++i) {
        m_Cells[i].Attach(*this, IDC_CELL_FIRST + i);
    }
    m_MyTokenEdit.Attach(*this, IDC_MY_TOKEN);
    m_MoveStatusEdit.Attach(*this, IDC_MOVE_STATUS);
    m_OpponentAliasEdit.Attach(*this, IDC_OPPONENT_ALIAS);
    m_GameStatusEdit.Attach(*this, IDC_GAME_STATUS);
    m_SelectButton.Attach(*this, IDC_SELECT);
    // The edit takes no more than a record can carry, so what the player sees
    // is what registers.
    SetTextLimitBytes(IDC_ALIAS, corvane::MAX_ALIAS_LENGTH);
    for (platform::Control& cell : m_Cells) {
        UseLargeBoldFont(cell.Id());
    }

    for (int i = 0; i < ADDRESS_OCTETS; ++i) {
        m_AddressEdits[i].Attach(*this, IDC_ADDRESS_FIRST + i);
    }
    m_PortEdit.Attach(*this, IDC_PORT);
    m_ConnectionStatus.Attach(*this, IDC_CONNECTION_STATUS);
    m_ServerNameEdit.Attach(*this, IDC_SERVER_NAME);

    m_ConnectionStatus.SetWindowText("Not connected");

    m_DisconnectButton.Attach(*this, IDC_DISCONNECT);
    m_RegisterButton.Attach(*this, IDC_REGISTER);

    ResetControls();
    OpenDiscoverySocket();
}

void CDizoverUzivariCLIENT::ResetControls() {
    m_PortEdit.EnableWindow(false);
    for (platform::Control& edit : m_AddressEdits) {
        edit.EnableWindow(false);
    }
    m_DisconnectButton.EnableWindow(false);
    m_RegisterButton.EnableWindow(false);
    m_AliasEdit.EnableWindow(false);
    m_SelectButton.EnableWindow(false);
    m_PlayerList.EnableWindow(false);
    m_GameStatusEdit.SetWindowText("No active game");
    ClearBoard();
    m_bSocketOpen = false;
    m_bConnected = false;
    // A registration belongs to the connection it was sent on.
    m_RegisteredAlias.clear();
    m_MyTokenEdit.SetWindowText("");
    m_MoveStatusEdit.SetWindowText("");
    m_OpponentAliasEdit.SetWindowText("");
}

void CDizoverUzivariCLIENT::OnDone() {
    OnDisconnect();
    OnCancel();
}

void CDizoverUzivariCLIENT::OnDoneClicked() {
    if (IsGameRunning() && !ConfirmLeavingGame()) {
        return;
    }
    OnDone();
}

void CDizoverUzivariCLIENT::OnEscape() {
    if (IsGameRunning() && !ConfirmLeavingGame()) {
        return;
    }
    OnCancel();
}

void CDizoverUzivariCLIENT::OnTimer(unsigned timerId) {
    if (timerId == corvane::POLL_TIMER) {
        PollServer();
    } else if (timerId == corvane::ADVERTISEMENT_TIMER) {
        if (!m_bConnected) {
            CheckForAdvertisement();
        }
    }
}

void CDizoverUzivariCLIENT::OnCommand(int controlId) {
    if (controlId >= IDC_CELL_FIRST && controlId < IDC_CELL_FIRST + corvane::BOARD_CELLS) {
        OnCellClicked(controlId - IDC_CELL_FIRST);
        return;
    }
    platform::DispatchClick<Dialog>(std::span(CLICK_HANDLERS), *this, controlId);
}

bool CDizoverUzivariCLIENT::GetLocalHostAddress(platform::Ipv4& address) {
    const std::optional<platform::Ipv4> found = m_LookUpLocalAddress();
    if (found) {
        address = *found;
        return true;
    }
    MessageBox("Failed to get local address!", "Client");
    OnCancel();
    return false;
}
