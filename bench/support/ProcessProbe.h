#pragma once

// What a process has cost so far, read from /proc: its time on a CPU and its
// resident memory.

#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace bench {

// User plus system time of all threads of the process, in nanoseconds, as
// the scheduler accounts it (/proc/PID/task/*/schedstat), which is exact
// where the tick-based utime and stime are only good to 10 ms.
std::optional<int64_t> CpuTimeNs(pid_t pid);

struct Memory {
    int64_t residentBytes = 0;     // VmRSS
    int64_t peakResidentBytes = 0; // VmHWM
};
std::optional<Memory> ReadMemory(pid_t pid);

// How many CPUs the process may run on.
int CpusAllowed(pid_t pid);

} // namespace bench
