/*
 * Starts a program by fork and exec, talks to it in lines over two pipes, and ends and reaps it.
 * Start hands back an object that owns the process and the parent's pipe ends. Send writes a
 * command, and ReadLine cuts lines out of m_buffered, which keeps bytes read past a newline for
 * the next call. IsRunning is the one place that collects the exit status; Wait and Stop are built
 * on it, so the status is taken once and then remembered.
 */
#include "ChildProcess.h"

#include "BenchClock.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace bench {

// With CPUs 2, 3 and 5 allowed, this returns 2 and leaves the caller on 3 and 5. Threads and
// processes inherit the mask when they are created, so call it before starting any.
int PinApart() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2) {
        return -1;
    }
    int first = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            first = cpu;
            break;
        }
    }
    CPU_CLR(first, &allowed);
    ::sched_setaffinity(0, sizeof allowed, &allowed);
    return first;
}

// std::exit does not unwind the stack, so a local ChildProcess is not destroyed here; its child
// ends through the death signal set in Start.
void Fail(const std::string& message) {
    std::fprintf(stderr, "bench: %s\n", message.c_str());
    std::fflush(stderr);
    std::exit(1);
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0) {
        Stop(std::chrono::milliseconds(500));
    }
    if (m_toChild >= 0) {
        ::close(m_toChild);
    }
    if (m_fromChild >= 0) {
        ::close(m_fromChild);
    }
}

// The members start out empty, so the swap leaves other with no process and no pipes, and its
// destructor has nothing to do.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
    *this = std::move(other);
}

// Swaps instead of stopping anything: a process this object already owned passes to other and ends
// when other is destroyed.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        std::swap(m_pid, other.m_pid);
        std::swap(m_toChild, other.m_toChild);
        std::swap(m_fromChild, other.m_fromChild);
        std::swap(m_startedNs, other.m_startedNs);
        std::swap(m_buffered, other.m_buffered);
        std::swap(m_status, other.m_status);
        std::swap(m_name, other.m_name);
    }
    return *this;
}

static int OpenForAppend(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

ChildProcess ChildProcess::Start(const std::vector<std::string>& argv, const Options& options) {
    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    // O_CLOEXEC keeps these ends out of other children started later. A stray copy of a write end
    // would keep the reader from seeing the end of the stream. The copies dup2 makes in the child
    // do not carry the flag.
    if (options.talk && (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)) {
        Fail("cannot make pipes: " + std::string(std::strerror(errno)));
    }
    const int errorFd = options.errorLog.empty() ? -1 : OpenForAppend(options.errorLog);
    const int outputFd = options.talk                ? -1
                         : options.outputLog.empty() ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                                                     : OpenForAppend(options.outputLog);
    // The pointers refer to the strings in argv, which outlive the exec call. The list must end
    // with a null pointer.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    const pid_t parent = ::getpid();

    ChildProcess child;
    child.m_name = argv.front();
    child.m_startedNs = NowNs();
    const pid_t pid = ::fork();
    if (pid < 0) {
        Fail("cannot fork: " + std::string(std::strerror(errno)));
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, and then no signal would ever come. A
        // changed parent pid shows that case. Linux ties the signal to the thread that forked, so
        // that thread should outlive the child.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        if (options.talk) {
            ::dup2(toChild[0], STDIN_FILENO);
            ::dup2(fromChild[1], STDOUT_FILENO);
        } else {
            const int devNull = ::open("/dev/null", O_RDONLY);
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(outputFd, STDOUT_FILENO);
        }
        if (errorFd >= 0) {
            ::dup2(errorFd, STDERR_FILENO);
        }
        // The new mask may name a CPU the parent has given up, such as the one PinApart returned;
        // the inherited mask does not limit it.
        if (options.cpu >= 0) {
            cpu_set_t only;
            CPU_ZERO(&only);
            CPU_SET(options.cpu, &only);
            ::sched_setaffinity(0, sizeof only, &only);
        }
        ::execvp(args[0], args.data());
        // Reached only when exec failed; the parent sees it as exit status 127. Leaving by _exit
        // keeps the child from flushing its copy of the parent's stdio buffers.
        std::fprintf(stderr, "cannot start %s: %s\n", args[0], std::strerror(errno));
        ::_exit(127);
    }
    child.m_pid = pid;
    // The parent must close the child's ends, or its own copy of the write end would hide the end
    // of the child's output from ReadLine.
    if (options.talk) {
        ::close(toChild[0]);
        ::close(fromChild[1]);
        child.m_toChild = toChild[1];
        child.m_fromChild = fromChild[0];
    }
    if (errorFd >= 0) {
        ::close(errorFd);
    }
    if (outputFd >= 0) {
        ::close(outputFd);
    }
    return child;
}

