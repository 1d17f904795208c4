// The server's own dialog, run the way its application runs it (offscreen),
// with two things added for the benchmarks: a clock read on each side of
// every poll tick, kept in memory, and commands on standard input through
// which the benchmark presses the dialog's buttons and reads its state.
//
//   corvane_bench_server_host [--record-polls N]
//
// Commands, one a line; each is answered by one line (polls by more):
//   enable PORT       types PORT into the port field and presses Enable Server
//   count             the connection and game counts the dialog shows
//   clear             presses Clear Event List
//   memory            resident and peak resident bytes of this process, and
//                     the bytes of its heap in use and free
//   polls             the recorded polls: "polls N", then N lines
//                     "START END LINES CPU SENDS PEERS": LINES written to the
//                     Events box, CPU the thread's CPU time in ns, SENDS the
//                     send calls and PEERS the connections they went to
//   eventlog N K      fills the Events box to N lines, then times K more,
//                     each shown at once, and then Clear Event List
//   boxes             the message boxes shown so far
//   quit              presses Shutdown Server
// It prints "ready" once the dialog is shown.

#include "Application.h"
#include "BenchClock.h"
#include "Constants.h"
#include "Dialog.h"
#include "PrivateNetwork.h"
#include "ProcessProbe.h"
#include "ServerDialog.h"
#include "ServerEventList.h"
#include "ServerTemplate.h"
#include "Statistics.h"

#include "LogView.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Every send call of the process, and the sockets they went to since the
// last reset: the definitions below stand in front of the C library's for
// all the code linked into the host.
struct SendCount {
    int calls = 0;
    std::vector<int> sockets;
    void Reset() {
        calls = 0;
        sockets.clear();
    }
    int Peers() const {
        std::vector<int> distinct = sockets;
        std::sort(distinct.begin(), distinct.end());
        return static_cast<int>(std::unique(distinct.begin(), distinct.end()) - distinct.begin());
    }
};
SendCount g_sends;

} // namespace

namespace {

// The C library's definition of a function that the host defines in front
// of it.
template <typename Function> Function Real(const char* name) {
    void* symbol = ::dlsym(RTLD_NEXT, name);
    Function function = nullptr;
    std::memcpy(&function, &symbol, sizeof function);
    return function;
}

void CountSend(int fd) {
    ++g_sends.calls;
    g_sends.sockets.push_back(fd);
}

} // namespace

// Every way a record can leave for a socket: a send that took another path
// would otherwise count as none.
extern "C" ssize_t send(int fd, const void* bytes, size_t length, int flags) {
    static const auto real = Real<ssize_t (*)(int, const void*, size_t, int)>("send");
    CountSend(fd);
    return real(fd, bytes, length, flags);
}

extern "C" ssize_t sendto(int fd, const void* bytes, size_t length, int flags,
                          const struct sockaddr* to, socklen_t toLength) {
    static const auto real =
        Real<ssize_t (*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t)>(
            "sendto");
    CountSend(fd);
    return real(fd, bytes, length, flags, to, toLength);
}

extern "C" ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
    static const auto real = Real<ssize_t (*)(int, const struct msghdr*, int)>("sendmsg");
    CountSend(fd);
    return real(fd, message, flags);
}

extern "C" ssize_t writev(int fd, const struct iovec* pieces, int count) {
    static const auto real = Real<ssize_t (*)(int, const struct iovec*, int)>("writev");
    CountSend(fd);
    return real(fd, pieces, count);
}

namespace {

int64_t ThreadCpuNs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

struct PollTiming {
    int64_t startNs;
    int64_t endNs;
    int linesWritten; // lines the poll added to the Events box
    int64_t cpuNs;    // the poll's own CPU time, on its thread
    int sends;
    int peers;
};

platform::LogView& EventsBox(const VAvuzavoRaduvavAVERAV& dialog) {
    return dynamic_cast<platform::LogView&>(*dialog.ControlWidget(server::IDC_EVENTS));
}

class TimedServerDialog : public VAvuzavoRaduvavAVERAV {
public:
    explicit TimedServerDialog(std::size_t pollsToRecord) { m_polls.reserve(pollsToRecord); }

