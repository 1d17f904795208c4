/*
 * Request arms a single-shot timer for what is left of the interval since the last paint; its
 * timeout, or a direct call before it, runs the registered callbacks through PaintNow.
 */
#include "PaintPacer.h"

#include <algorithm>

namespace platform {

PaintPacer::PaintPacer(std::chrono::milliseconds interval, Clock clock)
    : m_interval(interval),
      m_clock(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }) {
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { PaintNow(); });
}

int PaintPacer::Add(std::function<void()> catchUp) {
    const int key = m_nextKey++;
    m_catchUps.emplace(key, std::move(catchUp));
    return key;
}

void PaintPacer::Remove(int key) {
    m_catchUps.erase(key);
}

void PaintPacer::Request() {
    if (m_pending) {
        return;
    }
    m_pending = true;
    const auto due = m_lastPaint + m_interval;
    // Painted 100 ms ago with a 250 ms interval, the wait is 150 ms; after 400 ms it is zero.
    const auto wait = std::max(std::chrono::steady_clock::duration::zero(), due - m_clock());
    m_timer.start(std::chrono::ceil<std::chrono::milliseconds>(wait));
}

void PaintPacer::PaintNow() {
    if (!m_pending) {
        return;
    }
    // Cleared before the callbacks run, so a Request from one of them starts a new wait.
    m_pending = false;
    m_timer.stop();
    m_lastPaint = m_clock();
    for (auto& [key, catchUp] : m_catchUps) {
        catchUp();
    }
}

} // namespace platform
