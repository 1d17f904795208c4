// Figure 7: the cost of one WriteEventList as the Events box grows, each line
// shown at once (what a line costs at most), and from the same run the
// memory each line takes (figure 6) and the time Clear Event List takes. The
// target holds where the box still grows, up to just below its cap; at the
// cap the view stops growing, so a line costs least there.

#include "BenchClock.h"
#include "Figures.h"
#include "ResultTable.h"
#include "ServerHostControl.h"

#include <vector>

namespace bench {

namespace {

constexpr std::size_t LOG_LINE_CAP = 1'000'000; // the Events box keeps this many lines
constexpr std::size_t SAMPLES = 2'000;

// The sizes the figure times a line at: an empty box, growing boxes, a box
// just below the cap, which still grows, and one at the cap, whose oldest
// lines leave as new ones come.
struct Size {
    std::size_t lines;
    bool targeted; // the cost of a line there is held to the target
};

void EmitCostRow(const std::string& answer, const Size& size, double emptyCost) {
    const double mean = ValueOf(answer, "mean");
    const double ratio = emptyCost > 0 ? mean / emptyCost : 0;
    const std::string where = size.lines == LOG_LINE_CAP                ? " (at the cap)"
                              : size.lines > LOG_LINE_CAP - 2 * SAMPLES ? " (just below the cap)"
                                                                        : "";
    EmitRow(
        {"7. Event log: WriteEventList with " + FormatNumber(static_cast<double>(size.lines), 0) +
             " lines in the box" + where + ", shown at once",
         "mean " + FormatDuration(mean) + " (median " + FormatDuration(ValueOf(answer, "median")) +
             ", p99 " + FormatDuration(ValueOf(answer, "p99")) + "; the call alone " +
             FormatDuration(ValueOf(answer, "call_mean")) + ")",
         size.targeted ? "≤ 1.2 × the 0-line cost" : "",
         size.lines == 0 ? "" : FormatNumber(ratio, 2) + " × the 0-line cost",
         size.targeted ? VerdictOf(ratio <= 1.2) : Verdict::ForTheRecord});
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
    const std::size_t samples = settings.quick ? 200 : SAMPLES;
    // Just below the cap, the lines timed still grow the box.
    const std::vector<Size> sizes =
        settings.quick ? std::vector<Size>{{0, false}, {1'000, false}, {10'000, true}}
                       : std::vector<Size>{{0, false},
                                           {10'000, false},
                                           {100'000, true},
                                           {LOG_LINE_CAP - SAMPLES - 1, true},
                                           {LOG_LINE_CAP, false}};
    ServerHost server(settings.workDir, "eventlog-server", 0);
    double emptyCost = 0;
    std::string lastAnswer;
    for (const Size& size : sizes) {
        // Each size starts from an empty box: the host clears it after each.
        lastAnswer = server.EventLog(size.lines, samples);
        if (size.lines == 0) {
            emptyCost = ValueOf(lastAnswer, "mean");
        }
        EmitCostRow(lastAnswer, size, emptyCost);
    }
    server.Quit();
    EmitMemoryRows(lastAnswer);
    return 0;
}

} // namespace bench
