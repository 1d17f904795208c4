/*
 * Keeps the server window's layout and texts as constant tables. The ids link the rows to the
 * rest: the dialog attaches its controls and button handlers by the same numbers, and start-up
 * fetches its title and error texts through LoadServerString.
 */
#include "ServerTemplate.h"

namespace server {

namespace {

using platform::ControlKind;
using platform::NO_CONTROL_ID;
namespace style = platform::style;

// For the fields the server fills and the user cannot edit: the address and the two counts. They
// stay in the tab order.
constexpr unsigned READ_ONLY_FIELD = style::TAB_STOP | style::READ_ONLY | style::BORDER;

// In the template's order, which is also the tab order; dialog units. The
// last number of a label or group box is the control it names.
constexpr platform::ControlTemplate SERVER_CONTROLS[] = {
    {IDC_SHUTDOWN_SERVER, ControlKind::PushButton, "Shutdown Server", 30, 127, 77, 14,
     style::TAB_STOP},
    {NO_CONTROL_ID, ControlKind::Label, "Port (decimal)", 18, 35, 45, 8, 0, IDC_PORT},
    {IDC_PORT, ControlKind::Edit, "", 67, 33, 32, 12,
     style::TAB_STOP | style::AUTO_HSCROLL | style::BORDER},
    {NO_CONTROL_ID, ControlKind::GroupBox, "Communication configuration", 5, 3, 134, 66, 0},
    {NO_CONTROL_ID, ControlKind::Label, "Local IP address", 10, 17, 53, 8, 0, IDC_LOCAL_ADDRESS},
    {IDC_LOCAL_ADDRESS, ControlKind::Edit, "", 66, 16, 67, 12, READ_ONLY_FIELD},
    {NO_CONTROL_ID, ControlKind::Label, "Number of connected clients", 6, 74, 92, 8, 0,
     IDC_CONNECTION_COUNT},
    {IDC_CONNECTION_COUNT, ControlKind::Edit, "", 100, 72, 18, 12, READ_ONLY_FIELD},
    {IDC_ENABLE_SERVER, ControlKind::PushButton, "Enable Server", 41, 49, 61, 14, style::TAB_STOP},
    {IDC_EVENTS, ControlKind::Log, "", 150, 13, 138, 123, style::TAB_STOP | style::BORDER},
    {NO_CONTROL_ID, ControlKind::GroupBox, "Events", 144, 3, 149, 140, 0, IDC_EVENTS},
    {NO_CONTROL_ID, ControlKind::Label, "Number of active games", 6, 89, 78, 8, 0, IDC_GAME_COUNT},
    {IDC_GAME_COUNT, ControlKind::Edit, "", 100, 88, 18, 12, READ_ONLY_FIELD},
    {IDC_CLEAR_EVENT_LIST, ControlKind::PushButton, "Clear Event List", 37, 107, 63, 14,
     style::TAB_STOP},
};

// constexpr matters here: theApp, a global in another source file, fetches its title from this
// table while it is constructed, and the order of such constructors across files is not fixed. A
// constant table is ready before they run.
constexpr platform::StringResource SERVER_STRINGS[] = {
    {IDP_OLE_INIT_FAILED,
     "OLE initialization failed.  Make sure that the OLE libraries are the correct version."},
    {IDP_SOCKETS_INIT_FAILED, "Windows sockets initialization failed."},
    {AFX_IDS_APP_TITLE, "Corvane_Server"},
};

} // namespace

// The size has to hold the outermost control: the Events box ends at 144 + 149 = 293 across and 3
// + 140 = 143 down, inside 299 by 147.
const platform::DialogTemplate SERVER_DIALOG_TEMPLATE{
    IDD_SERVER_DIALOG, "Network Game  'Noughts and Crosses'  SERVER", 299, 147, SERVER_CONTROLS};

const char* LoadServerString(int id) {
    return platform::LoadString(SERVER_STRINGS, id);
}

} // namespace server
