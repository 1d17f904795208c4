// Figure 3: a whole game between two real client dialogs, from a click on
// one player's cell until the mark shows on the other player's board; and
// the peak memory of a client that has played a game.

#include "BenchClock.h"
#include "ChildProcess.h"
#include "ClientPlayers.h"
#include "Figures.h"
#include "Programs.h"
#include "ResultTable.h"
#include "ScriptedPlayers.h"
#include "ServerHostControl.h"
#include "Statistics.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

using std::chrono::milliseconds;

namespace {

struct Move {
    int64_t clickNs;
    int64_t markNs;
    int64_t floorNs; // the two poll waits
};

struct Rounds {
    std::vector<Move> moves;
    std::vector<double> peaks;
    int gamesPlayed = 0;
    std::vector<std::string> complaints;
};

// Starts `pairs` games at once, each between two new client processes, and
// waits for all of them to end.
std::vector<PlayerPair> PlayOneRound(const Settings& settings, const std::string& tag, int round,
                                     int pairs, Rounds& result) {
    std::vector<PlayerPair> started;
    for (int pair = 0; pair < pairs; ++pair) {
        started.push_back(StartPlayerPair({settings.workDir,
                                           tag + std::to_string(round) + "p" + std::to_string(pair),
                                           DrawGame(), 100, 0}));
    }
    for (PlayerPair& pair : started) {
        for (ChildProcess& player : pair.processes) {
            const auto status = player.Wait(milliseconds(60000));
            if (!status || *status != 0) {
                result.complaints.push_back("a player did not finish its game");
                player.Stop();
            }
        }
    }
    return started;
}

// Two poll waits: the server's next poll after the click, then the
// watcher's next poll after that one. A poll already under way that still
// took the record waited for nothing.
int64_t TwoPollWaits(const std::vector<int64_t>& serverStarts, const MarkedClick& move) {
    const int64_t serverPoll = FirstAtOrAfter(serverStarts, move.clickNs);
    int64_t watcherPoll = serverPoll < 0 ? -1 : FirstAtOrAfter(move.watcher->polls, serverPoll);
    if (serverPoll < 0 || watcherPoll < 0 || watcherPoll > move.markNs) {
        watcherPoll = FirstAtOrAfter(move.watcher->polls, move.clickNs);
    }
    if (watcherPoll < 0 || watcherPoll > move.markNs) {
        watcherPoll = move.markNs;
    }
    return watcherPoll - move.clickNs;
}

void ReadPair(const PlayerPair& pair, const std::vector<int64_t>& serverStarts, Rounds& result) {
    const PlayerLog a = ReadPlayerLog(pair.logA);
    const PlayerLog b = ReadPlayerLog(pair.logB);
    for (const PlayerLog* log : {&a, &b}) {
        if (log->peakResident > 0) {
            result.peaks.push_back(static_cast<double>(log->peakResident));
        }
        for (const std::string& box : log->boxes) {
            if (box.rfind("Game Over", 0) != 0) {
                result.complaints.push_back(box);
            }
        }
    }
    bool complete = !a.clicks.empty();
    for (const MarkedClick& move : JoinClicksWithMarks(a, b)) {
        if (move.markNs < 0) {
            complete = false;
            continue;
        }
        result.moves.push_back({move.clickNs, move.markNs, TwoPollWaits(serverStarts, move)});
    }
    result.gamesPlayed += complete ? 1 : 0;
}

// Plays rounds of whole games, `pairs` games at once, and joins every click
// with the mark it made.
Rounds PlayRounds(const Settings& settings, ServerHost& server, const std::string& tag, int rounds,
                  int pairs) {
    Rounds result;
    std::vector<PlayerPair> played;
    for (int round = 0; round < rounds; ++round) {
        for (PlayerPair& pair : PlayOneRound(settings, tag, round, pairs, result)) {
            played.push_back(std::move(pair));
        }
    }
    std::vector<int64_t> serverStarts;
    for (const PollTiming& poll : server.Polls()) {
        serverStarts.push_back(poll.startNs);
    }
    std::sort(serverStarts.begin(), serverStarts.end());
    for (const PlayerPair& pair : played) {
        ReadPair(pair, serverStarts, result);
    }
    if (result.moves.empty()) {
        Fail("no move was played between the client dialogs; see " + settings.workDir);
    }
    return result;
}

struct ClickSummary {
    Summary latency;
    Summary floor;
    Summary overhead;
};

ClickSummary SummarizeMoves(const std::vector<Move>& moves) {
    std::vector<double> latencies;
    std::vector<double> floors;
    std::vector<double> overheads;
    for (const Move& move : moves) {
        latencies.push_back(static_cast<double>(move.markNs - move.clickNs));
        floors.push_back(static_cast<double>(move.floorNs));
        overheads.push_back(static_cast<double>(move.markNs - move.clickNs - move.floorNs));
    }
    return {Summarize(latencies), Summarize(floors), Summarize(overheads)};
}

std::string Note(const Rounds& rounds, const Summary& latency) {
    std::string note = "n=" + std::to_string(latency.count) + ", " +
                       std::to_string(rounds.gamesPlayed) + " whole games";
    if (!rounds.complaints.empty()) {
        note += "; " + std::to_string(rounds.complaints.size()) +
                " problems, first: " + rounds.complaints.front();
    }
    return note;
}

} // namespace

int RunClickToMark(const Settings& settings) {
    ServerHost server(settings.workDir, "server-click", 1'000'000, PinApart());
    server.Enable();

    // One game at a time: the two clients and the server, nothing else.
    const Rounds alone = PlayRounds(settings, server, "alone", settings.quick ? 1 : 14, 1);
    const ClickSummary a = SummarizeMoves(alone.moves);
    EmitRow({"3. Click to mark, one game at a time: a click on A's cell until the mark shows on "
             "B's board",
             MedianP99(a.latency.median, a.latency.p99) + " (" + Note(alone, a.latency) + ")", "-",
             "two poll waits " + MedianP99(a.floor.median, a.floor.p99), Verdict::ForTheRecord});
    EmitRow(
        {"3. Click to mark: beyond two poll waits",
         MedianP99(a.overhead.median, a.overhead.p99) + ", max " + FormatDuration(a.overhead.max),
         "p99 ≤ 2 ms", "", VerdictOf(a.overhead.p99 <= 2 * MS && alone.complaints.empty())});

    // Five games at once, as on a busy evening: every registration, new game
    // and closed connection sends the player list to every client, and a
    // client takes one record per poll, so a move can wait behind lists.
    const Rounds crowded =
        PlayRounds(settings, server, "crowded", settings.quick ? 1 : 2, settings.quick ? 2 : 5);
    const ClickSummary c = SummarizeMoves(crowded.moves);
    EmitRow(
        {"3. Click to mark, five games started together (moves queue behind player lists)",
         MedianP99(c.latency.median, c.latency.p99) + "; beyond two poll waits " +
             MedianP99(c.overhead.median, c.overhead.p99) + " (" + Note(crowded, c.latency) + ")",
         "", "two poll waits " + MedianP99(c.floor.median, c.floor.p99), Verdict::ForTheRecord});
    server.Quit();

    std::vector<double> peaks = alone.peaks;
    peaks.insert(peaks.end(), crowded.peaks.begin(), crowded.peaks.end());
    const Summary peak = Summarize(peaks);
    EmitRow({"6. Memory: client peak RSS, after a whole game",
             "median " + FormatBytes(peak.median) + ", max " + FormatBytes(peak.max) +
                 " (n=" + std::to_string(peak.count) + " clients)",
             "", "", Verdict::ForTheRecord});
    return 0;
}

} // namespace bench
