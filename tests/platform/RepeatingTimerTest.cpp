/*
 * Checks how a repeating timer behaves when its own handler stops it, starts it again or runs a
 * nested event loop. A handler that controls its timer reaches it through a pointer, which has to
 * be set before the first Start, and counts into locals that the test waits on. Ticks need a
 * running event loop, which SpinUntil and NestedLoop provide. Registrations() tells a start that
 * hands the timer over again from one that keeps it as it was.
 */
#include "RepeatingTimer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using platform::RepeatingTimer;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds PERIOD{5};

// Runs the event loop until the condition holds or five seconds are up.
bool SpinUntil(const std::function<bool()>& condition) {
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    // Asked once more, so that a condition that came true in the last pass counts even if the time
    // is up.
    return condition();
}

// Runs the event loop for a while, as a message box does.
void NestedLoop(milliseconds span) {
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

TEST(RepeatingTimer, APollThatStopsAndStartsItInItsTickKeepsItTickingWithoutHandingItOverAgain) {
    int ticks = 0;
    RepeatingTimer* self = nullptr;
    RepeatingTimer timer([&] {
        ++ticks;
        self->Stop();
        self->Start(PERIOD);
    });
    self = &timer;
    timer.Start(PERIOD);
    ASSERT_TRUE(SpinUntil([&] { return ticks >= 5; }));
    EXPECT_TRUE(timer.IsRunning());
    // Each tick stopped and started the timer with an unchanged period, and the count is still
    // that of the Start outside the handler.
    EXPECT_EQ(timer.Registrations(), 1);
}

TEST(RepeatingTimer, AHandlerThatStopsItWithoutStartingItEndsTheTicks) {
    int ticks = 0;
    RepeatingTimer* self = nullptr;
    RepeatingTimer timer([&] {
        ++ticks;
        self->Stop();
    });
    self = &timer;
    timer.Start(PERIOD);
    ASSERT_TRUE(SpinUntil([&] { return ticks >= 1; }));
    // Ten periods pass here, time enough for a tick that outlived the Stop to show itself.
    NestedLoop(milliseconds(50));
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(timer.IsRunning());
    EXPECT_FALSE(timer.Stop()) << "stopping a stopped timer reports it";
}

TEST(RepeatingTimer, NoTickRunsInsideTheBoxOfAHandlerThatStoppedIt) {
    int ticks = 0;
    int deepest = 0;
    int depth = 0;
    RepeatingTimer* self = nullptr;
    RepeatingTimer timer([&] {
        ++ticks;
        // A tick inside the box would find depth at 1 already and raise deepest to 2.
        deepest = std::max(deepest, ++depth);
        self->Stop();
        if (ticks == 1) {
            NestedLoop(milliseconds(40)); // a box, during which several periods pass
        }
        self->Start(PERIOD);
        --depth;
    });
    self = &timer;
    timer.Start(PERIOD);
    ASSERT_TRUE(SpinUntil([&] { return ticks >= 3; }));
    EXPECT_EQ(deepest, 1) << "a tick ran inside the stopped handler's box";
    EXPECT_TRUE(timer.IsRunning());
}

TEST(RepeatingTimer, OtherTimersGoOnTickingBehindAHandlersBox) {
    int otherTicks = 0;
    // -1 means not measured yet; a box without ticks would give 0, which ends the wait and fails
    // the check below.
    int otherTicksDuringTheBox = -1;
    RepeatingTimer other([&] { ++otherTicks; });
    RepeatingTimer* self = nullptr;
    bool boxShown = false;
    RepeatingTimer timer([&] {
        self->Stop();
        if (!boxShown) {
            boxShown = true;
            const int before = otherTicks;
            NestedLoop(milliseconds(40));
            otherTicksDuringTheBox = otherTicks - before;
        }
        self->Start(PERIOD);
    });
    self = &timer;
    other.Start(PERIOD);
    timer.Start(PERIOD);
    ASSERT_TRUE(SpinUntil([&] { return otherTicksDuringTheBox >= 0; }));
    // Eight periods fit into the box; asking for two leaves room for a slow machine.
    EXPECT_GE(otherTicksDuringTheBox, 2);
}

TEST(RepeatingTimer, StartingItAfreshOrWithAnotherPeriodHandsItOverAgain) {
    int ticks = 0;
    RepeatingTimer* self = nullptr;
    RepeatingTimer timer([&] {
        ++ticks;
        self->Stop();
        self->Start(PERIOD * 2);
    });
    self = &timer;
    timer.Start(PERIOD);
    timer.Start(PERIOD); // running: starts afresh
    EXPECT_EQ(timer.Registrations(), 2);
    // The two Starts outside make 2 and the first tick's change from 5 to 10 ms makes 3. The
    // second tick is awaited because its Start, again with 10 ms, must add none.
    ASSERT_TRUE(SpinUntil([&] { return ticks >= 2; }));
    // The first tick changed the period; the ones after keep the new one.
    EXPECT_EQ(timer.Registrations(), 3);
}
