#pragma once

// A program the benchmark starts, with a line-based conversation over its
// standard input and output. The child dies with the benchmark (it gets
// SIGKILL when its parent goes), and the destructor ends it if it still runs,
// so no benchmark leaves a process behind.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace bench {

class ChildProcess {
public:
    struct Options {
        bool talk = false;     // stdin and stdout are pipes to us
        std::string errorLog;  // stderr goes here (appended); empty: inherited
        std::string outputLog; // stdout goes here when not talking; empty: /dev/null
        int cpu = -1;          // runs only on this CPU; -1: wherever we may run
    };

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] with the arguments; the time just before the fork is kept
    // as StartedNs(). Ends the benchmark with a message when it cannot start.
    static ChildProcess Start(const std::vector<std::string>& argv, const Options& options);

    pid_t Pid() const { return m_pid; }
    int64_t StartedNs() const { return m_startedNs; }
    bool IsRunning();

    void Send(std::string_view line);
    // The next line of the child's output, without its newline; nothing when
    // the child closed its output or the time ran out.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    // Whatever the child has written so far, read without waiting, so that a
    // child whose output is a pipe never blocks on it; returns the bytes read.
    std::size_t Drain();
    // Sends a command and returns the first line of the answer; ends the
    // benchmark with a message when none comes.
    std::string Ask(std::string_view command, std::chrono::milliseconds timeout);

    // Waits for the child to end by itself; its exit status, or nothing when
    // it was still running at the deadline.
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL if it has not ended within the grace time.
    void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

private:
    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
    int64_t m_startedNs = 0;
    std::string m_buffered;
    std::optional<int> m_status;
    std::string m_name;
};

// The measured program and the programs that measure it must not take turns
// on one CPU, as they never would on a LAN: the kernel likes to wake a reader
// on the CPU of the writer that woke it, where it then waits until the
// writer sleeps. PinApart gives the measured program the first CPU this
// process may use and keeps this process (and what it starts) off it; it
// returns that CPU, or -1 when there is only one.
int PinApart();

// Ends the benchmark with a message on stderr.
[[noreturn]] void Fail(const std::string& message);

} // namespace bench
