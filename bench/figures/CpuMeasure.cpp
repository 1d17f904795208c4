/*
 * Reads a process's CPU time at the end of each window and sets it against the wall time that
 * passed. MeasureCpu returns the share over the whole span and a summary of the single windows,
 * and DescribeCpu puts both into one line of text. 100 % is one core kept busy, so a process with
 * several threads can go above it.
 */
#include "CpuMeasure.h"

#include "BenchClock.h"
#include "ChildProcess.h"
#include "ProcessProbe.h"

#include <thread>

namespace bench {

// Needs at least one window, as the span is a divisor. The process must live until the last
// reading, or the measurement fails.
CpuUse MeasureCpu(pid_t pid, int windows, int64_t windowNs,
                  const std::function<void(int64_t untilNs)>& waitUntil) {
    auto cpu = [pid] {
        const auto ns = CpuTimeNs(pid);
        if (!ns) {
            Fail("the measured process " + std::to_string(pid) + " has gone");
        }
        return *ns;
    };
    auto wait = [&](int64_t until) {
        if (waitUntil) {
            waitUntil(until);
            return;
        }
        while (NowNs() < until) {
            std::this_thread::sleep_for(std::chrono::nanoseconds(until - NowNs()));
        }
    };
    CpuUse use;
    std::vector<double> percentages;
    const int64_t firstCpu = cpu();
    const int64_t firstWall = NowNs();
    int64_t lastCpu = firstCpu;
    int64_t lastWall = firstWall;
    for (int i = 0; i < windows; ++i) {
        // Window ends are counted from the first reading, not the previous one, so late wake-ups
        // don't add up.
        wait(firstWall + (i + 1) * windowNs);
        const int64_t nowCpu = cpu();
        const int64_t nowWall = NowNs();
        // Divides by the time measured, not by windowNs: 5 ms of CPU in a window that took 5000 ms
        // is 0.1 %.
        percentages.push_back(100.0 * static_cast<double>(nowCpu - lastCpu) /
                              static_cast<double>(nowWall - lastWall));
        lastCpu = nowCpu;
        lastWall = nowWall;
    }
    use.spanNs = lastWall - firstWall;
    // Taken from the totals, so longer windows weigh more than they would in a mean of the
    // percentages.
    use.percent = 100.0 * static_cast<double>(lastCpu - firstCpu) / static_cast<double>(use.spanNs);
    use.windows = Summarize(percentages);
    return use;
}

std::string DescribeCpu(const CpuUse& use, int windowSeconds) {
    return FormatPercent(use.percent) + " over " +
           FormatNumber(static_cast<double>(use.spanNs) / 1e9, 0) + " s (" +
           std::to_string(windowSeconds) + " s windows: median " +
           FormatPercent(use.windows.median) + ", p99 " + FormatPercent(use.windows.p99) + ")";
}

} // namespace bench
