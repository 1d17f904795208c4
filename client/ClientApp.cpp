#include "ClientApp.h"

#include "ClientDialog.h"
#include "ClientTemplate.h"
#include "CommandLine.h"
#include "Dialog.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <cstdio>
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
    ClientSetup setup;
    UseSettingsForLastServer(setup);
    setup.server = m_Server;
    // The program ends when this returns, so the dialog lives as long as the
    // program does; it goes while the window system is still up, so that its
    // destructor can close the connection.
    const auto dialog = std::make_unique<CDizoverUzivariCLIENT>(std::move(setup));
    dialog->DoModal();
    return true;
}

std::optional<int> ReadClientCommandLine(int argc, char** argv) {
    QCommandLineParser parser;
    const QCommandLineOption server(
        QStringLiteral("server"),
        QStringLiteral("Connect to the server at ADDRESS, an IPv4 address with an optional port "
                       "(8000 unless given), instead of the one heard on the network, and keep "
                       "to it."),
        QStringLiteral("ADDRESS[:PORT]"));
    parser.addOption(server);
    if (const auto status = platform::ParseCommandLine(
            parser, argc, argv,
            "Corvane Client: finds the server on the LAN by itself, or connects to the one "
            "given, and plays.")) {
        return status;
    }
    if (parser.isSet(server)) {
        const std::string text = parser.value(server).toStdString();
        const std::optional<client::ServerEndpoint> named = client::ParseServerAddress(text);
        if (!named) {
            std::fprintf(stderr,
                         "%s: --server takes an IPv4 address and an optional port, such as "
                         "192.168.1.20 or 192.168.1.20:8000, not '%s'\n",
                         argc > 0 ? argv[0] : "Corvane_Client", text.c_str());
            return 2;
        }
        theApp.SetServer(*named);
    }
    return std::nullopt;
}
