#pragma once

// The server without a window, for a machine without a desktop: the same
// core under a QCoreApplication. It enables at once on its port, writes
// every Events line to standard output with an ISO 8601 time stamp, and the
// two counts whenever they change; what the window would show in a box goes
// to standard error. SIGINT and SIGTERM close every connection, as "Shutdown
// Server" does, and end it.

#include "RepeatingTimer.h"
#include "ServerCore.h"

#include <QObject>
#include <QTimer>

#include <cstdio>
#include <string_view>

class CHeadlessServer : public QObject, public CServerCore {
public:
    CHeadlessServer(platform::Network& network, unsigned seed, std::FILE* out, std::FILE* err);
    ~CHeadlessServer() override;

    // Looks up this host's address and enables the server on port. False
    // when any step failed; its failure is on standard error by then.
    bool Start(uint16_t port);

    // What SIGINT and SIGTERM do.
    void Shutdown();

private:
    void ShowEventLine(std::string_view line) override;
    void ShowConnectionCount(int count) override;
    void ShowGameCount(int count) override;
    void ShowMessageBox(std::string_view text, std::string_view caption) override;
    void StartPollTimer() override;
    void StopPollTimer() override;
    void StartAdvertisementTimer() override;

    void WriteCountsIfChanged();

    std::FILE* m_out;
    std::FILE* m_err;
    platform::RepeatingTimer m_pollTimer;
    QTimer m_advertisementTimer;
    int m_connections = 0;
    int m_games = 0;
    int m_shownConnections = -1;
    int m_shownGames = -1;
    bool m_bStarting = false;
    bool m_bStartFailed = false;
};

// Runs the headless server on port until a signal ends it; the exit status.
int RunHeadlessServer(int argc, char** argv, uint16_t port);
