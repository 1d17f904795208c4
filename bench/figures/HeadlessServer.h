#pragma once

// The server without a window, as shipped: Corvane_Server --headless, its
// standard output (the Events lines) going to a log file, as a service
// manager would keep it.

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
    // Its Events lines so far.
    std::string Output() const;
    // SIGTERM, as a service manager ends it.
    void Stop();

private:
    ChildProcess m_process;
    std::string m_outputLog;
    platform::SocketAddress m_address{};
};

} // namespace bench
