#include "HeadlessServer.h"

#include "Constants.h"
#include "EventLoop.h"
#include "LocalAddress.h"
#include "PosixNetwork.h"
#include "Text.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <string>

namespace {

// Now in UTC, as ISO 8601 with milliseconds ("2024-05-01T12:34:56.789Z").
// Formatted by hand: a busy server writes dozens of lines a second, and
// QDateTime's formatting was a tenth of its time.
std::string TimeStamp() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm utc{};
    ::gmtime_r(&now.tv_sec, &utc);
    char text[64]; // room for any year the C library can hold
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(now.tv_nsec / 1'000'000));
    return text;
}

void WriteLine(std::FILE* stream, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    // A service manager's log or a pipe sees each line as it happens.
    std::fflush(stream);
}

// A box's text holds line breaks; on a terminal it is one line.
std::string OnOneLine(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    return line;
}

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    // Only async-signal-safe calls here; the event loop does the rest.
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

CHeadlessServer::CHeadlessServer(platform::Network& network, unsigned seed, std::FILE* out,
                                 std::FILE* err)
    : CServerCore(network, seed), m_out(out), m_err(err), m_pollTimer([this] { OnPollTimer(); }) {
    m_advertisementTimer.setInterval(corvane::ADVERTISEMENT_TIMER_PERIOD_MS);
    QObject::connect(&m_advertisementTimer, &QTimer::timeout, this,
                     [this] { OnAdvertisementTimer(); });
}

CHeadlessServer::~CHeadlessServer() {
    CloseAllConnections();
}

bool CHeadlessServer::Start(uint16_t port) {
    m_bStarting = true;
    m_bStartFailed = false;
    const auto address = platform::LookUpLocalAddress();
    if (!address) {
        ShowMessageBox("Failed to get local address!", "Server");
        m_bStarting = false;
        return false;
    }
    SetLocalAddress(*address, port);
    DisplayConnectionCount();
    DisplayGameCount();
    const bool enabled = OpenListenSocket(port) && StartListening();
    m_bStarting = false;
    if (enabled && !m_bStartFailed) {
        WriteLine(m_out, TimeStamp() + " Listening on " +
                             corvane::FormatIPv4(platform::AddressOctets(ListeningAddress())) +
                             " port " + std::to_string(platform::AddressPort(ListeningAddress())));
    }
    return enabled && !m_bStartFailed;
}

void CHeadlessServer::Shutdown() {
    CloseAllConnections();
    m_pollTimer.Stop();
    m_advertisementTimer.stop();
}

void CHeadlessServer::ShowEventLine(std::string_view line) {
    WriteLine(m_out, TimeStamp() + " " + std::string(line));
}

void CHeadlessServer::ShowConnectionCount(int count) {
    m_connections = count;
    WriteCountsIfChanged();
}

void CHeadlessServer::ShowGameCount(int count) {
    m_games = count;
    WriteCountsIfChanged();
}

void CHeadlessServer::WriteCountsIfChanged() {
    if (m_connections == m_shownConnections && m_games == m_shownGames) {
        return;
    }
    m_shownConnections = m_connections;
    m_shownGames = m_games;
    WriteLine(m_out, TimeStamp() + " Connected clients: " + std::to_string(m_connections) +
                         ", active games: " + std::to_string(m_games));
}

void CHeadlessServer::ShowMessageBox(std::string_view text, std::string_view caption) {
    // Nobody is there to press OK: the failure is written and the server
    // goes on, unless it happened while starting.
    if (m_bStarting) {
        m_bStartFailed = true;
    }
    WriteLine(m_err, TimeStamp() + " " + std::string(caption) + ": " + OnOneLine(text));
}

void CHeadlessServer::StartPollTimer() {
    m_pollTimer.Start(std::chrono::milliseconds(corvane::POLL_TIMER_PERIOD_MS));
}

void CHeadlessServer::StopPollTimer() {
    m_pollTimer.Stop();
}

void CHeadlessServer::StartAdvertisementTimer() {
    m_advertisementTimer.start();
}

int RunHeadlessServer(int argc, char** argv, uint16_t port) {
    platform::ChooseEventLoop();
    QCoreApplication application(argc, argv);
    // Every send passes MSG_NOSIGNAL already; a write to a closed peer must
    // never end the server.
    std::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("pipe2");
        return 1;
    }
    CHeadlessServer server(platform::SystemNetwork(), static_cast<unsigned>(std::time(nullptr)),
                           stdout, stderr);
    QSocketNotifier signalled(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalled, &QSocketNotifier::activated, &application, [&] {
        server.Shutdown();
        QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    if (!server.Start(port)) {
        return 1;
    }
    return QCoreApplication::exec();
}
