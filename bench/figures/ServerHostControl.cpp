/*
 * Drives the server host over its standard input and output, one text command at a time, and turns
 * the timings it reports into result rows. Most commands get one line in answer; "polls" gets a
 * header line with a count and then that many lines. The constructor waits for "ready" before any
 * command may be sent, and Enable comes before clients can connect. The free functions at the end
 * work on poll timings already read, so they can run after Quit.
 */
#include "ServerHostControl.h"

#include "BenchClock.h"
#include "Programs.h"
#include "ResultTable.h"
#include "Statistics.h"
#include "Text.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>

namespace bench {

using std::chrono::milliseconds;

ServerHost::ServerHost(const std::string& workDir, const std::string& logName,
                       std::size_t recordPolls, int cpu) {
    ChildProcess::Options options;
    options.cpu = cpu;
    options.talk = true;
    options.errorLog = workDir + "/" + logName + ".log";
    // To profile the server under a figure, name a wrapper to start it with,
    // such as CORVANE_BENCH_SERVER_WRAPPER="heaptrack -o /tmp/server".
    std::vector<std::string> argv;
    if (const char* wrapper = std::getenv("CORVANE_BENCH_SERVER_WRAPPER")) {
        std::istringstream words(wrapper);
        // Splits at white space only, so quotes in the variable do not group words. "heaptrack -o
        // /tmp/server" becomes three arguments, and the host program with its own options follows
        // them.
        for (std::string word; words >> word;) {
            argv.push_back(word);
        }
    }
    argv.insert(argv.end(), {SERVER_HOST_PROGRAM, "--record-polls", std::to_string(recordPolls)});
    m_process = ChildProcess::Start(argv, options);
    // A wrapper may print lines of its own first.
    std::optional<std::string> line;
    // Ends either on the exact line "ready" or when a read yields nothing; the check after the
    // loop tells the two apart.
    while ((line = m_process.ReadLine(milliseconds(20000))) && *line != "ready") {
    }
    if (!line) {
        Fail("the server host did not start; see " + options.errorLog);
    }
}

// The host answers "enabled ADDRESS". Only the address is taken from the answer; the port in the
// result is the one asked for, put into network byte order.
platform::SocketAddress ServerHost::Enable(uint16_t port) {
    const std::string answer = m_process.Ask("enable " + std::to_string(port), milliseconds(10000));
    std::istringstream words(answer);
    std::string word;
    std::string address;
    words >> word >> address;
    if (word != "enabled") {
        Fail("the server could not be enabled: " + answer);
    }
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
        Fail("the server shows no address: " + answer);
    }
    platform::SocketAddress socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr = parsed;
    socketAddress.sin_port = htons(port);
    return socketAddress;
}

// Reads the number after the answer's first word, and gives 0 if there is none.
int ServerHost::ConnectionCount() {
    const std::string answer = m_process.Ask("count", milliseconds(10000));
    std::istringstream words(answer);
    std::string word;
    int connections = 0;
    words >> word >> connections;
    return connections;
}

void ServerHost::ClearEventList() {
    m_process.Ask("clear", milliseconds(30000));
}

// The numbers are read by position, so their order here must match the order in which the host
// writes them. Fields missing from a short answer stay 0.
ServerHost::Memory ServerHost::ReadMemory() {
    const std::string answer = m_process.Ask("memory", milliseconds(10000));
    std::istringstream words(answer);
    std::string word;
    Memory memory{};
    words >> word >> memory.resident >> memory.peak >> memory.heapInUse >> memory.heapFree;
    return memory;
}

// The count in the header says how many lines to read. All of them must be consumed, since a line
// left in the pipe would be taken for the answer to the next command.
std::vector<PollTiming> ServerHost::Polls() {
    const std::string header = m_process.Ask("polls", milliseconds(10000));
    std::istringstream words(header);
    std::string word;
    std::size_t count = 0;
    words >> word >> count;
    std::vector<PollTiming> polls;
    polls.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto line = m_process.ReadLine(milliseconds(10000));
        if (!line) {
            Fail("the server host stopped in the middle of its poll times");
        }
        // Six numbers by position: start, end, lines written, CPU time, sends and peers. This is
        // not the order a reader might guess from the rows, so change it only together with the
        // host.
        std::istringstream times(*line);
        PollTiming poll{};
        times >> poll.startNs >> poll.endNs >> poll.linesWritten >> poll.cpuNs >> poll.sends >>
            poll.peers;
        polls.push_back(poll);
    }
    return polls;
}

// Waits up to twenty minutes for the single answer line, against ten to thirty seconds for the
// other commands.
std::string ServerHost::EventLog(std::size_t lines, std::size_t samples) {
    return m_process.Ask("eventlog " + std::to_string(lines) + " " + std::to_string(samples),
                         milliseconds(20 * 60 * 1000));
}

