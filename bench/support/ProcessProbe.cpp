/*
 * Reads the CPU time, memory and CPU mask of a process by its pid, each call taking a fresh
 * sample. A process that cannot be read gives nothing, or 0 from CpusAllowed.
 */
#include "ProcessProbe.h"

#include <dirent.h>
#include <sched.h>

#include <fstream>
#include <sstream>
#include <string>

namespace bench {

std::optional<int64_t> CpuTimeNs(pid_t pid) {
    const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(taskDir.c_str());
    if (dir == nullptr) {
        return std::nullopt;
    }
    int64_t total = 0;
    bool any = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream in(taskDir + "/" + entry->d_name + "/schedstat");
        int64_t onCpu = 0;
        // The first field is the time on a CPU in nanoseconds. A thread that ended since the
        // listing fails to read and is skipped.
        if (in >> onCpu) {
            total += onCpu;
            any = true;
        }
    }
    ::closedir(dir);
    if (!any) {
        return std::nullopt;
    }
    return total;
}

std::optional<Memory> ReadMemory(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    if (!in) {
        return std::nullopt;
    }
    Memory memory;
    bool found = false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        int64_t kib = 0;
        // A line such as "VmRSS: 2048 kB" gives the key with its colon and 2048, stored as 2097152
        // bytes.
        fields >> key >> kib;
        if (key == "VmRSS:") {
            memory.residentBytes = kib * 1024;
            found = true;
        } else if (key == "VmHWM:") {
            memory.peakResidentBytes = kib * 1024;
        }
    }
    // A zombie has a status file but no VmRSS line.
    if (!found) {
        return std::nullopt;
    }
    return memory;
}

int CpusAllowed(pid_t pid) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(pid, sizeof allowed, &allowed) != 0) {
        return 0;
    }
    return CPU_COUNT(&allowed);
}

} // namespace bench
