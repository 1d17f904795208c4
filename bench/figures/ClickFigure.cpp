// Figure 3: a whole game between two real client dialogs, from a click on
// one player's cell until the mark shows on the other player's board; and
// the peak memory of a client that has played a game.

#include "BenchClock.h"
#include "ChildProcess.h"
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

struct PlayerLog {
    std::vector<int64_t> polls;
    std::map<int, int64_t> clicks; // cell -> time
    std::map<int, int64_t> marks;  // cell -> time the opponent's mark showed
    int64_t peakResident = 0;
    std::vector<std::string> boxes;
};

PlayerLog ReadPlayerLog(const std::string& path) {
    PlayerLog log;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "box") {
            log.boxes.push_back(line.substr(4));
            continue;
        }
        if (kind == "peak_rss") {
            words >> log.peakResident;
            continue;
        }
        int cell = 0;
        int64_t ns = 0;
        words >> cell >> ns;
        if (kind == "poll") {
            log.polls.push_back(ns);
        } else if (kind == "click") {
            log.clicks[cell] = ns;
        } else if (kind == "mark") {
            log.marks[cell] = ns;
        }
    }
    std::sort(log.polls.begin(), log.polls.end());
    return log;
}

std::string CellList(const std::vector<int>& cells) {
    std::ostringstream text;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        text << (i == 0 ? "" : ",") << cells[i];
    }
    return text.str();
}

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

// Plays rounds of whole games, `pairs` games at once, each between two new
// client processes, and joins every click with the mark it made.
Rounds PlayRounds(const Settings& settings, ServerHost& server, const std::string& tag, int rounds,
                  int pairs) {
    Rounds result;
    std::vector<std::pair<std::string, std::string>> logPairs;
    const std::string game = CellList(DrawGame());
    for (int round = 0; round < rounds; ++round) {
        std::vector<ChildProcess> players;
        for (int pair = 0; pair < pairs; ++pair) {
            const std::string name = tag + std::to_string(round) + "p" + std::to_string(pair);
            const std::string stem = settings.workDir + "/" + name;
            const std::string a = name + "a";
            const std::string b = name + "b";
            ChildProcess::Options options;
            options.errorLog = settings.workDir + "/players.log";
            players.push_back(ChildProcess::Start(
                {CLIENT_PLAYER_PROGRAM, "--alias", a, "--opponent", b, "--choose", "--game", game,
                 "--think-max-ms", "100", "--log", stem + "a.log"},
                options));
            players.push_back(
                ChildProcess::Start({CLIENT_PLAYER_PROGRAM, "--alias", b, "--opponent", a, "--game",
                                     game, "--think-max-ms", "100", "--log", stem + "b.log"},
                                    options));
            logPairs.emplace_back(stem + "a.log", stem + "b.log");
        }
        for (ChildProcess& player : players) {
            const auto status = player.Wait(milliseconds(60000));
            if (!status || *status != 0) {
                result.complaints.push_back("a player did not finish its game");
                player.Stop();
            }
        }
    }
    std::vector<int64_t> serverStarts;
    for (const PollTiming& poll : server.Polls()) {
        serverStarts.push_back(poll.startNs);
    }
    std::sort(serverStarts.begin(), serverStarts.end());

    for (const auto& [pathA, pathB] : logPairs) {
        const PlayerLog a = ReadPlayerLog(pathA);
        const PlayerLog b = ReadPlayerLog(pathB);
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
        for (const auto& [mover, watcher] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
            for (const auto& [cell, clickNs] : mover->clicks) {
                const auto mark = watcher->marks.find(cell);
                if (mark == watcher->marks.end()) {
                    complete = false;
                    continue;
                }
                const int64_t markNs = mark->second;
                // Two poll waits: the server's next poll after the click, then
                // the watcher's next poll after that one. A poll already under
                // way that still took the record waited for nothing.
                int64_t serverPoll = FirstAtOrAfter(serverStarts, clickNs);
                int64_t watcherPoll =
                    serverPoll < 0 ? -1 : FirstAtOrAfter(watcher->polls, serverPoll);
                if (serverPoll < 0 || watcherPoll < 0 || watcherPoll > markNs) {
                    watcherPoll = FirstAtOrAfter(watcher->polls, clickNs);
                }
                if (watcherPoll < 0 || watcherPoll > markNs) {
                    watcherPoll = markNs;
                }
                result.moves.push_back({clickNs, markNs, watcherPoll - clickNs});
            }
        }
        result.gamesPlayed += complete ? 1 : 0;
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
