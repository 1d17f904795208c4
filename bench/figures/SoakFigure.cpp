// Figures 5 and 6 under load: ten scripted clients play games back to back,
// as fast as the protocol lets them, for 1,000 games. The server's memory is
// read after 10 and after 1,000 games, the Events box cleared before each
// reading; its CPU is measured over 60 s from the tenth game on.

#include "BenchClock.h"
#include "CpuMeasure.h"
#include "Figures.h"
#include "HeadlessServer.h"
#include "ProcessProbe.h"
#include "ResultTable.h"
#include "ScriptedPlayers.h"
#include "ServerHostControl.h"

#include <optional>

namespace bench {

namespace {

// The server's CPU time over equal windows, sampled from the players' loop
// while they play, and the games finished meanwhile.
class CpuWindows {
public:
    CpuWindows(pid_t pid, int windows, int64_t windowNs)
        : m_pid(pid), m_windows(windows), m_windowNs(windowNs) {}

    // The totals and the first window get the same starting point, so the overall share covers
    // exactly the time the windows cover. The games played before this call are subtracted at the
    // end.
    void Start(int gamesSoFar) {
        m_started = true;
        m_startCpu = m_windowCpu = Cpu();
        m_startWall = m_windowWall = NowNs();
        m_gamesAtStart = gamesSoFar;
    }
    // Closes a window when one is due; true once all are closed.
    bool Sample(int gamesSoFar) {
        // Safe to call on every pass of a loop: before Start it returns false without reading a
        // clock, and once the last window is closed the results stay frozen.
        if (!m_started || Done()) {
            return Done();
        }
        const int64_t now = NowNs();
        // A window closes at the first call at or after its due time, so it may run longer than
        // asked. The share is therefore divided by the time that really passed: 25 ms of CPU in a
        // window of 5,000 ms gives 0.5 %.
        if (now < m_windowWall + m_windowNs) {
            return false;
        }
        const int64_t cpu = Cpu();
        m_percentages.push_back(100.0 * static_cast<double>(cpu - m_windowCpu) /
                                static_cast<double>(now - m_windowWall));
        // The next window begins where this one really ended, not where it was due, so no CPU time
        // falls between two windows or counts twice.
        m_windowCpu = cpu;
        m_windowWall = now;
        if (Done()) {
            // Taken from the totals rather than as a mean of the windows, so a window that ran
            // long weighs by its length. The per-window figures only feed the summary of the
            // spread.
            m_use.percent = 100.0 * static_cast<double>(cpu - m_startCpu) /
                            static_cast<double>(now - m_startWall);
            m_use.windows = Summarize(m_percentages);
            m_use.spanNs = now - m_startWall;
            m_cpuNs = cpu - m_startCpu;
            m_games = gamesSoFar - m_gamesAtStart;
        }
        return Done();
    }
    bool Done() const { return static_cast<int>(m_percentages.size()) == m_windows; }
    const CpuUse& Use() const { return m_use; }
    int Games() const { return m_games; }
    // With 300 ms of CPU over 600 games this gives 0.5 ms; with no games it gives 0 instead of
    // dividing by zero. It is also 0 until the last window closes, because the totals are set only
    // then.
    double CpuPerGameNs() const { return m_games > 0 ? static_cast<double>(m_cpuNs) / m_games : 0; }

private:
    int64_t Cpu() const { return CpuTimeNs(m_pid).value_or(0); }