bool ChildProcess::IsRunning() {
    if (m_pid <= 0 || m_status) {
        return false;
    }
    int status = 0;
    const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
        // A child ended by a signal gets 128 plus its number, as in a shell: SIGKILL, 9, gives
        // 137.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

void ChildProcess::Send(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(m_toChild, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail(m_name + " does not take commands: " + std::strerror(errno));
        }
        written += static_cast<std::size_t>(n);
    }
}

// Looks in the buffer before the clock, so a line already read is returned even with a timeout of
// zero. On a timeout, a half-received line stays in m_buffered and is completed by a later call.
std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    const int64_t deadline = NowNs() + timeout.count() * MS;
    for (;;) {
        const std::size_t newline = m_buffered.find('\n');
        if (newline != std::string::npos) {
            std::string line = m_buffered.substr(0, newline);
            m_buffered.erase(0, newline + 1);
            return line;
        }
        const int64_t left = deadline - NowNs();
        if (left <= 0 || m_fromChild < 0) {
            return std::nullopt;
        }
        pollfd wait{m_fromChild, POLLIN, 0};
        // Rounds up to whole milliseconds: with 0.4 ms left it waits 1 ms, where 0 would make the
        // loop spin until the deadline.
        const int ready = ::poll(&wait, 1, static_cast<int>(left / MS) + 1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            continue;
        }
        char chunk[65536];
        const ssize_t n = ::read(m_fromChild, chunk, sizeof chunk);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        m_buffered.append(chunk, static_cast<std::size_t>(n));
    }
}

// Also throws away what ReadLine had buffered, though the count covers only bytes read here. If
// the output stops in mid-line, the next ReadLine starts with the rest of that line.
std::size_t ChildProcess::Drain() {
    std::size_t drained = 0;
    while (m_fromChild >= 0) {
        pollfd ready{m_fromChild, POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0) {
            break;
        }
        char chunk[65536];
        const ssize_t n = ::read(m_fromChild, chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        drained += static_cast<std::size_t>(n);
    }
    m_buffered.clear();
    return drained;
}

// Takes the next line as the answer, so lines left over from earlier commands must be read or
// drained first.
std::string ChildProcess::Ask(std::string_view command, std::chrono::milliseconds timeout) {
    Send(command);
    auto answer = ReadLine(timeout);
    if (!answer) {
        Fail(m_name + " gave no answer to '" + std::string(command) + "'");
    }
    return *answer;
}

// Checks every 5 ms, so it may return slightly after the deadline. The status is kept after Stop,
// and a later Wait still returns it.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    const int64_t deadline = NowNs() + timeout.count() * MS;
    while (IsRunning()) {
        if (NowNs() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return m_status;
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
    // Guards the kill calls: a pid already reaped may belong to another process, and kill with -1
    // would signal every process we may signal.
    if (!IsRunning()) {
        m_pid = -1;
        return;
    }
    ::kill(m_pid, SIGTERM);
    if (!Wait(grace)) {
        ::kill(m_pid, SIGKILL);
        // SIGKILL still leaves a zombie until it is reaped, which this wait does.
        Wait(std::chrono::milliseconds(5000));
    }
    m_pid = -1;
}

} // namespace bench
