#pragma once

// The benchmark's side of corvane_bench_server_host: starts it and speaks
// its commands.

#include "ChildProcess.h"
#include "Socket.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct PollTiming {
    int64_t startNs;
    int64_t endNs;
    int linesWritten; // lines the poll added to the Events box
    int64_t cpuNs;    // the poll's CPU time on the dialog's thread
    int sends;        // send calls the poll made
    int peers;        // connections those sends went to
};

// The polls that started within [fromNs, untilNs].
std::vector<PollTiming> PollsBetween(const std::vector<PollTiming>& polls, int64_t fromNs,
                                     int64_t untilNs);

// One row that splits the CPU time of the polls by the lines each wrote to
// the Events box.
void EmitPollCostByLines(const std::string& figure, const std::vector<PollTiming>& polls);
// The rows of the poll's own CPU time and of its send calls; movesRelayed is
// how many moves went through the server meanwhile, so a count of no send
// at all cannot pass.
void EmitPollCpuAndSends(const std::string& load, const std::vector<PollTiming>& polls,
                         std::size_t movesRelayed);

class ServerHost {
public:
    // recordPolls: how many poll ticks to time (0: none); cpu: the one CPU
    // to run on (-1: any).
    ServerHost(const std::string& workDir, const std::string& logName, std::size_t recordPolls,
               int cpu = -1);

    // Presses Enable Server on the port; the address and port to connect to.
    platform::SocketAddress Enable(uint16_t port = 8000);
    int ConnectionCount();
    void ClearEventList();
    struct Memory {
        int64_t resident;
        int64_t peak;
        int64_t heapInUse; // the C library's heap: allocated
        int64_t heapFree;  // freed, but still held by the process
    };
    Memory ReadMemory();
    std::vector<PollTiming> Polls();
    // The answer of "eventlog LINES SAMPLES" as key=value pairs.
    std::string EventLog(std::size_t lines, std::size_t samples);
    // Message boxes the dialog has shown; none is expected.
    std::string Boxes();
    void Quit();

    pid_t Pid() const { return m_process.Pid(); }

private:
    ChildProcess m_process;
};

// The number after "key=" in a line of key=value pairs; 0 when absent.
double ValueOf(const std::string& line, const std::string& key);

} // namespace bench
