/*
 * Runs one game between two client player processes and turns what they logged into data the
 * figures can time. StartPlayerPair gives each process the other's alias as its opponent and a log
 * of its own. Once both have ended, ReadPlayerLog parses each log, and JoinClicksWithMarks pairs a
 * click in one log with the mark on the same cell in the other.
 */
#include "ClientPlayers.h"

#include "Programs.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace bench {

namespace {

// Joins the cells with commas for the command line: {4, 0, 8} becomes "4,0,8", and an empty game
// an empty string.
std::string CellList(const std::vector<int>& cells) {
    std::ostringstream text;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        text << (i == 0 ? "" : ",") << cells[i];
    }
    return text.str();
}

ChildProcess StartPlayer(const PairOptions& options, const std::string& alias,
                         const std::string& opponent, bool chooser, const std::string& log) {
    std::vector<std::string> argv = {CLIENT_PLAYER_PROGRAM,
                                     "--alias",
                                     alias,
                                     "--opponent",
                                     opponent,
                                     "--game",
                                     CellList(options.game),
                                     "--think-max-ms",
                                     std::to_string(options.thinkMaxMs),
                                     "--log",
                                     log};
    if (chooser) {
        argv.push_back("--choose");
    }
    if (options.stopAfterMs > 0) {
        argv.insert(argv.end(), {"--stop-after-ms", std::to_string(options.stopAfterMs)});
    }
    ChildProcess::Options process;
    process.errorLog = options.workDir + "/players.log";
    return ChildProcess::Start(argv, process);
}

} // namespace

// Each line starts with a word for its kind; unknown kinds are ignored. A file that can't be
// opened gives an empty log, not an error, so callers have to check for missing clicks.
PlayerLog ReadPlayerLog(const std::string& path) {
    PlayerLog log;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "box") {
            // The text may hold spaces, so everything after "box " is kept whole.
            log.boxes.push_back(line.substr(4));
            continue;
        }
        if (kind == "peak_rss") {
            words >> log.peakResident;
            continue;
        }
        int cell = 0;
        int64_t ns = 0;
        // Poll lines are read in the same shape as clicks and marks, with a number before the
        // time; for a poll that number is dropped.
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

// The name must differ between pairs, since both the aliases and the log paths are built from it:
// "alone0p0" gives the players "alone0p0a" and "alone0p0b".
PlayerPair StartPlayerPair(const PairOptions& options) {
    PlayerPair pair;
    const std::string stem = options.workDir + "/" + options.name;
    pair.logA = stem + "a.log";
    pair.logB = stem + "b.log";
    const std::string a = options.name + "a";
    const std::string b = options.name + "b";
    pair.processes.push_back(StartPlayer(options, a, b, true, pair.logA));
    pair.processes.push_back(StartPlayer(options, b, a, false, pair.logB));
    return pair;
}

std::vector<MarkedClick> JoinClicksWithMarks(const PlayerLog& a, const PlayerLog& b) {
    std::vector<MarkedClick> joined;
    // Goes over the pair both ways, as each player moves on its own board and watches the other's
    // moves.
    for (const auto& [mover, watcher] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        for (const auto& [cell, clickNs] : mover->clicks) {
            const auto mark = watcher->marks.find(cell);
            // The watcher points at the caller's a or b, so both logs must outlive the joined
            // list.
            joined.push_back({clickNs, mark == watcher->marks.end() ? -1 : mark->second, watcher});
        }
    }
    return joined;
}

} // namespace bench
