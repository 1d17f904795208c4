// Figures 1, 2 and 4: how long the server takes to relay a move, measured
// against the poll floor and against the baseline relay, and what one poll
// costs.

#include "BenchClock.h"
#include "ChildProcess.h"
#include "Figures.h"
#include "Programs.h"
#include "ResultTable.h"
#include "ScriptedPlayers.h"
#include "ServerHostControl.h"
#include "Statistics.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

using std::chrono::milliseconds;

namespace {

constexpr int64_t POLL_PERIOD_NS = 100 * MS;

std::string Spread(const Summary& s) {
    return MedianP99(s.median, s.p99) + ", max " + FormatDuration(s.max) +
           " (n=" + std::to_string(s.count) + ")";
}

std::vector<double> Latencies(const std::vector<RelayedMove>& moves) {
    std::vector<double> latencies;
    for (const RelayedMove& move : moves) {
        latencies.push_back(static_cast<double>(move.receivedNs - move.sentNs));
    }
    return latencies;
}

std::vector<int64_t> Starts(const std::vector<PollTiming>& polls) {
    std::vector<int64_t> starts;
    for (const PollTiming& poll : polls) {
        starts.push_back(poll.startNs);
    }
    return starts;
}

// The wait for the next poll after a send: the floor the polling design
// sets. A record that the poll under way still took waited for nothing.
int64_t PollWait(const std::vector<int64_t>& pollStarts, int64_t sentNs, int64_t receivedNs) {
    const int64_t next = FirstAtOrAfter(pollStarts, sentNs);
    if (next < 0 || next > receivedNs) {
        return 0;
    }
    return next - sentNs;
}

Summary MeasureBaseline(const Settings& settings, std::size_t movesWanted, int serverCpu) {
    ChildProcess::Options options;
    options.cpu = serverCpu;
    options.talk = true;
    options.errorLog = settings.workDir + "/baseline-relay.log";
    ChildProcess relay = ChildProcess::Start({BASELINE_RELAY_PROGRAM, "8100"}, options);
    const auto listening = relay.ReadLine(milliseconds(10000));
    if (!listening || listening->rfind("listening", 0) != 0) {
        Fail("the baseline relay did not start; see " + options.errorLog);
    }
    PlayOptions play;
    play.server = platform::MakeSocketAddress({127, 0, 0, 1}, 8100);
    play.relayOnly = true;
    play.thinkMaxNs = 3 * POLL_PERIOD_NS;
    play.movesWanted = movesWanted;
    play.deadlineNs = NowNs() + 120'000 * MS;
    const PlayResult result = PlayGames(play);
    relay.Stop();
    if (result.moves.size() < movesWanted) {
        Fail("the baseline relay relayed only " + std::to_string(result.moves.size()) + " moves");
    }
    const Summary latency = Summarize(Latencies(result.moves));
    EmitRow({"4. Baseline relay (epoll, forwards at once): CLIENT_MOVE to OPPONENT_MOVE",
             Spread(latency), "", "the physical limit of this machine", Verdict::ForTheRecord});
    return latency;
}

// Prints, with CORVANE_BENCH_DEBUG set, where each relayed move fell in the
// server's poll cycle.
void PrintMovesAgainstPolls(const PlayResult& result, const std::vector<PollTiming>& polls,
                            const std::vector<int64_t>& starts) {
    for (const RelayedMove& move : result.moves) {
        const auto it = std::lower_bound(starts.begin(), starts.end(), move.sentNs);
        if (it == starts.end()) {
            continue;
        }
        const PollTiming& poll = polls[static_cast<std::size_t>(it - starts.begin())];
        std::fprintf(stderr, "sent %lld poll +%lld..+%lld received +%lld\n",
                     static_cast<long long>(move.sentNs),
                     static_cast<long long>(poll.startNs - move.sentNs) / 1000,
                     static_cast<long long>(poll.endNs - move.sentNs) / 1000,
                     static_cast<long long>(move.receivedNs - move.sentNs) / 1000);
    }
}

struct ServerRelay {
    PlayResult result;
    std::vector<PollTiming> polls;
};

// Five pairs of scripted players relay moves through the server, each move
// after a think time spread over whole poll periods.
ServerRelay RelayThroughServer(const Settings& settings, std::size_t movesWanted, int serverCpu) {
    ServerHost server(settings.workDir, "server-relay", 1'000'000, serverCpu);
    PlayOptions play;
    play.server = server.Enable();
    // Any think time spread evenly over whole poll periods sends evenly over
    // the poll cycle; three periods keep games going longer between the
    // restarts.
    play.thinkMaxNs = 3 * POLL_PERIOD_NS;
    play.games = {DrawGame()};
    play.movesWanted = movesWanted;
    play.deadlineNs = NowNs() + (settings.quick ? 30'000 : 300'000) * MS;
    ServerRelay relay{PlayGames(play), server.Polls()};
    const std::string boxes = server.Boxes();
    server.Quit();
    if (relay.result.moves.size() < movesWanted) {
        Fail("the server relayed only " + std::to_string(relay.result.moves.size()) + " moves in " +
             std::to_string(relay.result.gamesFinished) + " games over " +
             std::to_string(relay.result.connectionsMade) + " connections; " + boxes);
    }
    return relay;
}

void EmitRelayRows(const ServerRelay& relay, const Summary& baseline) {
    const std::vector<int64_t> starts = Starts(relay.polls);
    if (std::getenv("CORVANE_BENCH_DEBUG")) {
        PrintMovesAgainstPolls(relay.result, relay.polls, starts);
    }
    std::vector<double> waits;
    std::vector<double> overheads;
    double gamesRunning = 0;
    for (const RelayedMove& move : relay.result.moves) {
        const int64_t wait = PollWait(starts, move.sentNs, move.receivedNs);
        waits.push_back(static_cast<double>(wait));
        overheads.push_back(static_cast<double>(move.receivedNs - move.sentNs - wait));
        gamesRunning += move.gamesRunning;
    }
    gamesRunning /= static_cast<double>(relay.result.moves.size());
    const Summary latency = Summarize(Latencies(relay.result.moves));
    const Summary floor = Summarize(waits);
    const Summary overhead = Summarize(overheads);
    EmitRow({"1. Server relay, 10 connections, 5 pairs playing: CLIENT_MOVE to OPPONENT_MOVE",
             Spread(latency) + "; " + FormatNumber(gamesRunning, 1) + " games in play on average",
             "-", "poll floor " + MedianP99(floor.median, floor.p99), Verdict::ForTheRecord});
    // Against the baseline relay measured in the same run, so the machine's
    // own noise cancels out.
    EmitRow({"1. Server relay: overhead beyond the poll floor", Spread(overhead),
             "median ≤ 1.5 × the baseline's, p99 ≤ the baseline's + 1 ms",
             "baseline relay " + MedianP99(baseline.median, baseline.p99),
             VerdictOf(overhead.median <= 1.5 * baseline.median &&
                       overhead.p99 <= baseline.p99 + 1 * MS)});
}

void EmitPollRows(const std::string& load, const std::vector<PollTiming>& polls,
                  const std::string& extra) {
    std::vector<double> durations;
    for (const PollTiming& poll : polls) {
        durations.push_back(static_cast<double>(poll.endNs - poll.startNs));
    }
    if (durations.size() < 10) {
        Fail("too few polls were timed: " + std::to_string(durations.size()));
    }
    // Wall time holds the time the thread spent off the CPU, which varies
    // with the machine's load: it is kept for the record, and the target is
    // set on the poll's own CPU time.
    EmitRow({"2. Poll cost: one poll's wall time, " + load, Spread(Summarize(durations)) + extra,
             "", "", Verdict::ForTheRecord});
    EmitPollCpuAndSends(load, polls);
    EmitPollCostByLines("2. Poll cost by Events lines the poll wrote, " + load, polls);
}

} // namespace

