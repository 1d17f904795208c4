// Figure 7: the cost of one WriteEventList as the Events box grows, and from
// the same run the memory each line takes (figure 6).

#include "Figures.h"
#include "ResultTable.h"
#include "ServerHostControl.h"

#include <vector>

namespace bench {

int RunEventLog(const Settings& settings) {
    const std::vector<std::size_t> sizes =
        settings.quick ? std::vector<std::size_t>{0, 1'000, 10'000}
                       : std::vector<std::size_t>{0, 10'000, 100'000, 1'000'000};
    const std::size_t samples = settings.quick ? 200 : 2'000;
    ServerHost server(settings.workDir, "eventlog-server", 0);
    double emptyCost = 0;
    double firstResident = 0;
    double lastResident = 0;
    double lastBlocks = 0;
    double firstBlocks = 0;
    for (const std::size_t lines : sizes) {
        const std::string answer = server.EventLog(lines, samples);
        const double mean = ValueOf(answer, "mean");
        const double blocks = ValueOf(answer, "blocks");
        if (lines == sizes.front()) {
            emptyCost = mean;
            firstResident = ValueOf(answer, "rss_before");
            firstBlocks = 0;
        }
        lastResident = ValueOf(answer, "rss_filled");
        lastBlocks = blocks - static_cast<double>(samples);
        const bool last = lines == sizes.back();
        const double ratio = emptyCost > 0 ? mean / emptyCost : 0;
        EmitRow({"7. Event log: WriteEventList with " +
                     FormatNumber(static_cast<double>(lines), 0) + " lines in the box",
                 "mean " + FormatDuration(mean) + " (median " +
                     FormatDuration(ValueOf(answer, "median")) + ", p99 " +
                     FormatDuration(ValueOf(answer, "p99")) + "; the call alone " +
                     FormatDuration(ValueOf(answer, "call_mean")) + ")",
                 last ? "≤ 1.5 × the 0-line cost" : "",
                 lines == 0 ? "" : FormatNumber(ratio, 2) + " × the 0-line cost",
                 last ? VerdictOf(ratio <= 1.5) : Verdict::ForTheRecord});
    }
    server.Quit();
    const double lines = lastBlocks - firstBlocks;
    EmitRow({"6. Memory: bytes per Events line",
             FormatNumber((lastResident - firstResident) / lines, 0) + " B per line (RSS growth " +
                 FormatBytes(lastResident - firstResident) + " over " + FormatNumber(lines, 0) +
                 " lines)",
             "", "", Verdict::ForTheRecord});
    return 0;
}

} // namespace bench
