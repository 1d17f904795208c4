#pragma once

// A window timer that repeats, and that its own tick handler may stop and
// start again with the same period without the event loop noticing: the
// program's polls stop their timer first and start it again when they end,
// and taking the timer out of the event dispatcher and putting it back ten
// times a second was a tenth of what an idle program did. Such a tick keeps
// the timer's phase, so the next tick still comes one period after the last
// one began. A timer stopped in its handler and not started again before the
// handler returns stops for good. Qt never runs a timer's tick inside its
// own handler (in a message box's nested event loop), so polls never
// overlap; other timers go on ticking behind such a box.
//
// Qt Core only: the programs without a window use it too.

#include <QTimer>

#include <chrono>
#include <functional>

namespace platform {

class RepeatingTimer {
public:
    explicit RepeatingTimer(std::function<void()> onTick);
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    // Starting a running timer starts it afresh, unless its own handler
    // stopped it in the tick under way and the period is the same.
    void Start(std::chrono::milliseconds period);
    // False when it was not running.
    bool Stop();
    bool IsRunning() const { return m_running; }

    // How many times the timer was handed to the event loop; a handler that
    // stops and starts it hands it over no more.
    int Registrations() const { return m_registrations; }

private:
    void Tick();

    std::function<void()> m_onTick;
    QTimer m_timer;
    bool m_running = false;
    int m_ticksUnderWay = 0; // more than one while a handler's box is open
    int m_registrations = 0;
};

} // namespace platform
