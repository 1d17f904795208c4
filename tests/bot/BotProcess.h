#pragma once

// corvane-bot started as a program of its own, with its standard output and
// error collected. It dies with the test (SIGKILL when the test goes), and
// the destructor kills it if it still runs.

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bot::test {

class BotProcess {
public:
    explicit BotProcess(const std::vector<std::string>& arguments);
    ~BotProcess();
    BotProcess(const BotProcess&) = delete;
    BotProcess& operator=(const BotProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    void Signal(int signal);
    // The exit status once the program has ended by itself; nothing if it
    // still runs at the deadline, or ended by a signal.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);

    // Everything read so far; WaitForExit reads to the end.
    const std::string& Output() const { return m_output; }
    const std::string& Errors() const { return m_errors; }

private:
    void ReadAvailable(int timeoutMs);

    pid_t m_pid = -1;
    int m_stdout = -1;
    int m_stderr = -1;
    std::string m_output;
    std::string m_errors;
    std::optional<int> m_status;
};

} // namespace bot::test
