#pragma once

// Order statistics of a set of samples. Percentiles use the nearest rank, so
// every figure quoted is a value that was actually measured.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bench {

struct Summary {
    std::size_t count = 0;
    double min = 0;
    double median = 0;
    double p99 = 0;
    double max = 0;
    double mean = 0;
};

Summary Summarize(std::vector<double> samples);

// The value at quantile q (0..1) of sorted samples, by nearest rank.
double NearestRank(std::span<const double> sorted, double q);

// The first value of a sorted timeline at or after t; -1 when there is none.
int64_t FirstAtOrAfter(std::span<const int64_t> sortedTimes, int64_t t);

} // namespace bench
