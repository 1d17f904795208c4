/*
 * Reduces samples to summary figures and searches sorted timelines; nothing is kept between calls.
 */
#include "Statistics.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace bench {

double NearestRank(std::span<const double> sorted, double q) {
    if (sorted.empty()) {
        return 0;
    }
    const auto n = static_cast<double>(sorted.size());
    auto rank = static_cast<std::size_t>(std::ceil(q * n));
    // For 30 samples q = 0.99 gives ceil(29.7) = 30, the largest; q = 0 gives rank 0, which is
    // lifted to 1.
    rank = std::clamp<std::size_t>(rank, 1, sorted.size());
    return sorted[rank - 1];
}

Summary Summarize(std::vector<double> samples) {
    Summary summary;
    summary.count = samples.size();
    if (samples.empty()) {
        return summary;
    }
    // NearestRank needs sorted input; the samples came by value, so the caller's order is
    // untouched.
    std::sort(samples.begin(), samples.end());
    summary.min = samples.front();
    summary.max = samples.back();
    summary.median = NearestRank(samples, 0.5);
    summary.p99 = NearestRank(samples, 0.99);
    summary.mean =
        std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
    return summary;
}

int64_t FirstAtOrAfter(std::span<const int64_t> sortedTimes, int64_t t) {
    const auto it = std::lower_bound(sortedTimes.begin(), sortedTimes.end(), t);
    return it == sortedTimes.end() ? -1 : *it;
}

} // namespace bench
