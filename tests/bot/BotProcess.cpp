/*
 * Forks and runs the bot program with its standard output and error on two pipes, and gathers both
 * into strings. Nothing reads in the background: the pipes are drained only while WaitForExit
 * runs, which also collects the exit status. Once that status is stored, Signal and the destructor
 * leave the pid alone, since the system may give a reaped pid to another process.
 */
#include "BotProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bot::test {

BotProcess::BotProcess(const std::vector<std::string>& arguments) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    std::vector<std::string> argv = {CORVANE_BOT_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Taken only once argv is complete: growth would move the strings and leave these pointers
    // dangling.
    std::vector<char*> pointers;
    for (std::string& argument : argv) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);

    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would ever come, so the
        // child ends itself.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    m_stdout = out[0];
    m_stderr = err[0];
}

BotProcess::~BotProcess() {
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    for (int fd : {m_stdout, m_stderr}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void BotProcess::Signal(int signal) {
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, signal);
    }
}

void BotProcess::ReadAvailable(int timeoutMs) {
    // poll skips a negative descriptor, so a stream that has ended is ignored; with both ended the
    // call is a plain sleep.
    pollfd fds[2] = {{m_stdout, POLLIN, 0}, {m_stderr, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) <= 0) {
        return;
    }
    std::string* into[2] = {&m_output, &m_errors};
    for (int i = 0; i < 2; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            into[i]->append(buffer, static_cast<std::size_t>(n));
        } else {
            // At its end: poll no more.
            ::close(fds[i].fd);
            (i == 0 ? m_stdout : m_stderr) = -1;
        }
    }
}

std::optional<int> BotProcess::WaitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Goes on after the exit until both pipes reach their end, so that the last output is not
    // lost.
    while (!m_status || m_stdout >= 0 || m_stderr >= 0) {
        if (!m_status) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = status;
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            break;
        }
        ReadAvailable(20);
    }
    if (!m_status || !WIFEXITED(*m_status)) {
        return std::nullopt;
    }
    return WEXITSTATUS(*m_status);
}

} // namespace bot::test
