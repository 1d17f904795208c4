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
constexpr int64_t BASELINE_P99_LIMIT_NS = 2 * MS;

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

// The baseline relay, started once and played through in blocks.
class BaselineRelay {
public:
    BaselineRelay(const Settings& settings, int cpu) {
        ChildProcess::Options options;
        options.cpu = cpu;
        options.talk = true;
        options.errorLog = settings.workDir + "/baseline-relay.log";
        m_process = ChildProcess::Start({BASELINE_RELAY_PROGRAM, "8100"}, options);
        const auto listening = m_process.ReadLine(milliseconds(10000));
        if (!listening || listening->rfind("listening", 0) != 0) {
            Fail("the baseline relay did not start; see " + options.errorLog);
        }
    }
    ~BaselineRelay() { m_process.Stop(); }

    std::vector<RelayedMove> Relay(std::size_t moves) {
        PlayOptions play;
        play.server = platform::MakeSocketAddress({127, 0, 0, 1}, 8100);
        play.relayOnly = true;
        play.thinkMaxNs = 3 * POLL_PERIOD_NS;
        play.movesWanted = moves;
        play.deadlineNs = NowNs() + 120'000 * MS;
        PlayResult result = PlayGames(play);
        if (result.moves.size() < moves) {
            Fail("the baseline relay relayed only " + std::to_string(result.moves.size()) +
                 " moves");
        }
        return std::move(result.moves);
    }

private:
    ChildProcess m_process;
};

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
    // From the first to the last move sent of each block.
    std::vector<std::pair<int64_t, int64_t>> blocks;
};

// Five pairs of scripted players relay moves through the server, each move
// after a think time spread over whole poll periods.
void RelayThroughServer(ServerHost& server, const platform::SocketAddress& address,
                        std::size_t moves, int64_t deadlineNs, ServerRelay& relay) {
    PlayOptions play;
    play.server = address;
    // Any think time spread evenly over whole poll periods sends evenly over
    // the poll cycle; three periods keep games going longer between the
    // restarts.
    play.thinkMaxNs = 3 * POLL_PERIOD_NS;
    play.games = {DrawGame()};
    play.movesWanted = moves;
    play.deadlineNs = deadlineNs;
    PlayResult result = PlayGames(play);
    if (result.moves.size() < moves) {
        Fail("the server relayed only " + std::to_string(result.moves.size()) + " moves in " +
             std::to_string(result.gamesFinished) + " games over " +
             std::to_string(result.connectionsMade) + " connections; " + server.Boxes());
    }
    relay.blocks.emplace_back(result.moves.front().sentNs, result.moves.back().sentNs);
    relay.result.moves.insert(relay.result.moves.end(), result.moves.begin(), result.moves.end());
    relay.result.gamesFinished += result.gamesFinished;
    relay.result.connectionsMade += result.connectionsMade;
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
    // Against the baseline relay measured in the same run, in blocks that
    // alternate with the server's, so the machine's noise falls on both. A
    // baseline whose own tail is that long says the machine was too busy to
    // judge by.
    const bool judgeable = baseline.p99 <= BASELINE_P99_LIMIT_NS;
    const bool met =
        overhead.median <= 1.5 * baseline.median && overhead.p99 <= baseline.p99 + 1 * MS;
    EmitRow({"1. Server relay: overhead beyond the poll floor", Spread(overhead),
             "median ≤ 1.5 × the baseline's, p99 ≤ the baseline's + 1 ms; no verdict when the "
             "baseline's p99 is above 2 ms",
             "baseline relay " + MedianP99(baseline.median, baseline.p99),
             judgeable ? VerdictOf(met) : Verdict::Inconclusive});
}

void EmitPollRows(const std::string& load, const std::vector<PollTiming>& polls,
                  const std::string& extra, std::size_t movesRelayed) {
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
    EmitPollCpuAndSends(load, polls, movesRelayed);
    EmitPollCostByLines("2. Poll cost by Events lines the poll wrote, " + load, polls);
}

} // namespace

int RunLatency(const Settings& settings) {
    const std::size_t movesWanted = settings.quick ? 40 : 600;
    const std::size_t blocks = settings.quick ? 2 : 10;
    const std::size_t perBlock = movesWanted / blocks;
    const int serverCpu = PinApart();
    // Both relays run throughout, on the same CPU, and take turns in short
    // blocks: a burst of noise on the machine falls on both figures.
    BaselineRelay baselineRelay(settings, serverCpu);
    ServerHost server(settings.workDir, "server-relay", 1'000'000, serverCpu);
    const platform::SocketAddress address = server.Enable();
    const int64_t deadline = NowNs() + (settings.quick ? 60'000 : 600'000) * MS;
    std::vector<RelayedMove> baselineMoves;
    ServerRelay relay;
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::vector<RelayedMove> moves = baselineRelay.Relay(perBlock);
        baselineMoves.insert(baselineMoves.end(), moves.begin(), moves.end());
        RelayThroughServer(server, address, perBlock, deadline, relay);
    }
    relay.polls = server.Polls();
    server.Quit();
    const Summary baseline = Summarize(Latencies(baselineMoves));
    EmitRow({"4. Baseline relay (epoll, forwards at once): CLIENT_MOVE to OPPONENT_MOVE",
             Spread(baseline) + "; in " + std::to_string(blocks) +
                 " blocks taking turns with the server's",
             "", "the physical limit of this machine", Verdict::ForTheRecord});
    EmitRelayRows(relay, baseline);
    // The same run gives the cost of one poll under this load.
    std::vector<PollTiming> underLoad;
    for (const auto& [from, until] : relay.blocks) {
        const std::vector<PollTiming> polls = PollsBetween(relay.polls, from, until);
        underLoad.insert(underLoad.end(), polls.begin(), polls.end());
    }
    EmitPollRows("under the relay load", underLoad, "", relay.result.moves.size());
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
    const PlayResult result = PlayGames(play);
    const std::vector<PollTiming> polls = server.Polls();
    server.Quit();

    const std::vector<PollTiming> measured = PollsBetween(polls, measureFrom, measureUntil - 1);
    const double gamesPerSecond = gamesInWindow / static_cast<double>(seconds);
    EmitPollRows("10 connections playing at full speed", measured,
                 "; " + FormatNumber(gamesPerSecond, 1) + " games/s", result.moves.size());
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
