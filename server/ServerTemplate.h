#pragma once

// Dialog template 1084 and the string table of the server, kept as data the
// way a resource file keeps them.

#include "Dialog.h"

namespace server {

constexpr int IDD_SERVER_DIALOG = 1084;

constexpr int IDC_EVENTS = 1083;
constexpr int IDC_PORT = 1066;
constexpr int IDC_SHUTDOWN_SERVER = 1086;
constexpr int IDC_LOCAL_ADDRESS = 1088;
constexpr int IDC_CONNECTION_COUNT = 1089;
constexpr int IDC_ENABLE_SERVER = 1090;
constexpr int IDC_GAME_COUNT = 1091;
constexpr int IDC_CLEAR_EVENT_LIST = 1092;

extern const platform::DialogTemplate SERVER_DIALOG_TEMPLATE;

// String table.
constexpr int IDP_OLE_INIT_FAILED = 100;
constexpr int IDP_SOCKETS_INIT_FAILED = 104;
constexpr int AFX_IDS_APP_TITLE = 57344;

// The text of a string resource; empty for a number the table does not hold.
const char* LoadServerString(int id);

} // namespace server
