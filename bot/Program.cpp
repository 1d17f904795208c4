#include "Program.h"

#include "Bot.h"
#include "PosixNetwork.h"

#include <algorithm>
#include <csignal>
#include <ctime>
#include <iostream>
#include <random>
#include <string_view>
#include <vector>

#include <poll.h>

namespace bot {

namespace {

volatile std::sig_atomic_t g_stopRequested = 0;

void RequestStop(int) {
    g_stopRequested = 1;
}

// SIGINT and SIGTERM are held back except while the loop waits, so one that
// arrives between two waits ends the next wait at once instead of being
// noticed only at the next timer.
sigset_t HoldStopSignals() {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // Output to a reader that has gone must not end the player.
    ::signal(SIGPIPE, SIG_IGN);

    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigset_t whileWaiting;
    ::sigprocmask(SIG_BLOCK, &stops, &whileWaiting);
    sigdelset(&whileWaiting, SIGINT);
    sigdelset(&whileWaiting, SIGTERM);
    return whileWaiting;
}

// Sleeps until the player's next work is due, or a stop signal comes.
void WaitForWork(const Bot::Wait& wait, const sigset_t& whileWaiting) {
    timespec timeout{};
    timespec* bound = nullptr;
    if (wait.deadline) {
        const auto left = std::max(Clock::duration::zero(), *wait.deadline - Clock::now());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
        timeout.tv_nsec = static_cast<long>(ns % 1000000000);
        bound = &timeout;
    }
    ::ppoll(nullptr, 0, bound, &whileWaiting);
}

uint32_t Seed() {
    std::random_device device;
    return device();
}

} // namespace

int RunProgram(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const ParsedOptions parsed = ParseOptions(arguments);
    if (!parsed.options) {
        std::cerr << "corvane-bot: " << parsed.error << "\nTry 'corvane-bot --help'.\n";
        return 2;
    }
    const Options& options = *parsed.options;
    if (options.help) {
        std::cout << UsageText();
        return 0;
    }
    if (options.version) {
        std::cout << "corvane-bot " << CORVANE_VERSION << "\n";
        return 0;
    }

    const sigset_t whileWaiting = HoldStopSignals();
    std::mt19937 engine(Seed());
    Environment environment;
    environment.random = [&engine] { return static_cast<uint32_t>(engine()); };
    environment.wallClock = [] { return std::chrono::system_clock::now(); };
    environment.games = &std::cout;
    environment.diagnostics = &std::cerr;

    Bot bot(options, environment, platform::SystemNetwork());
    if (!bot.Start(Clock::now())) {
        return 1;
    }
    while (g_stopRequested == 0) {
        WaitForWork(bot.NextWait(), whileWaiting);
        if (g_stopRequested != 0) {
            break;
        }
        bot.Advance(Clock::now());
    }
    bot.Stop();
    return 0;
}

} // namespace bot