int RunLatency(const Settings& settings) {
    const std::size_t movesWanted = settings.quick ? 40 : 600;
    const int serverCpu = PinApart();
    const Summary baseline = MeasureBaseline(settings, movesWanted, serverCpu);
    const ServerRelay relay = RelayThroughServer(settings, movesWanted, serverCpu);
    EmitRelayRows(relay, baseline);
    // The same run gives the cost of one poll under this load.
    EmitPollRows("under the relay load",
                 PollsBetween(relay.polls, relay.result.moves.front().sentNs,
                              relay.result.moves.back().sentNs),
                 "");
    return 0;
}

int RunPollCost(const Settings& settings) {
    const int64_t seconds = settings.quick ? 3 : 40;
    ServerHost server(settings.workDir, "server-poll", 100'000, PinApart());
    PlayOptions play;
    play.server = server.Enable();
    play.thinkMaxNs = 0; // every player moves the moment it may
    play.games = {DrawGame(), FirstMoverWinsGame(), SecondMoverWinsGame()};
    // Let all ten connect and the five games start before the clock counts.
    const int64_t measureFrom = NowNs() + 3000 * MS;
    const int64_t measureUntil = measureFrom + seconds * 1000 * MS;
    int gamesInWindow = 0;
    play.onGameFinished = [&](int) {
        const int64_t now = NowNs();
        gamesInWindow += now >= measureFrom && now < measureUntil ? 1 : 0;
    };
    play.deadlineNs = measureUntil;
    PlayGames(play);
    const std::vector<PollTiming> polls = server.Polls();
    server.Quit();

    const std::vector<PollTiming> measured = PollsBetween(polls, measureFrom, measureUntil - 1);
    const double gamesPerSecond = gamesInWindow / static_cast<double>(seconds);
    EmitPollRows("10 connections playing at full speed", measured,
                 "; " + FormatNumber(gamesPerSecond, 1) + " games/s");
    std::vector<double> drifts;
    for (std::size_t i = 0; i + 1 < measured.size(); ++i) {
        drifts.push_back(
            static_cast<double>(measured[i + 1].startNs - measured[i].startNs - POLL_PERIOD_NS));
    }
    EmitRow({"2. Poll period: drift from 100 ms between poll starts", Spread(Summarize(drifts)), "",
             "", Verdict::ForTheRecord});
    return 0;
}

} // namespace bench
