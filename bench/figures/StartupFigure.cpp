// Figure 8: from process start until each program's dialog is shown,
// offscreen. The programs are the shipped ones, each linked with a probe
// that reports the moment.

#include "BenchClock.h"
#include "ChildProcess.h"
#include "Figures.h"
#include "Programs.h"
#include "ResultTable.h"
#include "Statistics.h"

#include <sstream>
#include <string>
#include <vector>

namespace bench {

using std::chrono::milliseconds;

namespace {

// Starts the program afresh for each run, one after the other, and collects the times its probe
// reports as lines of a word and a clock reading in ns.
void MeasureStartup(const Settings& settings, const char* program, const std::string& name,
                    int runs) {
    std::vector<double> shown;
    std::vector<double> painted;
    for (int i = 0; i < runs; ++i) {
        ChildProcess::Options options;
        options.talk = true;
        options.errorLog = settings.workDir + "/startup-" + name + ".log";
        ChildProcess process = ChildProcess::Start({program}, options);
        // The loop ends when no further line comes, so one run can give both a "shown" and a
        // "painted" time.
        while (const auto line = process.ReadLine(milliseconds(10000))) {
            std::istringstream words(*line);
            std::string kind;
            int64_t ns = 0;
            words >> kind >> ns;
            if (kind == "shown") {
                // The probe reports a point in time, not a duration, so its clock must be the one
                // behind StartedNs. Started at 1,000 ms and shown at 1,180 ms gives 180 ms.
                shown.push_back(static_cast<double>(ns - process.StartedNs()));
            } else if (kind == "painted") {
                painted.push_back(static_cast<double>(ns - process.StartedNs()));
            } else {
                // An empty line ends here too, since the word then stays empty.
                Fail(name + " did not show its dialog: " + *line);
            }
        }
        // Waiting here keeps a closing program from competing with the next start.
        process.Wait(milliseconds(5000));
    }
    if (shown.empty()) {
        Fail(name + " never showed its dialog; see " + settings.workDir);
    }
    const Summary s = Summarize(shown);
    const Summary p = Summarize(painted);
    // The n counts the times reported, not the runs asked for.
    std::string measured = MedianP99(s.median, s.p99) + " (n=" + std::to_string(s.count) + ")";
    // The first paint is added only if a probe reported one, and it has no part in the verdict.
    if (p.count > 0) {
        measured += "; first paint: median " + FormatDuration(p.median);
    }
    EmitRow({"8. Start-up: " + name + ", process start until the dialog is shown", measured,
             "p99 ≤ 300 ms", "", VerdictOf(s.p99 <= 300.0 * MS)});
}

} // namespace

int RunStartup(const Settings& settings) {
    const int runs = settings.quick ? 2 : 15;
    MeasureStartup(settings, SERVER_STARTUP_PROGRAM, "server", runs);
    MeasureStartup(settings, CLIENT_STARTUP_PROGRAM, "client", runs);
    return 0;
}

} // namespace bench
