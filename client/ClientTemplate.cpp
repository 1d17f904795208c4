#include "ClientTemplate.h"

#include "BoardCell.h"

namespace client {

namespace {

using platform::ControlKind;
using platform::ControlTemplate;
using platform::NO_CONTROL_ID;
namespace style = platform::style;

constexpr unsigned EDIT = style::TAB_STOP | style::BORDER | style::AUTO_HSCROLL;
constexpr unsigned READ_ONLY_EDIT = EDIT | style::READ_ONLY;
constexpr unsigned READ_ONLY_MULTI_LINE_EDIT = READ_ONLY_EDIT | style::MULTI_LINE;
constexpr unsigned BUTTON = style::TAB_STOP;
constexpr unsigned LIST_BOX =
    style::TAB_STOP | style::SORTED | style::NOTIFY | style::VSCROLL | style::NO_INTEGRAL_HEIGHT;
// The cells are reached by mouse or keys, and never hold the focus: a click
// on one leaves the focus where it was, so no key typed next can press a
// button the player did not aim at.
constexpr unsigned CELL = style::TRANSPARENT | style::NO_TAB_STOP;

constexpr ControlTemplate CONTROLS[] = {
    {IDC_DONE, ControlKind::PushButton, "Done", 114, 227, 71, 13, BUTTON},
    {NO_CONTROL_ID, ControlKind::GroupBox, "Connect configuration", 6, 0, 195, 55, 0},
    // It labels the first octet; the dialog names each of the four.
    {NO_CONTROL_ID, ControlKind::Label, "Server IP address", 12, 27, 58, 8, 0, IDC_ADDRESS_FIRST},
    {IDC_ADDRESS_FIRST + 0, ControlKind::Edit, "", 13, 38, 20, 12, EDIT},
    {IDC_ADDRESS_FIRST + 1, ControlKind::Edit, "", 44, 37, 20, 12, EDIT},
    {IDC_ADDRESS_FIRST + 2, ControlKind::Edit, "", 76, 37, 20, 12, EDIT},
    {IDC_ADDRESS_FIRST + 3, ControlKind::Edit, "", 108, 37, 20, 12, EDIT},
    {NO_CONTROL_ID, ControlKind::Label, ".", 36, 37, 8, 8, 0},
    {NO_CONTROL_ID, ControlKind::Label, ".", 68, 37, 8, 8, 0},
    {NO_CONTROL_ID, ControlKind::Label, ".", 100, 37, 8, 8, 0},
    {NO_CONTROL_ID, ControlKind::Label, "Port (decimal)", 12, 15, 45, 8, 0, IDC_PORT},
    {IDC_PORT, ControlKind::Edit, "", 59, 13, 29, 12, EDIT},
    {IDC_DISCONNECT, ControlKind::PushButton, "Disconnect", 138, 37, 56, 14, BUTTON},
    {IDC_ALIAS, ControlKind::Edit, "", 13, 65, 69, 12, EDIT},
    {NO_CONTROL_ID, ControlKind::GroupBox, "Available Players", 6, 84, 195, 76, 0, IDC_PLAYER_LIST},
    {IDC_REGISTER, ControlKind::DefaultPushButton, "Register Alias with Server", 98, 64, 96, 14,
     BUTTON},
    {NO_CONTROL_ID, ControlKind::GroupBox, "Player Alias", 6, 55, 195, 29, 0, IDC_ALIAS},
    {IDC_PLAYER_LIST, ControlKind::ListBox, "", 12, 94, 76, 61, LIST_BOX},
    {IDC_SELECT, ControlKind::DefaultPushButton, "Select Highlighted Player", 98, 95, 96, 14,
     BUTTON},
    // In the free room of the players' group, under the opponent's alias;
    // after Select, so that Enter in the list still chooses the player.
    {IDC_PLAY_COMPUTER, ControlKind::PushButton, "Play the Computer", 98, 142, 96, 14, BUTTON},
    // The board: columns at x 7, 35, 63; rows at y 165, 190, 214.
    {IDC_CELL_FIRST + 0, ControlKind::FlatButton, "", 7, 165, 29, 26, CELL},
    {IDC_CELL_FIRST + 1, ControlKind::FlatButton, "", 35, 165, 29, 26, CELL},
    {IDC_CELL_FIRST + 2, ControlKind::FlatButton, "", 63, 165, 29, 26, CELL},
    {IDC_CELL_FIRST + 3, ControlKind::FlatButton, "", 7, 190, 29, 25, CELL},
    {IDC_CELL_FIRST + 4, ControlKind::FlatButton, "", 35, 190, 29, 25, CELL},
    {IDC_CELL_FIRST + 5, ControlKind::FlatButton, "", 63, 190, 29, 25, CELL},
    {IDC_CELL_FIRST + 6, ControlKind::FlatButton, "", 7, 214, 29, 25, CELL},
    {IDC_CELL_FIRST + 7, ControlKind::FlatButton, "", 35, 214, 29, 25, CELL},
    {IDC_CELL_FIRST + 8, ControlKind::FlatButton, "", 63, 214, 29, 25, CELL},
    {IDC_MY_TOKEN, ControlKind::Edit, "", 149, 187, 9, 12, READ_ONLY_EDIT},
    {NO_CONTROL_ID, ControlKind::Label, "Your token is", 104, 189, 42, 8, 0, IDC_MY_TOKEN},
    {IDC_MOVE_STATUS, ControlKind::Edit, "", 103, 210, 75, 12, READ_ONLY_EDIT},
    {NO_CONTROL_ID, ControlKind::Label, "Game Status", 104, 163, 42, 8, 0, IDC_GAME_STATUS},
    {IDC_OPPONENT_ALIAS, ControlKind::Edit, "", 111, 127, 69, 12, READ_ONLY_MULTI_LINE_EDIT},
    {NO_CONTROL_ID, ControlKind::Label, "Opponent alias", 113, 118, 49, 8, 0, IDC_OPPONENT_ALIAS},
    {NO_CONTROL_ID, ControlKind::Label, "Move Status", 104, 201, 41, 8, 0, IDC_MOVE_STATUS},
    {IDC_GAME_STATUS, ControlKind::Edit, "", 103, 172, 75, 12, READ_ONLY_MULTI_LINE_EDIT},
    // The user can type into these two; the program only ever writes them.
    {IDC_CONNECTION_STATUS, ControlKind::Edit, "", 108, 5, 74, 14, EDIT},
    {IDC_SERVER_NAME, ControlKind::Edit, "", 88, 21, 112, 14, EDIT},
};

// Font "MS Shell Dlg", 8 points, in the original; the platform lays the
// dialog out in the desktop's own dialog font.
constexpr platform::StringResource CLIENT_STRINGS[] = {
    {IDP_OLE_INIT_FAILED,
     "OLE initialization failed.  Make sure that the OLE libraries are the correct version."},
    {IDP_SOCKETS_INIT_FAILED, "Windows sockets initialization failed."},
    {AFX_IDS_APP_TITLE, "Corvane_Client"},
};

} // namespace

const platform::DialogTemplate CLIENT_DIALOG_TEMPLATE{
    IDD_CLIENT_DIALOG,  "Networked   'Noughts and Crosses'   CLIENT", 205, 244, CONTROLS,
    &CreateBoardControl};

const char* LoadClientString(int id) {
    return platform::LoadString(CLIENT_STRINGS, id);
}

} // namespace client
