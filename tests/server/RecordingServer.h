#pragma once

// The server core with a view that only remembers what it was shown: every
// Events line, the counts as last shown, each failure, and the state of the
// two timers. It keeps a clock of its own that only the test moves, and
// hands its time to every poll. The tests and the receive fuzz target drive
// it over the network in memory; nothing here needs Qt.

#include "ServerCore.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace servertest {

struct ReportedFailure {
    server::FailureKind kind;
    int error;
    std::string text;
};

class RecordingServer : public server::CServerCore {
public:
    using CServerCore::CServerCore;
    ~RecordingServer() override { CloseAllConnections(); }

    // Polls and starts at the clock's time.
    using CServerCore::OnPollTimer;
    using CServerCore::StartListening;
    void OnPollTimer() { OnPollTimer(m_now); }
    bool StartListening() { return StartListening(m_now); }
    server::Clock::time_point Now() const { return m_now; }
    void AdvanceClock(server::Clock::duration by) { m_now += by; }

    const std::vector<std::string>& Events() const { return m_events; }
    void ClearEvents() { m_events.clear(); }
    const std::vector<ReportedFailure>& Failures() const { return m_failures; }
    int ShownConnectionCount() const { return m_shownConnections; }
    int ShownGameCount() const { return m_shownGames; }
    bool IsPollTimerRunning() const { return m_pollTimer; }
    bool IsAdvertisementTimerRunning() const { return m_advertisementTimer; }
    int PollTimerStarts() const { return m_pollTimerStarts; }

    // Called inside each report, as the timers that tick behind a box the
    // dialog shows.
    std::function<void()> onFailure;

protected:
    void ShowEventLine(std::string_view line) override { m_events.emplace_back(line); }
    void ShowConnectionCount(int count) override { m_shownConnections = count; }
    void ShowGameCount(int count) override { m_shownGames = count; }
    void ReportFailure(const server::Failure& failure) override {
        m_failures.push_back({failure.kind, failure.error, std::string(failure.text)});
        if (onFailure) {
            onFailure();
        }
    }
    void StartPollTimer() override {
        m_pollTimer = true;
        ++m_pollTimerStarts;
    }
    void StopPollTimer() override { m_pollTimer = false; }
    void StartAdvertisementTimer() override { m_advertisementTimer = true; }

private:
    std::vector<std::string> m_events;
    std::vector<ReportedFailure> m_failures;
    // Any start: only the time between polls counts.
    server::Clock::time_point m_now{};
    // A view starts with both counts at 0, as the dialog's fields do.
    int m_shownConnections = 0;
    int m_shownGames = 0;
    bool m_pollTimer = false;
    bool m_advertisementTimer = false;
    int m_pollTimerStarts = 0;
};

} // namespace servertest
