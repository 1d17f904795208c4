/*
 * Runs the server and a separate viewer process as children and puts the same scripted play
 * through the server in three phases. Relay turns each phase into a list of latencies and a CPU
 * share. The viewers are started after the first phase and told to quit before the last, so one
 * server process is measured in both conditions. Of the two rows printed, the first is judged
 * against the unwatched median and the second is only recorded.
 */
#include "WebFigure.h"

#include "BenchClock.h"
#include "ChildProcess.h"
#include "ProcessProbe.h"
#include "ResultTable.h"
#include "ScriptedPlayers.h"
#include "Statistics.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace bench {

using std::chrono::milliseconds;

namespace {

constexpr const char* SERVER_PROGRAM = CORVANE_BENCH_SERVER_PROGRAM;
constexpr const char* VIEWERS_PROGRAM = CORVANE_BENCH_WEB_VIEWERS;
constexpr int VIEWERS = 32;
constexpr uint16_t GAME_PORT = 8100;
constexpr uint16_t WEB_PORT = 8101;
constexpr int64_t POLL_PERIOD_NS = 100 * MS;

// A file that cannot be opened reads as empty, so StartServer can poll the log before it exists.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Corvane_Server --headless with its page and a league of its own, once its
// page is up.
ChildProcess StartServer(const Settings& settings, int cpu) {
    std::filesystem::create_directories(settings.workDir);
    const std::string league = settings.workDir + "/league.sqlite3";
    std::filesystem::remove(league);
    ChildProcess::Options options;
    options.cpu = cpu;
    options.outputLog = settings.workDir + "/web-server.out";
    options.errorLog = settings.workDir + "/web-server.err";
    // An old log would already hold the line awaited below and end the wait before the new server
    // is up.
    std::filesystem::remove(options.outputLog);
    ChildProcess server =
        ChildProcess::Start({SERVER_PROGRAM, "--headless", "--port", std::to_string(GAME_PORT),
                             "--web-port", std::to_string(WEB_PORT), "--league-file", league},
                            options);
    const int64_t deadline = NowNs() + 10'000 * MS;
    while (ReadAll(options.outputLog).find("Web page at http://127.0.0.1:") == std::string::npos) {
        // A server that exits early ends the wait at once instead of using up the ten seconds.
        if (NowNs() > deadline || !server.IsRunning()) {
            Fail("the server's page did not start; see " + options.outputLog);
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return server;
}

struct Phase {
    std::vector<double> latencies;
    double cpuPercent = 0;
};

// Five pairs of scripted players relay moves through the server, as in the
// relay figure, and the server's CPU over the span is read.
Phase Relay(const Settings& settings, pid_t server, std::size_t movesWanted) {
    PlayOptions play;
    play.server = platform::MakeSocketAddress({127, 0, 0, 1}, GAME_PORT);
    // A whole number of poll periods, so that no part of the cycle is favoured; a span of 250 ms
    // would cover half of it more often than the rest.
    play.thinkMaxNs = 3 * POLL_PERIOD_NS;
    play.games = {DrawGame(), FirstMoverWinsGame(), SecondMoverWinsGame()};
    play.movesWanted = movesWanted;
    play.deadlineNs = NowNs() + (settings.quick ? 30'000 : 300'000) * MS;
    // The CPU span covers all of the play, including reconnections and the lobby between games,
    // not just the moves.
    const auto cpuBefore = CpuTimeNs(server);
    const int64_t start = NowNs();
    const PlayResult result = PlayGames(play);
    const int64_t end = NowNs();
    const auto cpuAfter = CpuTimeNs(server);
    // PlayGames also returns at its deadline, so a short count is possible and must not pass for a
    // full phase.
    if (result.moves.size() < movesWanted || !cpuBefore || !cpuAfter) {
        Fail("the server relayed only " + std::to_string(result.moves.size()) + " moves");
    }
    Phase phase;
    for (const RelayedMove& move : result.moves) {
        phase.latencies.push_back(static_cast<double>(move.receivedNs - move.sentNs));
    }
    // A share of one core: 2 s of CPU time over a 10 s span gives 20.
    phase.cpuPercent =
        100.0 * static_cast<double>(*cpuAfter - *cpuBefore) / static_cast<double>(end - start);
    return phase;
}

// The number follows the six characters of "count ", so "count 128" gives 128. It is a running
// total over all viewers.
long long CountStates(ChildProcess& viewers) {
    const std::string answer = viewers.Ask("count", milliseconds(5000));
    if (answer.rfind("count ", 0) != 0) {
        Fail("the viewers answered '" + answer + "'");
    }
    return std::stoll(answer.substr(6));
}

std::string Spread(const Summary& s) {
    return MedianP99(s.median, s.p99) + " (n=" + std::to_string(s.count) + ")";
}

} // namespace

int RunWebViewers(const Settings& settings) {
    const std::size_t movesWanted = settings.quick ? 30 : 400;
    const int serverCpu = PinApart();
    ChildProcess server = StartServer(settings, serverCpu);

    // Without viewers, with 32, and without again: the two runs without
    // them bracket the one with, so a drift of the machine shows.
    const Phase before = Relay(settings, server.Pid(), movesWanted);
    ChildProcess::Options options;
    options.talk = true;
    options.errorLog = settings.workDir + "/web-viewers.err";
    ChildProcess viewers = ChildProcess::Start(
        {VIEWERS_PROGRAM, "ws://127.0.0.1:" + std::to_string(WEB_PORT) + "/live",
         std::to_string(VIEWERS)},
        options);
    // Waits for the first state of every viewer, so that the phase is watched by all 32 from its
    // start and those first states stay out of the count.
    const auto open = viewers.ReadLine(milliseconds(10000));
    if (!open || *open != "open " + std::to_string(VIEWERS)) {
        Fail("the viewers did not all get the page's state; see " + options.errorLog);
    }
    const long long statesBefore = CountStates(viewers);
    const int64_t watchStart = NowNs();
    const Phase watched = Relay(settings, server.Pid(), movesWanted);
    const double watchSeconds = static_cast<double>(NowNs() - watchStart) / 1e9;
    const long long states = CountStates(viewers) - statesBefore;
    // The viewers go before the last phase, which has to run without them.
    viewers.Send("quit");
    viewers.Wait(milliseconds(5000));
    const Phase after = Relay(settings, server.Pid(), movesWanted);
    server.Stop();

    // Both unwatched phases are pooled, so the reference rests on about twice as many samples as
    // the watched figure.
    std::vector<double> unwatched = before.latencies;
    unwatched.insert(unwatched.end(), after.latencies.begin(), after.latencies.end());
    const Summary without = Summarize(unwatched);
    const Summary with = Summarize(watched.latencies);
    // An unwatched median of 50 ms allows a watched one of up to 60 ms.
    EmitRow({"10. Web page, 32 viewers: relay CLIENT_MOVE to OPPONENT_MOVE", Spread(with),
             "median ≤ 1.2 × without viewers", "without: " + Spread(without),
             VerdictOf(with.median <= 1.2 * without.median)});
    // For example, 9600 states over 32 viewers and 60 s make 5 a second for each.
    const double perViewer = static_cast<double>(states) / VIEWERS / watchSeconds;
    EmitRow({"10. Web page: the server's CPU while relaying, 32 viewers beside none",
             FormatPercent(watched.cpuPercent) + " with; " + FormatNumber(perViewer, 1) +
                 " states a second to each viewer",
             "",
             "without: " + FormatPercent(before.cpuPercent) + " before, " +
                 FormatPercent(after.cpuPercent) + " after",
             Verdict::ForTheRecord});
    return 0;
}

} // namespace bench