    pid_t m_pid;
    int m_windows;
    int64_t m_windowNs;
    bool m_started = false;
    int64_t m_startCpu = 0, m_startWall = 0, m_windowCpu = 0, m_windowWall = 0;
    int m_gamesAtStart = 0;
    std::vector<double> m_percentages;
    CpuUse m_use;
    int64_t m_cpuNs = 0;
    int m_games = 0;
};

// The two readings whose difference is the growth, and one taken when play is over, for the peak.
// The count follows the games during play and is replaced by the player's own result afterwards.
struct Readings {
    ServerHost::Memory afterFirst{};
    ServerHost::Memory afterLast{};
    ServerHost::Memory final{};
    int games = 0;
};

// The busy server's row: its share of a core, the CPUs it could use (Qt
// hands the fills of tall widgets to a pool of threads, which run beside
// it when it may use more than one) and its CPU time per game.
void EmitCpuRow(const std::string& figure, const CpuWindows& cpu, int windowSeconds, int cpus,
                double percentTarget, double perGameTargetNs) {
    // Needs finished windows, which both callers check first. The rate uses the real span, and the
    // verdict needs both limits to hold.
    const double seconds = static_cast<double>(cpu.Use().spanNs) / 1e9;
    const double perGame = cpu.CpuPerGameNs();
    EmitRow({figure,
             DescribeCpu(cpu.Use(), windowSeconds) + "; " + FormatNumber(cpu.Games() / seconds, 1) +
                 " games/s, " + FormatDuration(perGame) + " of CPU per game; on " +
                 std::to_string(cpus) + " CPUs",
             "≤ " + FormatNumber(percentTarget, 2) + " %, and ≤ " +
                 FormatDuration(perGameTargetNs) + " of CPU per game",
             "", VerdictOf(cpu.Use().percent <= percentTarget && perGame <= perGameTargetNs)});
}

PlayOptions FullSpeed(const platform::SocketAddress& server) {
    PlayOptions play;
    play.server = server;
    play.thinkMaxNs = 0;
    play.games = {DrawGame(), FirstMoverWinsGame(), SecondMoverWinsGame()};
    // Thirty minutes counted from this call, not from the start of play.
    play.deadlineNs = NowNs() + 30LL * 60 * 1000 * MS;
    return play;
}

void EmitMemoryRows(const Readings& r, int firstReading, int lastReading) {
    const std::string span = "after " + std::to_string(firstReading) + " and after " +
                             std::to_string(lastReading) + " games, Events box cleared";
    const double rss = static_cast<double>(r.afterLast.resident - r.afterFirst.resident);
    EmitRow({"6. Memory: server RSS " + span,
             FormatBytes(static_cast<double>(r.afterFirst.resident)) + " → " +
                 FormatBytes(static_cast<double>(r.afterLast.resident)) + ", growth " +
                 FormatBytes(rss, true),
             "growth ≤ 256 KiB", "", VerdictOf(rss <= 256.0 * 1024)});
    // Resident memory may also grow through pages that were freed but kept by the C library. The
    // heap in use leaves those out, so it has the tighter limit, and the kept bytes are shown
    // beside it.
    const double heap = static_cast<double>(r.afterLast.heapInUse - r.afterFirst.heapInUse);
    EmitRow({"6. Memory: the server's heap in use (mallinfo2) at the same two readings",
             FormatBytes(static_cast<double>(r.afterFirst.heapInUse)) + " → " +
                 FormatBytes(static_cast<double>(r.afterLast.heapInUse)) + ", growth " +
                 FormatBytes(heap, true) + "; freed but kept " +
                 FormatBytes(static_cast<double>(r.afterFirst.heapFree)) + " → " +
                 FormatBytes(static_cast<double>(r.afterLast.heapFree)),
             "growth ≤ 64 KiB", "", VerdictOf(heap <= 64.0 * 1024)});
    EmitRow({"6. Memory: server peak RSS",
             FormatBytes(static_cast<double>(r.final.peak)) + " (over " + std::to_string(r.games) +
                 " games)",
             "", "", Verdict::ForTheRecord});
}

} // namespace

int RunSoak(const Settings& settings) {
    const int firstReading = 10;
    const int lastReading = settings.quick ? 30 : 1000;
    const int windowSeconds = settings.quick ? 1 : 5;

    ServerHost server(settings.workDir, "soak-server", 0);
    // Twelve windows of 5 s make the 60 s of the figure; a quick run takes three of 1 s.
    CpuWindows cpu(server.Pid(), settings.quick ? 3 : 12, windowSeconds * 1000 * MS);
    PlayOptions play = FullSpeed(server.Enable());

    Readings readings;
    play.onGameFinished = [&](int finished) {
        readings.games = finished;
        // The order matters: the box is cleared before memory is read, and the CPU baseline comes
        // last, so that the work of clearing and reading stays out of the first window.
        if (finished == firstReading) {
            server.ClearEventList();
            readings.afterFirst = server.ReadMemory();
            cpu.Start(finished);
        }
        if (finished == lastReading) {
            server.ClearEventList();
            readings.afterLast = server.ReadMemory();
        }
    };
    // Sample has to stand first: with the operands swapped, the short circuit would skip it until
    // the last reading and no window would close on time. Both the windows and the games must be
    // complete.
    play.onLoop = [&] { return cpu.Sample(readings.games) && readings.games >= lastReading; };
    const PlayResult result = PlayGames(play);
    // These three ask the living server process, so they come before Quit. The boxes are kept for
    // the failure message below.
    const int cpus = CpusAllowed(server.Pid());
    const std::string boxes = server.Boxes();
    readings.final = server.ReadMemory();
    readings.games = result.gamesFinished;
    server.Quit();
    if (!cpu.Done() || result.gamesFinished < lastReading) {
        Fail("the soak ended after " + std::to_string(result.gamesFinished) + " games; " + boxes);
    }
    EmitCpuRow("5. CPU: server, ten clients playing games back to back at full speed", cpu,
               windowSeconds, cpus, 0.7, 1.5 * MS);
    EmitMemoryRows(readings, firstReading, lastReading);
    return 0;
}

int RunHeadlessBusyCpu(const Settings& settings) {
    const int windowSeconds = settings.quick ? 1 : 5;
    HeadlessServer server(settings.workDir, "cpu-headless-busy");
    CpuWindows cpu(server.Pid(), settings.quick ? 3 : 12, windowSeconds * 1000 * MS);
    PlayOptions play = FullSpeed(server.Address());
    int games = 0;
    play.onGameFinished = [&](int finished) {
        games = finished;
        if (finished == 10) {
            cpu.Start(finished);
        }
    };
    // The output is drained on every pass, also before the tenth game, when Sample returns at
    // once. With no memory to read, there is no minimum of games: the full windows alone decide.
    play.onLoop = [&] {
        server.DrainOutput();
        return cpu.Sample(games);
    };
    const PlayResult result = PlayGames(play);
    const int cpus = CpusAllowed(server.Pid());
    server.Stop();
    if (!cpu.Done()) {
        Fail("the headless server's games ended after " + std::to_string(result.gamesFinished) +
             " games");
    }
    // The share allowed here is half that of the server with a dialog, 0.35 % against 0.7 %, and
    // the time per game is 0.8 ms against 1.5 ms.
    EmitCpuRow("5. CPU: headless server, ten clients playing games back to back at full speed", cpu,
               windowSeconds, cpus, 0.35, 0.8 * MS);
    return 0;
}

} // namespace bench
