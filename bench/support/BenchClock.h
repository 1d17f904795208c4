#pragma once

// One clock for every benchmark process: CLOCK_MONOTONIC, in nanoseconds. It
// is the same clock in every process of the machine, so a time taken in the
// server can be set against a time taken in a client.

#include <cstdint>
#include <ctime>

namespace bench {

inline int64_t NowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

constexpr int64_t MS = 1'000'000;
constexpr int64_t US = 1'000;

} // namespace bench
