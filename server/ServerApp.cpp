/*
 * Brings the server up as a window: a global application object starts the socket and component
 * libraries, then creates the dialog, hands it the watch options and runs it until it ends.
 */
#include "ServerApp.h"

#include "Dialog.h"
#include "ServerDialog.h"
#include "ServerTemplate.h"

using namespace server;

CCorvane_Server_Main theApp;

CCorvane_Server_Main::CCorvane_Server_Main()
    : platform::Application(LoadServerString(AFX_IDS_APP_TITLE), platform::IconVariant::Server,
                            "org.corvane.Server") {}

CCorvane_Server_Main::~CCorvane_Server_Main() = default;

bool CCorvane_Server_Main::InitInstance() {
    platform::InitCommonControls();
    if (!platform::InitSocketLibrary()) {
        platform::ShowMessageBox(nullptr,
                                 {LoadServerString(IDP_SOCKETS_INIT_FAILED), Title(), true});
        return false;
    }
    if (!platform::InitComponentLibrary()) {
        platform::ShowMessageBox(nullptr, {LoadServerString(IDP_OLE_INIT_FAILED), Title(), true});
        return false;
    }
    m_pMainDialog = new VAvuzavoRaduvavAVERAV();
    if (!m_watchOptions) {
        m_watchOptions.emplace();
        m_watchOptions->leagueFile = league::DefaultLeagueFile(false);
    }
    // The watch is set before DoModal, which blocks until the dialog ends; Enable Server starts a
    // watch only where one exists.
    m_pMainDialog->Watch(*m_watchOptions);
    m_pMainDialog->DoModal();
    return true;
}
