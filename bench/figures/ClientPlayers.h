#pragma once

// The benchmark's side of corvane_bench_client_player: starting a pair of
// real client dialogs that play one game, and reading what each logged.

#include "ChildProcess.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

struct PlayerLog {
    std::vector<int64_t> polls;    // sorted
    std::map<int, int64_t> clicks; // cell -> time
    std::map<int, int64_t> marks;  // cell -> time the opponent's mark showed
    int64_t peakResident = 0;
    std::vector<std::string> boxes;
};

PlayerLog ReadPlayerLog(const std::string& path);

struct PlayerPair {
    std::vector<ChildProcess> processes; // the chooser first
    std::string logA;
    std::string logB;
};

struct PairOptions {
    std::string workDir;
    std::string name; // aliases NAMEa and NAMEb; logs in the work directory
    std::vector<int> game;
    int thinkMaxMs = 100;
    int stopAfterMs = 0; // 0: until the game ends
};

PlayerPair StartPlayerPair(const PairOptions& options);

// One click joined with the mark it made on the other board; markNs is -1
// when the mark never showed.
struct MarkedClick {
    int64_t clickNs;
    int64_t markNs;
    const PlayerLog* watcher;
};
std::vector<MarkedClick> JoinClicksWithMarks(const PlayerLog& a, const PlayerLog& b);

} // namespace bench
