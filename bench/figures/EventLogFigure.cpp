// Figure 7: the cost of one WriteEventList as the Events box grows, each line
// shown at once (what a line costs at most), and from the same run the
// memory each line takes (figure 6) and the time Clear Event List takes.

#include "BenchClock.h"
#include "Figures.h"
#include "ResultTable.h"
#include "ServerHostControl.h"

#include <vector>

namespace bench {

namespace {

void EmitCostRow(const std::string& answer, std::size_t lines, double emptyCost, bool last) {
    const double mean = ValueOf(answer, "mean");
    const double ratio = emptyCost > 0 ? mean / emptyCost : 0;
    EmitRow({"7. Event log: WriteEventList with " + FormatNumber(static_cast<double>(lines), 0) +
                 " lines in the box, shown at once",
             "mean " + FormatDuration(mean) + " (median " +
                 FormatDuration(ValueOf(answer, "median")) + ", p99 " +
                 FormatDuration(ValueOf(answer, "p99")) + "; the call alone " +
                 FormatDuration(ValueOf(answer, "call_mean")) + ")",
             last ? "≤ 1.2 × the 0-line cost" : "",
             lines == 0 ? "" : FormatNumber(ratio, 2) + " × the 0-line cost",
             last ? VerdictOf(ratio <= 1.2) : Verdict::ForTheRecord});
}

void EmitMemoryRows(const std::string& answer) {
    const double lines = ValueOf(answer, "held");
    const double rss = ValueOf(answer, "rss_filled") - ValueOf(answer, "rss_before");
    const double heap = ValueOf(answer, "heap_filled") - ValueOf(answer, "heap_before");
    const double clearNs = ValueOf(answer, "clear_ns");
    EmitRow({"6. Memory: bytes per Events line",
             FormatNumber(rss / lines, 0) + " B per line of RSS (" + FormatBytes(rss) + " over " +
                 FormatNumber(lines, 0) + " lines); heap in use " + FormatNumber(heap / lines, 0) +
                 " B per line",
             "≤ 64 B", "", VerdictOf(rss / lines <= 64)});
    EmitRow({"7. Event log: Clear Event List at " + FormatNumber(lines, 0) + " lines",
             FormatDuration(clearNs), "≤ 20 ms", "", VerdictOf(clearNs <= 20 * MS)});
}

} // namespace

int RunEventLog(const Settings& settings) {
    const std::vector<std::size_t> sizes =
        settings.quick ? std::vector<std::size_t>{0, 1'000, 10'000}
                       : std::vector<std::size_t>{0, 10'000, 100'000, 1'000'000};
    const std::size_t samples = settings.quick ? 200 : 2'000;
    ServerHost server(settings.workDir, "eventlog-server", 0);
    double emptyCost = 0;
    std::string lastAnswer;
    for (const std::size_t lines : sizes) {
        // Each size starts from an empty box: the host clears it after each.
        lastAnswer = server.EventLog(lines, samples);
        if (lines == sizes.front()) {
            emptyCost = ValueOf(lastAnswer, "mean");
        }
        EmitCostRow(lastAnswer, lines, emptyCost, lines == sizes.back());
    }
    server.Quit();
    EmitMemoryRows(lastAnswer);
    return 0;
}

} // namespace bench
