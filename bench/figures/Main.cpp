// corvane_bench: the benchmarks of the server and the client, one command a
// figure, and the printer of the results table. scripts/bench runs each
// command in a network namespace of its own.
//
//   corvane_bench FIGURE [--quick] [--work DIR]
//   corvane_bench table [--quick] FILE...

#include "ChildProcess.h"
#include "Figures.h"
#include "PrivateNetwork.h"
#include "ResultTable.h"
#include "WebFigure.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

using Command = int (*)(const bench::Settings&);

// The one list of figures: main looks commands up in it and Usage prints its names, in the map's
// sorted order. "table" is not in it because main handles that word before the lookup.
const std::map<std::string, Command>& Commands() {
    static const std::map<std::string, Command> commands = {
        {"latency", bench::RunLatency},
        {"poll", bench::RunPollCost},
        {"click", bench::RunClickToMark},
        {"cpu-server-idle", bench::RunServerIdleCpu},
        {"cpu-headless-idle", bench::RunHeadlessIdleCpu},
        {"cpu-headless-busy", bench::RunHeadlessBusyCpu},
        {"cpu-client-discovering", bench::RunClientDiscoveringCpu},
        {"cpu-client-idle", bench::RunClientIdleCpu},
        {"soak", bench::RunSoak},
        {"eventlog", bench::RunEventLog},
        {"startup", bench::RunStartup},
        {"attack", bench::RunAttack},
        {"web", bench::RunWebViewers},
    };
    return commands;
}

int Usage() {
    std::cerr << "usage: corvane_bench FIGURE [--quick] [--work DIR]\n"
                 "       corvane_bench table FILE...\n"
                 "figures:";
    for (const auto& [name, command] : Commands()) {
        std::cerr << " " << name;
    }
    std::cerr << "\n";
    return 2;
}

// Gathers the rows of all files before printing, in the order the files were given, so one
// unreadable file ends with status 1 and no partial table.
int PrintTable(const std::vector<std::string>& files) {
    std::vector<bench::Row> rows;
    for (const std::string& file : files) {
        std::ifstream in(file);
        if (!in) {
            std::cerr << "cannot read " << file << "\n";
            return 1;
        }
        const std::vector<bench::Row> more = bench::ReadRows(in);
        rows.insert(rows.end(), more.begin(), more.end());
    }
    bench::PrintTable(std::cout, rows);
    return 0;
}

} // namespace

// Exits with 2 for a wrong command line, and otherwise with what PrintTable or the figure's
// command returns.
int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage();
    }
    const std::string figure = argv[1];
    bench::Settings settings;
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            settings.quick = true;
        } else if (arg == "--work" && i + 1 < argc) {
            // Takes the next argument as the directory and steps over it. A last "--work" with
            // nothing after it does not match here: it falls through to the usage text, or counts
            // as a file name for "table".
            settings.workDir = argv[++i];
        } else if (figure == "table") {
            files.push_back(arg);
        } else {
            return Usage();
        }
    }
    // Printing a table starts no program, so it comes before the network check and needs no work
    // directory.
    if (figure == "table") {
        return PrintTable(files);
    }
    const auto command = Commands().find(figure);
    if (command == Commands().end()) {
        return Usage();
    }
    bench::RequirePrivateNetwork();
    if (settings.workDir.empty()) {
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/corvane-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            bench::Fail("cannot make a work directory");
        }
        settings.workDir = pattern;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return command->second(settings);
}
