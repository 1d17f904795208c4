#include "RepeatingTimer.h"

#include <utility>

namespace platform {

RepeatingTimer::RepeatingTimer(std::function<void()> onTick) : m_onTick(std::move(onTick)) {
    // Precise: coarse timers would line up the polls of every program on one
    // machine, so a record sent in one poll would just miss the other
    // program's poll of the same instant, every time.
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
}

void RepeatingTimer::Start(std::chrono::milliseconds period) {
    // Stopped by the handler of the tick under way, and started again.
    const bool keepsItsPhase = !m_running && m_ticksUnderWay > 0 && m_timer.isActive() &&
                               m_timer.intervalAsDuration() == period;
    m_running = true;
    if (keepsItsPhase) {
        return;
    }
    m_timer.start(period);
    ++m_registrations;
}

bool RepeatingTimer::Stop() {
    const bool wasRunning = m_running;
    m_running = false;
    // Inside its own tick the handler may start it again before it returns;
    // Tick decides then.
    if (m_ticksUnderWay == 0) {
        m_timer.stop();
    }
    return wasRunning;
}

void RepeatingTimer::Tick() {
    if (!m_running) {
        // A tick already queued when the timer was stopped.
        m_timer.stop();
        return;
    }
    ++m_ticksUnderWay;
    m_onTick();
    --m_ticksUnderWay;
    if (!m_running && m_ticksUnderWay == 0) {
        m_timer.stop();
    }
}

} // namespace platform
