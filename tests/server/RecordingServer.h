#pragma once

// The server core with a view that only remembers what it was shown: every
// Events line, the counts as last shown, each message box, and the state of
// the two timers. The tests and the receive fuzz target drive it over the
// network in memory; nothing here needs Qt.

#include "ServerCore.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace servertest {

struct ShownBox {
    std::string text;
    std::string caption;
};

class RecordingServer : public CServerCore {
public:
    using CServerCore::CServerCore;
    ~RecordingServer() override { CloseAllConnections(); }

    const std::vector<std::string>& Events() const { return m_events; }
    void ClearEvents() { m_events.clear(); }
    const std::vector<ShownBox>& Boxes() const { return m_boxes; }
    void ClearBoxes() { m_boxes.clear(); }
    int ShownConnectionCount() const { return m_shownConnections; }
    int ShownGameCount() const { return m_shownGames; }
    bool IsPollTimerRunning() const { return m_pollTimer; }
    bool IsAdvertisementTimerRunning() const { return m_advertisementTimer; }
    int PollTimerStarts() const { return m_pollTimerStarts; }

    // Called inside each box, as the timers that tick behind an open box.
    std::function<void()> onBox;

protected:
    void ShowEventLine(std::string_view line) override { m_events.emplace_back(line); }
    void ShowConnectionCount(int count) override { m_shownConnections = count; }
    void ShowGameCount(int count) override { m_shownGames = count; }
    void ShowMessageBox(std::string_view text, std::string_view caption) override {
        m_boxes.push_back({std::string(text), std::string(caption)});
        if (onBox) {
            onBox();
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
    std::vector<ShownBox> m_boxes;
    // A view starts with both counts at 0, as the dialog's fields do.
    int m_shownConnections = 0;
    int m_shownGames = 0;
    bool m_pollTimer = false;
    bool m_advertisementTimer = false;
    int m_pollTimerStarts = 0;
};

} // namespace servertest
