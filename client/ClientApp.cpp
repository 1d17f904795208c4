/*
 * Turns the command line into settings on theApp, then runs the client's dialog with them.
 * ReadClientCommandLine stores the chosen server and computer level in the application object, and
 * InitInstance copies both into the ClientSetup that the dialog takes over, so the command line
 * has to be read before InitInstance runs. A level or server that does not parse is reported on
 * stderr and gives exit status 2.
 */
#include "ClientApp.h"

#include "ClientDialog.h"
#include "ClientTemplate.h"
#include "CommandLine.h"
#include "ComputerGame.h"
#include "Dialog.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <cstddef>
#include <cstdio>
#include <memory>

CCorvane_Client_Main theApp;

CCorvane_Client_Main::CCorvane_Client_Main()
    : platform::Application(client::LoadClientString(client::AFX_IDS_APP_TITLE),
                            platform::IconVariant::Client, "org.corvane.Client") {}

bool CCorvane_Client_Main::InitInstance() {
    platform::InitCommonControls();
    platform::Application::InitInstance();
    // Sockets and components must both be up before the dialog exists; if either fails, a box says
    // so and no dialog is made.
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
    // Supplies the functions that recall and remember the last server. The dialog asks for the
    // recalled one only when setup.server is empty.
    UseSettingsForLastServer(setup);
    setup.server = m_Server;
    if (m_Computer) {
        setup.playComputerAtStart = true;
        setup.computerLevel = *m_Computer;
    }
    // The program ends when this returns, so the dialog lives as long as the
    // program does; it goes while the window system is still up, so that its
    // destructor can close the connection.
    const auto dialog = std::make_unique<CDizoverUzivariCLIENT>(std::move(setup));
    dialog->DoModal();
    return true;
}

// With "--computer easy" the two entries become the single "--computer=easy". A following argument
// that is empty or starts with '-' is not taken as the level, so "--computer --server" gives
// "--computer=casual" and leaves "--server" in place. An argument already written as
// "--computer=easy" passes through unchanged.
std::vector<std::string> JoinComputerLevel(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] != "--computer") {
            continue;
        }
        const bool levelFollows =
            i + 1 < arguments.size() && !arguments[i + 1].empty() && arguments[i + 1][0] != '-';
        std::string level(client::LevelName(game::Level::Casual));
        if (levelFollows) {
            level = std::move(arguments[i + 1]);
            // Erasing entry i + 1 leaves entry i valid for the assignment below, and the loop goes
            // on with what followed the level.
            arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
        arguments[i] = std::string("--computer=").append(level);
    }
    return arguments;
}

std::optional<int> ReadClientCommandLine(int argc, char** argv) {
    std::vector<std::string> joined = JoinComputerLevel(argc, argv);
    // The pointers lead into the strings of joined, so joined must neither change nor go away
    // while argv is in use.
    std::vector<char*> pointers;
    for (std::string& argument : joined) {
        pointers.push_back(argument.data());
    }
    argc = static_cast<int>(pointers.size());
    argv = pointers.data();

    QCommandLineParser parser;
    const QCommandLineOption server(
        QStringLiteral("server"),
        QStringLiteral("Connect to the server at ADDRESS, an IPv4 address with an optional port "
                       "(8000 unless given), instead of the one heard on the network, and keep "
                       "to it."),
        QStringLiteral("ADDRESS[:PORT]"));
    parser.addOption(server);
    const QCommandLineOption computer(
        QStringLiteral("computer"),
        QStringLiteral("Play the computer at once, in the same window, with no server and no "
                       "network: easy, casual (when no LEVEL is given) or perfect. \"Play the "
                       "Computer\" plays it at the same level."),
        QStringLiteral("LEVEL"));
    parser.addOption(computer);
    if (const auto status = platform::ParseCommandLine(
            parser, argc, argv,
            "Corvane Client: finds the server on the LAN by itself, or connects to the one "
            "given, and plays another player there; while not connected, \"Play the "
            "Computer\" plays the computer in the same window, with no network. When a game "
            "ends, \"Play Again\" (what Enter presses) starts another against the same "
            "server or the same computer, and OK ends the client.")) {
        return status;
    }
    // The level is checked before the server, so when both are wrong only the level is reported.
    if (parser.isSet(computer)) {
        const std::string text = parser.value(computer).toStdString();
        const std::optional<game::Level> level = client::ParseLevel(text);
        if (!level) {
            std::fprintf(stderr, "%s: --computer plays easy, casual or perfect, not '%s'\n",
                         argc > 0 ? argv[0] : "Corvane_Client", text.c_str());
            return 2;
        }
        theApp.SetComputer(*level);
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