std::string ServerHost::Boxes() {
    return m_process.Ask("boxes", milliseconds(10000));
}

// Asks the host to end by itself and falls back to Stop if it has not done so within ten seconds.
// Poll times must be fetched before this, as they are read from the running host.
void ServerHost::Quit() {
    m_process.Send("quit");
    if (!m_process.Wait(milliseconds(10000))) {
        m_process.Stop();
    }
}

// A poll belongs to the window by its start alone, so one that starts at untilNs and ends later
// still counts. Both ends are included; a caller that wants the end left out passes untilNs less
// one, as RunPollCost does.
std::vector<PollTiming> PollsBetween(const std::vector<PollTiming>& polls, int64_t fromNs,
                                     int64_t untilNs) {
    std::vector<PollTiming> between;
    for (const PollTiming& poll : polls) {
        if (poll.startNs >= fromNs && poll.startNs <= untilNs) {
            between.push_back(poll);
        }
    }
    return between;
}

void EmitPollCostByLines(const std::string& figure, const std::vector<PollTiming>& polls) {
    std::vector<std::vector<double>> byLines(4);
    for (const PollTiming& poll : polls) {
        // The clamped line count is the index of the group: a poll that wrote 7 lines goes to
        // group 3, "3 or more".
        const auto group = static_cast<std::size_t>(std::clamp(poll.linesWritten, 0, 3));
        byLines[group].push_back(static_cast<double>(poll.cpuNs));
    }
    std::string measured;
    const char* names[] = {"no line", "1 line", "2 lines", "3 or more"};
    for (std::size_t i = 0; i < byLines.size(); ++i) {
        // A group without polls is left out of the row, so Summarize is never given an empty list
        // here.
        if (byLines[i].empty()) {
            continue;
        }
        const Summary s = Summarize(byLines[i]);
        measured += std::string(measured.empty() ? "" : "; ") + names[i] + ": " +
                    MedianP99(s.median, s.p99) + " (n=" + std::to_string(s.count) + ")";
    }
    EmitRow({figure, "thread CPU, " + measured, "", "", Verdict::ForTheRecord});
}

void EmitPollCpuAndSends(const std::string& load, const std::vector<PollTiming>& polls,
                         std::size_t movesRelayed) {
    std::vector<double> cpu;
    std::vector<double> sends;
    int worstSurplus = 0; // sends beyond one per connection, in the worst poll
    int64_t allSends = 0;
    for (const PollTiming& poll : polls) {
        cpu.push_back(static_cast<double>(poll.cpuNs));
        sends.push_back(poll.sends);
        allSends += poll.sends;
        // Five sends to four peers is a surplus of 1. A poll with no more sends than peers leaves
        // the maximum alone, as it starts at 0, so a single poll with a surplus is enough to fail
        // the row.
        worstSurplus = std::max(worstSurplus, poll.sends - poll.peers);
    }
    const Summary c = Summarize(cpu);
    EmitRow({"2. Poll cost: one poll's thread CPU time, " + load,
             MedianP99(c.median, c.p99) + ", max " + FormatDuration(c.max) +
                 " (n=" + std::to_string(c.count) + ")",
             "median ≤ 300 µs, p99 ≤ 1.5 ms", "",
             VerdictOf(c.median <= 300 * US && c.p99 <= 1500 * US)});
    const Summary s = Summarize(sends);
    // Moves went through, so records went out: a count of none means the
    // sends took a path the counter does not see.
    const bool counted = movesRelayed == 0 || allSends > 0;
    EmitRow({"2. Send calls per poll, " + load,
             "mean " + FormatNumber(s.mean, 1) + ", max " + FormatNumber(s.max, 0) + "; at most " +
                 std::to_string(worstSurplus) + " beyond one per connection sent to; " +
                 std::to_string(allSends) + " sends for " + std::to_string(movesRelayed) +
                 " moves relayed",
             "≤ the connections that have something to send, and some sends when moves were "
             "relayed",
             "", VerdictOf(worstSurplus == 0 && counted)});
}

// Finds whole keys only: the needle starts with a space, so "free" does not match inside
// "heapfree=5".
double ValueOf(const std::string& line, const std::string& key) {
    const std::string needle = " " + key + "=";
    const std::size_t at = (" " + line).find(needle);
    if (at == std::string::npos) {
        return 0;
    }
    // The search ran on the line with one space put in front, so positions are one too high for
    // the line itself. For key "b" in "a=1 b=2" the match is at 4 and the needle is 3 long, and 4
    // + 3 - 1 = 6 is where the "2" stands.
    return std::stod(line.substr(at + needle.size() - 1));
}

} // namespace bench
