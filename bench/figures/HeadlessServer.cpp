#include "HeadlessServer.h"

#include "BenchClock.h"
#include "Programs.h"

#include <arpa/inet.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace bench {

HeadlessServer::HeadlessServer(const std::string& workDir, const std::string& logName,
                               uint16_t port)
    : m_outputLog(workDir + "/" + logName + ".out") {
    ChildProcess::Options options;
    options.errorLog = workDir + "/" + logName + ".log";
    options.outputLog = m_outputLog;
    m_process = ChildProcess::Start({SERVER_PROGRAM, "--headless", "--port", std::to_string(port)},
                                    options);
    // It writes "TIME Listening on A.B.C.D port N" once it listens.
    const int64_t deadline = NowNs() + 10'000 * MS;
    while (NowNs() < deadline) {
        std::istringstream lines(Output());
        for (std::string line; std::getline(lines, line);) {
            const std::size_t at = line.find(" Listening on ");
            if (at == std::string::npos) {
                continue;
            }
            std::istringstream words(line.substr(at + 14));
            std::string address;
            std::string portWord;
            int listening = 0;
            words >> address >> portWord >> listening;
            in_addr parsed{};
            if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1 || listening <= 0) {
                Fail("the headless server names no address: " + line);
            }
            m_address.sin_family = AF_INET;
            m_address.sin_addr = parsed;
            m_address.sin_port = htons(static_cast<uint16_t>(listening));
            return;
        }
        if (!m_process.IsRunning()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Fail("the headless server did not start listening; see " + options.errorLog);
}

std::string HeadlessServer::Output() const {
    std::ifstream in(m_outputLog);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void HeadlessServer::Stop() {
    m_process.Stop();
}

} // namespace bench
