#pragma once

// CPU time of another process as a percentage of one core, over a span cut
// into equal windows.

#include "ResultTable.h"
#include "Statistics.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

struct CpuUse {
    double percent = 0; // over the whole span
    Summary windows;    // percentages of the single windows
    int64_t spanNs = 0;
};

// Measures over `windows` windows of windowNs each. waitUntil passes the time
// up to the end of each window (by default the benchmark sleeps).
CpuUse MeasureCpu(pid_t pid, int windows, int64_t windowNs,
                  const std::function<void(int64_t untilNs)>& waitUntil = {});

std::string DescribeCpu(const CpuUse& use, int windowSeconds);

} // namespace bench
