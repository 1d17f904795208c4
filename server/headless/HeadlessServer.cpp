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

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Long enough for a terminal or a pipe that is read to take the last lines
// at the end, short enough that one nobody reads does not hold up the exit.
constexpr int FINAL_DRAIN_MS = 2000;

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

std::string DroppedNote(std::size_t dropped) {
    return TimeStamp() + " " + std::to_string(dropped) + (dropped == 1 ? " line" : " lines") +
           " dropped while standard output was blocked";
}

// The system's words for an error, to stand after a colon.
std::string SystemSays(int error) {
    if (error == 0) {
        return "the system gave no reason";
    }
    std::string text = std::strerror(error);
    if (!text.empty()) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    // Only async-signal-safe calls here; the event loop does the rest.
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

std::string DescribeFailure(const server::Failure& failure, uint16_t port, bool started) {
    using server::FailureKind;
    const std::string onPort = "Cannot listen on port " + std::to_string(port) + ": ";
    switch (failure.kind) {
    case FailureKind::Bind:
        if (failure.error == EADDRINUSE) {
            return onPort + "it is in use. Choose another with --port.";
        }
        if (failure.error == EACCES) {
            return onPort + "a port below 1024 needs the administrator's rights. Choose another "
                            "with --port.";
        }
        // Another port would not help here (the address is not this
        // computer's, the network is down).
        return onPort + SystemSays(failure.error) + ".";
    case FailureKind::ListenSocketCreate:
    case FailureKind::ListenSocketNonBlocking:
    case FailureKind::Listen:
        return onPort + SystemSays(failure.error) + ".";
    case FailureKind::Accept:
        return "Cannot accept a waiting connection: " + SystemSays(failure.error) +
               ". The next poll tries again.";
    case FailureKind::ConnectionNonBlocking:
        return "Cannot serve a new connection: " + SystemSays(failure.error) +
               ". It is not served.";
    case FailureKind::AdvertisementSocketCreate:
    case FailureKind::AdvertisementBroadcast:
        return std::string("Cannot advertise the server: ") + SystemSays(failure.error) + ". " +
               (started ? "Clients" : "The server runs, but clients") +
               " find it only when given its address.";
    case FailureKind::AdvertisementSend:
        return "Cannot send the server's advertisement: " + SystemSays(failure.error) +
               ". The next one tries again.";
    }
    return std::string(failure.text);
}

CHeadlessServer::CHeadlessServer(platform::Network& network, unsigned seed, int out, int err)
    : CServerCore(network, seed), m_out(out, DroppedNote), m_err(err, DroppedNote),
      m_outWritable(out, QSocketNotifier::Write), m_errWritable(err, QSocketNotifier::Write),
      m_pollTimer([this] { OnPollTimer(server::Clock::now()); }) {
    m_outWritable.setEnabled(false);
    m_errWritable.setEnabled(false);
    QObject::connect(&m_outWritable, &QSocketNotifier::activated, this, [this] {
        m_out.Flush();
        WatchOutputs();
    });
    QObject::connect(&m_errWritable, &QSocketNotifier::activated, this, [this] {
        m_err.Flush();
        WatchOutputs();
    });
    m_advertisementTimer.setInterval(corvane::ADVERTISEMENT_TIMER_PERIOD_MS);
    QObject::connect(&m_advertisementTimer, &QTimer::timeout, this,
                     [this] { OnAdvertisementTimer(); });
}

CHeadlessServer::~CHeadlessServer() {
    CloseAllConnections();
}

bool CHeadlessServer::Start(uint16_t port) {
    m_port = port;
    const auto address = platform::LookUpLocalAddress();
    if (!address) {
        WriteErr("Cannot find an IPv4 address of this computer to listen on.");
        return false;
    }
    SetLocalAddress(*address, port);
    DisplayConnectionCount();
    DisplayGameCount();
    if (!OpenListenSocket(port) || !StartListening(server::Clock::now())) {
        return false;
    }
    m_bStarted = true;
    WriteOut(TimeStamp() + " Listening on " +
             corvane::FormatIPv4(platform::AddressOctets(ListeningAddress())) + " port " +
             std::to_string(platform::AddressPort(ListeningAddress())));
    return true;
}

void CHeadlessServer::Shutdown() {
    CloseAllConnections();
    m_pollTimer.Stop();
    m_advertisementTimer.stop();
}

void CHeadlessServer::DrainOutput(int timeoutMs) {
    m_out.Drain(timeoutMs);
    m_err.Drain(timeoutMs);
    WatchOutputs();
}

void CHeadlessServer::WriteOut(const std::string& line) {
    m_out.Write(line);
    WatchOutputs();
}

void CHeadlessServer::WriteErr(const std::string& line) {
    m_err.Write(line);
    WatchOutputs();
}

void CHeadlessServer::WatchOutputs() {
    // Asked only while something waits: an output that can always take more
    // would wake the loop for nothing.
    m_outWritable.setEnabled(m_out.HasPending() || m_out.Dropped() > 0);
    m_errWritable.setEnabled(m_err.HasPending() || m_err.Dropped() > 0);
}

void CHeadlessServer::ShowEventLine(std::string_view line) {
    WriteOut(TimeStamp() + " " + std::string(line));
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
    WriteOut(TimeStamp() + " Connected clients: " + std::to_string(m_connections) +
             ", active games: " + std::to_string(m_games));
}

void CHeadlessServer::ReportFailure(const server::Failure& failure) {
    // Nobody is there to press OK: the failure is written and the server
    // goes on, unless it kept it from starting. A failure while starting is
    // a message to whoever started it; later ones are lines of its log.
    const std::string text = DescribeFailure(failure, m_port, m_bStarted);
    WriteErr(m_bStarted ? TimeStamp() + " " + text : text);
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

int RunHeadlessServer(int argc, char** argv, uint16_t port, const web::WatchOptions& watch) {
    platform::ChooseEventLoop();
    QCoreApplication application(argc, argv);
    // Every send passes MSG_NOSIGNAL already; a write to a closed peer or a
    // closed pipe must never end the server.
    std::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("pipe2");
        return 1;
    }
    const int out = server::MakeNonBlockingOutput(STDOUT_FILENO);
    const int err = server::MakeNonBlockingOutput(STDERR_FILENO);
    int status = 0;
    {
        CHeadlessServer server(platform::SystemNetwork(), static_cast<unsigned>(std::time(nullptr)),
                               out, err);
        web::CServerWatch watcher(server, watch);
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

        if (server.Start(port)) {
            watcher.Start();
            status = QCoreApplication::exec();
        } else {
            status = 1;
        }
        server.Shutdown();
        server.DrainOutput(FINAL_DRAIN_MS);
    }
    for (const int fd : {out, err}) {
        if (fd != STDOUT_FILENO && fd != STDERR_FILENO) {
            ::close(fd);
        }
    }
    return status;
}