    void OnTimer(unsigned timerId) override {
        // Counted afresh for every poll, recorded or not: kept from the start
        // they would grow the heap that the soak reads.
        g_sends.Reset();
        if (timerId != corvane::POLL_TIMER || m_polls.capacity() == 0) {
            VAvuzavoRaduvavAVERAV::OnTimer(timerId);
            return;
        }
        const uint64_t linesBefore = EventsBox(*this).LinesAppended();
        const int64_t cpuStart = ThreadCpuNs();
        const int64_t start = bench::NowNs();
        VAvuzavoRaduvavAVERAV::OnTimer(timerId);
        const int64_t end = bench::NowNs();
        const int64_t cpu = ThreadCpuNs() - cpuStart;
        if (m_polls.size() < m_polls.capacity()) {
            const auto lines = static_cast<int>(EventsBox(*this).LinesAppended() - linesBefore);
            m_polls.push_back({start, end, lines, cpu, g_sends.calls, g_sends.Peers()});
        }
    }

    const std::vector<PollTiming>& Polls() const { return m_polls; }

private:
    std::vector<PollTiming> m_polls;
};

// Lines of the kinds the server writes, for filling the Events box.
constexpr std::array<const char*, 6> SAMPLE_LINES = {
    "Client 127.0.0.1 Connected",
    "Alias 'bench3a' Registered",
    "Game 'bench3a-bench3b' created",
    "127.0.0.1 Disconnected",
    "Accept refused - Maximum number of Connections reached",
    "Client bench3b Disconnected",
};

class Host {
public:
    explicit Host(TimedServerDialog& dialog)
        : m_dialog(dialog), m_stdin(STDIN_FILENO, QSocketNotifier::Read) {
        ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        QObject::connect(&m_stdin, &QSocketNotifier::activated, [this] { ReadCommands(); });
        platform::SetMessageBoxHook([this](const platform::MessageBoxRequest& box) {
            m_boxes.push_back(box.caption + ": " + box.text);
            std::fprintf(stderr, "server host: message box \"%s\": %s\n", box.caption.c_str(),
                         box.text.c_str());
            // "Shutdown Server" asks while players are connected: the host
            // means it.
            return box.buttons == platform::BoxButtons::YesNo ? platform::IDYES : platform::IDOK;
        });
    }

private:
    void ReadCommands() {
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (n == 0) {
                // The benchmark has gone: end as Shutdown Server would.
                m_stdin.setEnabled(false);
                m_dialog.ClickDlgItem(server::IDC_SHUTDOWN_SERVER);
                return;
            }
            if (n < 0) {
                return;
            }
            m_pending.append(chunk, static_cast<std::size_t>(n));
            std::size_t newline;
            while ((newline = m_pending.find('\n')) != std::string::npos) {
                const std::string line = m_pending.substr(0, newline);
                m_pending.erase(0, newline + 1);
                Execute(line);
            }
        }
    }

    static void Answer(const std::string& text) {
        std::fputs(text.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    void Execute(const std::string& line) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "enable") {
            std::string port;
            words >> port;
            m_dialog.SetDlgItemText(server::IDC_PORT, port);
            const std::size_t boxesBefore = m_boxes.size();
            m_dialog.ClickDlgItem(server::IDC_ENABLE_SERVER);
            if (m_boxes.size() != boxesBefore) {
                Answer("failed " + m_boxes.back());
            } else {
                Answer("enabled " + m_dialog.GetDlgItemText(server::IDC_LOCAL_ADDRESS) + " " +
                       port);
            }
        } else if (command == "count") {
            Answer("count " + m_dialog.GetDlgItemText(server::IDC_CONNECTION_COUNT) + " " +
                   m_dialog.GetDlgItemText(server::IDC_GAME_COUNT));
        } else if (command == "clear") {
            m_dialog.ClickDlgItem(server::IDC_CLEAR_EVENT_LIST);
            m_lines = 0;
            Answer("cleared");
        } else if (command == "memory") {
            // Beside what the system counts, what the C library's heap holds:
            // in use, and freed but kept for later.
            const auto memory = bench::ReadMemory(::getpid());
            const struct mallinfo2 heap = ::mallinfo2();
            Answer("memory " + std::to_string(memory ? memory->residentBytes : 0) + " " +
                   std::to_string(memory ? memory->peakResidentBytes : 0) + " " +
                   std::to_string(heap.uordblks + heap.hblkhd) + " " +
                   std::to_string(heap.fordblks));
        } else if (command == "polls") {
            std::string text = "polls " + std::to_string(m_dialog.Polls().size()) + "\n";
            for (const PollTiming& poll : m_dialog.Polls()) {
                text += std::to_string(poll.startNs) + " " + std::to_string(poll.endNs) + " " +
                        std::to_string(poll.linesWritten) + " " + std::to_string(poll.cpuNs) + " " +
                        std::to_string(poll.sends) + " " + std::to_string(poll.peers) + "\n";
            }
            text.pop_back();
            Answer(text);
        } else if (command == "eventlog") {
            std::size_t lines = 0;
            std::size_t samples = 0;
            words >> lines >> samples;
            Answer(MeasureEventList(lines, samples));
        } else if (command == "boxes") {
            std::string text = "boxes " + std::to_string(m_boxes.size());
            for (const std::string& box : m_boxes) {
                text += " | " + box;
            }
            Answer(text);
        } else if (command == "quit") {
            Answer("bye");
            m_stdin.setEnabled(false);
            m_dialog.ClickDlgItem(server::IDC_SHUTDOWN_SERVER);
        } else {
            Answer("unknown " + command);
        }
    }

