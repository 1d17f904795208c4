// Time per encode and per decode of each record, with Google Benchmark. Each
// benchmark runs in repetitions; the rows give the median and the p99 of the
// time per operation over them.

#include "GameMessage.h"
#include "ResultTable.h"
#include "ServerAdvertisement.h"
#include "Statistics.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace {

using corvane::GameMessage;

// A message of one type and one cell. The other fields keep the defaults GameMessage gives them.
GameMessage ClientMove() {
    GameMessage message;
    message.messageType = corvane::CLIENT_MOVE;
    message.cell = 4;
    return message;
}

GameMessage StartGame() {
    GameMessage message;
    message.messageType = corvane::START_GAME;
    // Fifteen characters, the length that aliases are cut to.
    message.alias = "fifteen_letters";
    message.token = 1;
    message.yourTurn = 1;
    return message;
}

// The longest list there is: ten aliases of fifteen characters.
GameMessage FullPlayerList() {
    GameMessage message;
    message.messageType = corvane::AVAILABLE_PLAYERS;
    for (int i = 0; i < corvane::MAX_CONNECTIONS; ++i) {
        // The comma goes in front of every alias but the first, so the list neither starts nor
        // ends with one.
        if (i > 0) {
            message.aliasList += ",";
        }
        message.aliasList += "player_number_0" + std::to_string(i);
    }
    return message;
}

corvane::ServerAdvertisement Advertisement() {
    corvane::ServerAdvertisement advertisement;
    advertisement.serverName = corvane::SERVER_NAME;
    advertisement.serverAddress = {192, 168, 0, 7};
    advertisement.serverPort = corvane::DEFAULT_SERVER_PORT;
    return advertisement;
}

// Times the encode alone, as the message is built before the run and passed in by reference. The
// qualified call inside the loop names the codec's function, not this benchmark of the same name.
void EncodeGameMessage(benchmark::State& state, const GameMessage& message) {
    for (auto _ : state) {
        corvane::GameMessageBytes bytes = corvane::EncodeGameMessage(message);
        // Nothing else reads the result, so without this the compiler could drop the encode and
        // the loop would time nothing.
        benchmark::DoNotOptimize(bytes);
    }
}

void DecodeGameMessage(benchmark::State& state, const GameMessage& message) {
    // Encoded once, ahead of the loop, so that only the decode is timed. Each iteration decodes
    // the same bytes.
    const corvane::GameMessageBytes bytes = corvane::EncodeGameMessage(message);
    for (auto _ : state) {
        GameMessage decoded = corvane::DecodeGameMessage(bytes);
        benchmark::DoNotOptimize(decoded);
    }
}

void EncodeAdvertisement(benchmark::State& state) {
    const corvane::ServerAdvertisement advertisement = Advertisement();
    for (auto _ : state) {
        corvane::ServerAdvertisementBytes bytes = corvane::EncodeServerAdvertisement(advertisement);
        benchmark::DoNotOptimize(bytes);
    }
}

void DecodeAdvertisement(benchmark::State& state) {
    // As in DecodeGameMessage, the bytes are made once outside the timed loop.
    const corvane::ServerAdvertisementBytes bytes =
        corvane::EncodeServerAdvertisement(Advertisement());
    for (auto _ : state) {
        corvane::ServerAdvertisement decoded = corvane::DecodeServerAdvertisement(bytes);
        benchmark::DoNotOptimize(decoded);
    }
}

// Gathers the time per operation of every repetition and prints one row per
// benchmark when all have run.
class RowReporter : public benchmark::BenchmarkReporter {
public:
    // Returning true lets the run go on; false would tell the library to stop before the first
    // benchmark.
    bool ReportContext(const Context&) override { return true; }

    // The library calls this as results come in, possibly several times. Samples are only
    // collected here, since a median and p99 need every repetition; Finalize prints them.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions the library also hands over aggregate runs such as its own mean and
            // median. Counted as samples, they would distort the summary, and a failed run has no
            // usable time.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) {
                continue;
            }
            // The adjusted time is per iteration in the run's own unit, and the multiplier is how
            // many of that unit make a second. For example, 0.25 in microseconds gives 0.25 * 1e9
            // / 1e6 = 250 ns.
            const double ns =
                run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            // The registered name without the suffixes for repetitions and the like, so all
            // repetitions of a benchmark share one key.
            const std::string name = run.run_name.function_name;
            if (m_samples.find(name) == m_samples.end()) {
                m_order.push_back(name);
            }
            m_samples[name].push_back(ns);
        }
    }

    // Runs after the last ReportRuns. A benchmark whose runs were all skipped there never entered
    // m_order, so it gets no row.
    void Finalize() override {
        for (const std::string& name : m_order) {
            const bench::Summary s = bench::Summarize(m_samples[name]);
            bench::EmitRow({"Codec: " + name, bench::MedianP99(s.median, s.p99) + " per record", "",
                            "", bench::Verdict::ForTheRecord});
        }
    }

private:
    // Names in the order first seen, which is the order of the rows. The map alone would sort them
    // by name.
    std::vector<std::string> m_order;
    std::map<std::string, std::vector<double>> m_samples;
};

} // namespace

int main(int argc, char** argv) {
    // The library keeps its own copy of the extra argument, so the temporary message may go once
    // this call returns.
    benchmark::RegisterBenchmark("GameMessage encode, CLIENT_MOVE", EncodeGameMessage,
                                 ClientMove());
    benchmark::RegisterBenchmark("GameMessage decode, CLIENT_MOVE", DecodeGameMessage,
                                 ClientMove());
    benchmark::RegisterBenchmark("GameMessage encode, START_GAME", EncodeGameMessage, StartGame());
    benchmark::RegisterBenchmark("GameMessage decode, START_GAME", DecodeGameMessage, StartGame());
    benchmark::RegisterBenchmark("GameMessage encode, AVAILABLE_PLAYERS of ten", EncodeGameMessage,
                                 FullPlayerList());
    benchmark::RegisterBenchmark("GameMessage decode, AVAILABLE_PLAYERS of ten", DecodeGameMessage,
                                 FullPlayerList());
    benchmark::RegisterBenchmark("ServerAdvertisement encode", EncodeAdvertisement);
    benchmark::RegisterBenchmark("ServerAdvertisement decode", DecodeAdvertisement);
    // Takes the library's own flags out of argv, so whatever is left for the next check is unknown
    // and ends the program with status 2.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    RowReporter reporter;
    // No repetition count is set in this program, so it comes from the library's settings, such as
    // --benchmark_repetitions. With a single repetition the median and the p99 rest on one sample.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
