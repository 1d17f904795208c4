#pragma once

// The figures of the benchmark, one command each. Every command starts the
// programs it measures, measures in one run, prints its rows of the results
// table and returns 0, or ends the benchmark with a message when it cannot
// run.

#include <string>

namespace bench {

struct Settings {
    bool quick = false;  // a short run that only proves the benchmark works
    std::string workDir; // logs of the programs started
};

int RunLatency(const Settings& settings);              // 1. server relay, 4. baseline relay
int RunPollCost(const Settings& settings);             // 2. poll cost and period
int RunClickToMark(const Settings& settings);          // 3. click to mark; client peak memory
int RunServerIdleCpu(const Settings& settings);        // 5. server enabled, no client
int RunHeadlessIdleCpu(const Settings& settings);      // 5. headless server, no client
int RunHeadlessBusyCpu(const Settings& settings);      // 5. headless server under load
int RunClientDiscoveringCpu(const Settings& settings); // 5. client discovering
int RunClientIdleCpu(const Settings& settings);        // 5. client connected, idle
int RunSoak(const Settings& settings);                 // 5. server busy; 6. server memory
int RunEventLog(const Settings& settings);             // 7. event log; 6. bytes per line
int RunStartup(const Settings& settings);              // 8. start-up
int RunAttack(const Settings& settings);               // 9. an honest game under attack

} // namespace bench