    // The Events box as the running server leaves it between two polls: the
    // window shown, the view at the last line. One sample is one call of
    // WriteEventList, then the catch-up of the view and its repaint, as if
    // every line were shown at once: what a line costs at most.
    std::string MeasureEventList(std::size_t lines, std::size_t samples) {
        platform::LogView& box = EventsBox(m_dialog);
        const auto memoryBefore = bench::ReadMemory(::getpid());
        const std::size_t heapBefore = HeapInUse();
        while (m_lines < lines) {
            bench::WriteEventList(m_dialog, SAMPLE_LINES[m_lines % SAMPLE_LINES.size()]);
            ++m_lines;
        }
        ShowAtOnce(box);
        const auto memoryFilled = bench::ReadMemory(::getpid());
        const std::size_t heapFilled = HeapInUse();
        std::vector<double> call;
        std::vector<double> callAndPaint;
        for (std::size_t i = 0; i < samples; ++i) {
            const int64_t t0 = bench::NowNs();
            bench::WriteEventList(m_dialog, SAMPLE_LINES[m_lines % SAMPLE_LINES.size()]);
            const int64_t t1 = bench::NowNs();
            ShowAtOnce(box);
            const int64_t t2 = bench::NowNs();
            ++m_lines;
            call.push_back(static_cast<double>(t1 - t0));
            callAndPaint.push_back(static_cast<double>(t2 - t0));
        }
        const std::size_t held = box.Lines().Size();
        const int64_t clearStart = bench::NowNs();
        m_dialog.ClickDlgItem(server::IDC_CLEAR_EVENT_LIST);
        const int64_t clearEnd = bench::NowNs();
        m_lines = 0;
        const bench::Summary c = bench::Summarize(call);
        const bench::Summary e = bench::Summarize(callAndPaint);
        std::ostringstream answer;
        answer << "eventlog lines=" << lines << " held=" << held << " call_mean=" << c.mean
               << " call_median=" << c.median << " call_p99=" << c.p99 << " mean=" << e.mean
               << " median=" << e.median << " p99=" << e.p99
               << " rss_before=" << (memoryBefore ? memoryBefore->residentBytes : 0)
               << " rss_filled=" << (memoryFilled ? memoryFilled->residentBytes : 0)
               << " heap_before=" << heapBefore << " heap_filled=" << heapFilled
               << " clear_ns=" << (clearEnd - clearStart);
        return answer.str();
    }

    static std::size_t HeapInUse() {
        const struct mallinfo2 heap = ::mallinfo2();
        return heap.uordblks + heap.hblkhd;
    }

    static void ShowAtOnce(platform::LogView& box) {
        box.CatchUpNow();
        box.viewport()->repaint();
        QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers);
    }

    TimedServerDialog& m_dialog;
    QSocketNotifier m_stdin;
    std::string m_pending;
    std::vector<std::string> m_boxes;
    std::size_t m_lines = 0;
};

} // namespace

int main(int argc, char** argv) {
    std::size_t pollsToRecord = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--record-polls") == 0) {
            pollsToRecord = static_cast<std::size_t>(std::atol(argv[i + 1]));
        }
    }
    bench::RequirePrivateNetwork();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    platform::ChooseEventLoop();
    QApplication application(argc, argv);
    // What the application does before its dialog.
    platform::InitCommonControls();
    platform::InitSocketLibrary();
    platform::InitComponentLibrary();

    TimedServerDialog dialog(pollsToRecord);
    Host host(dialog);
    QTimer::singleShot(0, [] {
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
    });
    dialog.DoModal();
    return 0;
}
