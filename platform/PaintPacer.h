#pragma once

// Paces the repaint of controls that change far more often than anyone can
// read them (a busy log, counters): changes are gathered, and the controls
// are brought up to date at most once per interval, or at once when someone
// reads them. Each control registers what it does to catch up.

#include <QTimer>

#include <chrono>
#include <functional>
#include <map>

namespace platform {

class PaintPacer {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds DEFAULT_INTERVAL{250};

    explicit PaintPacer(std::chrono::milliseconds interval = DEFAULT_INTERVAL, Clock clock = {});
    PaintPacer(const PaintPacer&) = delete;
    PaintPacer& operator=(const PaintPacer&) = delete;

    // Returns a key for Remove.
    int Add(std::function<void()> catchUp);
    void Remove(int key);

    // Something changed: catch up at the next allowed moment, which is at
    // once (on the next turn of the event loop) after a quiet interval.
    void Request();
    // Catches up now if anything changed.
    void PaintNow();
    bool IsPending() const { return m_pending; }

private:
    std::chrono::milliseconds m_interval;
    Clock m_clock;
    QTimer m_timer;
    std::chrono::steady_clock::time_point m_lastPaint{};
    bool m_pending = false;
    int m_nextKey = 0;
    std::map<int, std::function<void()>> m_catchUps;
};

} // namespace platform
