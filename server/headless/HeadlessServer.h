#pragma once

// The server without a window, for a machine without a desktop: the same
// core under a QCoreApplication. It enables at once on its port, writes
// every Events line to standard output with an ISO 8601 time stamp, and the
// two counts whenever they change; a failure goes to standard error, in
// words that name what failed and what to do. Neither output ever makes it
// wait (LineOutput). SIGINT and SIGTERM close every connection, as
// "Shutdown Server" does, and end it.

#include "LineOutput.h"
#include "RepeatingTimer.h"
#include "ServerCore.h"
#include "ServerWatch.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdint>
#include <string>
#include <string_view>

class CHeadlessServer : public QObject, public server::CServerCore {
public:
    // Writes its lines to out and its failures to err, descriptors that
    // must not block (server::MakeNonBlockingOutput).
    CHeadlessServer(platform::Network& network, unsigned seed, int out, int err);
    ~CHeadlessServer() override;

    // Looks up this host's address and enables the server on port. False
    // when it cannot serve; why is on standard error by then.
    bool Start(uint16_t port);

    // What SIGINT and SIGTERM do.
    void Shutdown();

    // Gives both outputs at most timeoutMs to take what waits for them.
    void DrainOutput(int timeoutMs);

    const server::LineOutput& Output() const { return m_out; }

private:
    void ShowEventLine(std::string_view line) override;
    void ShowConnectionCount(int count) override;
    void ShowGameCount(int count) override;
    void ReportFailure(const server::Failure& failure) override;
    void StartPollTimer() override;
    void StopPollTimer() override;
    void StartAdvertisementTimer() override;

    void WriteCountsIfChanged();
    void WriteOut(const std::string& line);
    void WriteErr(const std::string& line);
    void WatchOutputs();

    server::LineOutput m_out;
    server::LineOutput m_err;
    QSocketNotifier m_outWritable;
    QSocketNotifier m_errWritable;
    platform::RepeatingTimer m_pollTimer;
    QTimer m_advertisementTimer;
    uint16_t m_port = 0;
    bool m_bStarted = false;
    int m_connections = 0;
    int m_games = 0;
    int m_shownConnections = -1;
    int m_shownGames = -1;
};

// How a failure reads on standard error; port is the one asked for, and
// started tells a failure while starting from one while serving.
std::string DescribeFailure(const server::Failure& failure, uint16_t port, bool started);

// Runs the headless server on port, with the league and the web page as the
// options say, until a signal ends it; the exit status.
int RunHeadlessServer(int argc, char** argv, uint16_t port, const web::WatchOptions& watch);
