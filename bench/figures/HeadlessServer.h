#pragma once

// The server without a window, as shipped: Corvane_Server --headless, its
// standard output (the Events lines) a pipe that the benchmark reads, as a
// service manager's log collector reads it.

#include "ChildProcess.h"
#include "Socket.h"

#include <string>

namespace bench {

class HeadlessServer {
public:
    // Starts it and waits until it listens.
    HeadlessServer(const std::string& workDir, const std::string& logName, uint16_t port = 8000);

    // The address and port it listens on.
    const platform::SocketAddress& Address() const { return m_address; }
    pid_t Pid() const { return m_process.Pid(); }
    // Reads what it wrote since the last call; the bytes read. Called at
    // least every few seconds while it runs, so that it never waits for its
    // output.
    std::size_t DrainOutput() { return m_process.Drain(); }
    // SIGTERM, as a service manager ends it.
    void Stop();

private:
    ChildProcess m_process;
    platform::SocketAddress m_address{};
};

} // namespace bench
