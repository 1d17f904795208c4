#include "ClientApp.h"

#include "ClientDialog.h"
#include "ClientTemplate.h"
#include "Dialog.h"

#include <memory>

CCorvane_Client_Main theApp;

CCorvane_Client_Main::CCorvane_Client_Main()
    : platform::Application(client::LoadClientString(client::AFX_IDS_APP_TITLE),
                            platform::IconVariant::Client, "org.corvane.Client") {}

bool CCorvane_Client_Main::InitInstance() {
    platform::InitCommonControls();
    platform::Application::InitInstance();
    if (!platform::InitSocketLibrary()) {
        platform::ShowMessageBox(
            nullptr, {client::LoadClientString(client::IDP_SOCKETS_INIT_FAILED), Title(), true});
        return false;
    }
    if (!platform::InitComponentLibrary()) {
        platform::ShowMessageBox(
            nullptr, {client::LoadClientString(client::IDP_OLE_INIT_FAILED), Title(), true});
        return false;
    }
    // The program ends when this returns, so the dialog lives as long as the
    // program does; it goes while the window system is still up, so that its
    // destructor can close the connection.
    const auto dialog = std::make_unique<CDizoverUzivariCLIENT>();
    dialog->DoModal();
    return true;
}
