/*
 * Starts the server program as a child process and reads its standard output until a line names
 * the address and port it listens on. The constructor returns only after that, so Address() is
 * filled in for every object that gets built.
 */
#include "HeadlessServer.h"

#include "Programs.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <optional>
#include <sstream>

namespace bench {

HeadlessServer::HeadlessServer(const std::string& workDir, const std::string& logName,
                               uint16_t port) {
    ChildProcess::Options options;
    options.talk = true;
    options.errorLog = workDir + "/" + logName + ".log";
    // Another build's server, to set against this one's in one run.
    const char* other = std::getenv("CORVANE_BENCH_SERVER_PROGRAM");
    const std::string program = other != nullptr ? other : SERVER_PROGRAM;
    m_process =
        ChildProcess::Start({program, "--headless", "--port", std::to_string(port)}, options);
    // It writes "TIME Listening on A.B.C.D port N" once it listens.
    std::optional<std::string> line;
    // The ten seconds apply to each line, not to the whole start; other lines are skipped, and a
    // read that yields nothing leads to the Fail below.
    while ((line = m_process.ReadLine(std::chrono::milliseconds(10000)))) {
        const std::size_t at = line->find(" Listening on ");
        if (at == std::string::npos) {
            continue;
        }
        std::istringstream words(line->substr(at + 14));
        std::string address;
        std::string portWord;
        int listening = 0;
        words >> address >> portWord >> listening;
        in_addr parsed{};
        if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1 || listening <= 0) {
            Fail("the headless server names no address: " + *line);
        }
        m_address.sin_family = AF_INET;
        m_address.sin_addr = parsed;
        m_address.sin_port = htons(static_cast<uint16_t>(listening));
        return;
    }
    Fail("the headless server did not start listening; see " + options.errorLog);
}

void HeadlessServer::Stop() {
    m_process.Stop();
}

} // namespace bench
