#pragma once

// The client's resources: the ids of dialog 1060 and its controls, the
// template itself, and the string table.

#include "Dialog.h"

namespace client {

constexpr int IDD_CLIENT_DIALOG = 1060;

constexpr int IDC_DONE = 1061;
constexpr int IDC_ADDRESS_FIRST = 1062; // 1062..1065, first octet first
constexpr int ADDRESS_OCTETS = 4;
constexpr int IDC_PORT = 1066;
constexpr int IDC_DISCONNECT = 1068;
constexpr int IDC_ALIAS = 1069;
constexpr int IDC_REGISTER = 1070;
constexpr int IDC_PLAYER_LIST = 1071;
constexpr int IDC_SELECT = 1072;
constexpr int IDC_CELL_FIRST = 1073; // 1073..1081, cell i is 1073 + i
constexpr int IDC_MY_TOKEN = 1082;
constexpr int IDC_MOVE_STATUS = 1083;
constexpr int IDC_OPPONENT_ALIAS = 1084;
constexpr int IDC_GAME_STATUS = 1085;
constexpr int IDC_PLAY_COMPUTER = 1086;
constexpr int IDC_CONNECTION_STATUS = 2036;
constexpr int IDC_SERVER_NAME = 2037;

// The "Play Again" button of the box that ends a game.
constexpr int IDPLAYAGAIN = 100;
// The "Reconnect" button of the box of a lost connection.
constexpr int IDRECONNECT = 101;

// Dialog template 1060, in template order, which is also the tab order.
extern const platform::DialogTemplate CLIENT_DIALOG_TEMPLATE;

// String table.
constexpr int IDP_OLE_INIT_FAILED = 100;
constexpr int IDP_SOCKETS_INIT_FAILED = 104;
constexpr int AFX_IDS_APP_TITLE = 57344;

// The text of a string resource; empty for a number the table does not hold.
const char* LoadClientString(int id);

} // namespace client
