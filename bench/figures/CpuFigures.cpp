// Figure 5, the three quiet cases: what the server costs while it waits,
// and what a client costs while it looks for a server and while it sits
// connected.

#include "BenchClock.h"
#include "ChildProcess.h"
#include "CpuMeasure.h"
#include "Figures.h"
#include "HeadlessServer.h"
#include "Programs.h"
#include "ResultTable.h"
#include "ServerHostControl.h"
#include "Socket.h"

#include <signal.h>

#include <thread>

namespace bench {

using std::chrono::milliseconds;

namespace {

// How long to let a process settle, then how many windows to measure and how long each one is.
struct Span {
    int windows;
    int windowSeconds;
    int settleSeconds;
};

Span SpanFor(const Settings& settings) {
    // A full run measures 12 * 5 = 60 s after 3 s of settling, a quick one 3 * 1 = 3 s after 1 s.
    return settings.quick ? Span{3, 1, 1} : Span{12, 5, 3};
}

void Sleep(int seconds) {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

ChildProcess StartClient(const Settings& settings, const std::string& logName) {
    ChildProcess::Options options;
    options.errorLog = settings.workDir + "/" + logName + ".log";
    return ChildProcess::Start({CLIENT_PROGRAM}, options);
}

} // namespace

int RunServerIdleCpu(const Settings& settings) {
    const Span span = SpanFor(settings);
    ServerHost server(settings.workDir, "cpu-server-idle", 0);
    // Count the advertisements while measuring, to be sure the server is
    // doing what it should.
    platform::Socket listener = platform::Socket::Create(platform::Socket::Kind::Udp);
    // Must come before Bind: the option lets this socket share the port with another that sets it
    // too.
    listener.SetReuseAddress(true);
    listener.Bind(platform::MakeSocketAddress({0, 0, 0, 0}, 8009));
    // Drain reads until nothing is waiting. On a blocking socket it would hang there instead of
    // returning.
    listener.SetNonBlocking(true);
    server.Enable();
    Sleep(span.settleSeconds);
    int advertisements = 0;
    auto drain = [&] {
        uint8_t datagram[64];
        // Only the number of datagrams matters, so their content is not looked at.
        while (listener.ReceiveFrom(datagram) > 0) {
            ++advertisements;
        }
    };
    drain();
    // Forgets what arrived while the server settled, so the count covers the measured span only.
    advertisements = 0;
    const CpuUse use =
        MeasureCpu(server.Pid(), span.windows, span.windowSeconds * 1000 * MS, [&](int64_t until) {
            // Drains every 100 ms so that datagrams don't pile up in the socket's buffer, where
            // the system drops them once it is full. The wait can overrun the window's end a
            // little, which MeasureCpu allows for by dividing by the time that really passed.
            while (NowNs() < until) {
                std::this_thread::sleep_for(milliseconds(100));
                drain();
            }
        });
    server.Quit();
    // The row passes only if at least one advertisement arrived, since a server that sends nothing
    // would look cheap for the wrong reason.
    EmitRow({"5. CPU: server enabled and advertising, no client",
             DescribeCpu(use, span.windowSeconds) + "; " + std::to_string(advertisements) +
                 " advertisements",
             "≤ 0.08 %", "", VerdictOf(use.percent <= 0.08 && advertisements > 0)});
    return 0;
}

int RunHeadlessIdleCpu(const Settings& settings) {
    const Span span = SpanFor(settings);
    HeadlessServer server(settings.workDir, "cpu-headless-idle");
    Sleep(span.settleSeconds);
    const CpuUse use =
        MeasureCpu(server.Pid(), span.windows, span.windowSeconds * 1000 * MS, [&](int64_t until) {
            while (NowNs() < until) {
                std::this_thread::sleep_for(milliseconds(100));
                server.DrainOutput();
            }
        });
    // An idle server writes nothing, not even a count.
    const bool quiet = server.DrainOutput() == 0;
    // Signal 0 delivers nothing and only tests that the process exists, so this has to be asked
    // before Stop.
    const bool stillListening = ::kill(server.Pid(), 0) == 0;
    server.Stop();
    EmitRow({"5. CPU: headless server (Corvane_Server --headless) listening, no client",
             DescribeCpu(use, span.windowSeconds), "≤ 0.08 %", "",
             VerdictOf(use.percent <= 0.08 && stillListening && quiet)});
    return 0;
}

int RunClientDiscoveringCpu(const Settings& settings) {
    const Span span = SpanFor(settings);
    ChildProcess client = StartClient(settings, "cpu-client-discovering");
    // One second more than the other cases get to settle, to keep the client's start out of the
    // first window.
    Sleep(span.settleSeconds + 1);
    const CpuUse use = MeasureCpu(client.Pid(), span.windows, span.windowSeconds * 1000 * MS);
    // Asked before Stop, which would make the answer meaningless.
    const bool stillRunning = client.IsRunning();
    client.Stop();
    EmitRow({"5. CPU: client discovering, no server", DescribeCpu(use, span.windowSeconds),
             "≤ 0.1 %", "", VerdictOf(use.percent <= 0.1 && stillRunning)});
    return 0;
}

int RunClientIdleCpu(const Settings& settings) {
    const Span span = SpanFor(settings);
    ServerHost server(settings.workDir, "cpu-client-idle-server", 0);
    server.Enable();
    ChildProcess client = StartClient(settings, "cpu-client-idle");
    const int64_t deadline = NowNs() + 15'000 * MS;
    // Waits for the connection before measuring, or the windows would include the client's search
    // for a server. After 15 s without one the figure fails.
    while (server.ConnectionCount() != 1) {
        if (NowNs() > deadline) {
            Fail("the client did not connect to the server");
        }
        std::this_thread::sleep_for(milliseconds(100));
    }
    // Lets the work of connecting die down before the first window.
    Sleep(span.settleSeconds);
    const CpuUse use = MeasureCpu(client.Pid(), span.windows, span.windowSeconds * 1000 * MS);
    // Checked after the last window and before the client stops: a client that lost its connection
    // would not have been idle, so the row is then missed.
    const bool stillConnected = server.ConnectionCount() == 1;
    client.Stop();
    server.Quit();
    EmitRow({"5. CPU: client connected and idle", DescribeCpu(use, span.windowSeconds), "≤ 0.1 %",
             "", VerdictOf(use.percent <= 0.1 && stillConnected)});
    return 0;
}

} // namespace bench
