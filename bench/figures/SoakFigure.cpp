// Figures 5 and 6 under load: ten scripted clients play games back to back,
// as fast as the protocol lets them, for 1,000 games. The server's memory is
// read after 10 and after 1,000 games, the Events box cleared before each
// reading; its CPU is measured over 60 s from the tenth game on.

#include "BenchClock.h"
#include "CpuMeasure.h"
#include "Figures.h"
#include "ProcessProbe.h"
#include "ResultTable.h"
#include "ScriptedPlayers.h"
#include "ServerHostControl.h"

#include <optional>

namespace bench {

int RunSoak(const Settings& settings) {
    const int firstReading = 10;
    const int lastReading = settings.quick ? 30 : 1000;
    const int windows = settings.quick ? 3 : 12;
    const int64_t windowNs = (settings.quick ? 1 : 5) * 1000 * MS;

    ServerHost server(settings.workDir, "soak-server", 0);
    PlayOptions play;
    play.server = server.Enable();
    play.thinkMaxNs = 0;
    play.games = {DrawGame(), FirstMoverWinsGame(), SecondMoverWinsGame()};
    play.deadlineNs = NowNs() + 30LL * 60 * 1000 * MS;

    ServerHost::Memory afterFirst{};
    ServerHost::Memory afterLast{};
    bool cpuStarted = false;
    bool cpuDone = false;
    int gamesAtCpuStart = 0;
    int gamesAtCpuEnd = 0;
    int64_t cpuStartNs = 0;
    int64_t cpuStartWall = 0;
    int64_t windowStartCpu = 0;
    int64_t windowStartWall = 0;
    std::vector<double> windowPercentages;
    double cpuPercent = 0;
    int games = 0;
    auto serverCpu = [&] { return CpuTimeNs(server.Pid()).value_or(0); };

    play.onGameFinished = [&](int finished) {
        games = finished;
        if (finished == firstReading) {
            server.ClearEventList();
            afterFirst = server.ReadMemory();
            cpuStarted = true;
            gamesAtCpuStart = finished;
            cpuStartNs = windowStartCpu = serverCpu();
            cpuStartWall = windowStartWall = NowNs();
        }
        if (finished == lastReading) {
            server.ClearEventList();
            afterLast = server.ReadMemory();
        }
    };
    play.onLoop = [&] {
        if (cpuStarted && !cpuDone) {
            const int64_t now = NowNs();
            if (now >= windowStartWall + windowNs) {
                const int64_t cpu = serverCpu();
                windowPercentages.push_back(100.0 * static_cast<double>(cpu - windowStartCpu) /
                                            static_cast<double>(now - windowStartWall));
                windowStartCpu = cpu;
                windowStartWall = now;
                if (static_cast<int>(windowPercentages.size()) == windows) {
                    cpuPercent = 100.0 * static_cast<double>(cpu - cpuStartNs) /
                                 static_cast<double>(now - cpuStartWall);
                    gamesAtCpuEnd = games;
                    cpuDone = true;
                }
            }
        }
        return cpuDone && games >= lastReading;
    };
    const PlayResult result = PlayGames(play);
    const std::string boxes = server.Boxes();
    const ServerHost::Memory final = server.ReadMemory();
    server.Quit();
    if (!cpuDone || result.gamesFinished < lastReading) {
        Fail("the soak ended after " + std::to_string(result.gamesFinished) + " games; " + boxes);
    }

    CpuUse use;
    use.percent = cpuPercent;
    use.windows = Summarize(windowPercentages);
    use.spanNs = windows * windowNs;
    const double gamesPerSecond =
        (gamesAtCpuEnd - gamesAtCpuStart) / (static_cast<double>(windows * windowNs) / 1e9);
    EmitRow({"5. CPU: server, ten clients playing games back to back at full speed",
             DescribeCpu(use, static_cast<int>(windowNs / (1000 * MS))) + "; " +
                 FormatNumber(gamesPerSecond, 1) + " games/s",
             "≤ 2 %", "", VerdictOf(cpuPercent <= 2.0)});
    const double growth = static_cast<double>(afterLast.resident - afterFirst.resident);
    EmitRow({"6. Memory: server RSS after " + std::to_string(firstReading) + " and after " +
                 std::to_string(lastReading) + " games, Events box cleared",
             FormatBytes(static_cast<double>(afterFirst.resident)) + " → " +
                 FormatBytes(static_cast<double>(afterLast.resident)) + ", growth " +
                 FormatBytes(growth, true),
             "growth ≤ 1 MiB", "", VerdictOf(growth <= 1024.0 * 1024.0)});
    EmitRow({"6. Memory: the server's heap at the same two readings",
             "in use " + FormatBytes(static_cast<double>(afterFirst.heapInUse)) + " → " +
                 FormatBytes(static_cast<double>(afterLast.heapInUse)) + "; freed but kept " +
                 FormatBytes(static_cast<double>(afterFirst.heapFree)) + " → " +
                 FormatBytes(static_cast<double>(afterLast.heapFree)),
             "", "", Verdict::ForTheRecord});
    EmitRow({"6. Memory: server peak RSS",
             FormatBytes(static_cast<double>(final.peak)) + " (over " +
                 std::to_string(result.gamesFinished) + " games)",
             "", "", Verdict::ForTheRecord});
    return 0;
}

} // namespace bench
