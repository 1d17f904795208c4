#pragma once

// The benchmarks' one output: rows of the results table. Each benchmark
// prints its rows as tab-separated lines that begin with "ROW"; the table
// command gathers them and prints one Markdown table.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace bench {

enum class Verdict {
    Met,
    Missed,
    ForTheRecord, // no target applies
    // The reference measured in the same run was too noisy to judge
    // against.
    Inconclusive,
};

struct Row {
    std::string figure;
    std::string measured;  // median and p99, where they apply
    std::string target;    // empty when there is none
    std::string reference; // the poll floor or the baseline, where one applies
    Verdict verdict = Verdict::ForTheRecord;
};

// Prints the row on stdout at once, so a later failure cannot lose it.
void EmitRow(const Row& row);

std::vector<Row> ReadRows(std::istream& in);
void PrintTable(std::ostream& out, const std::vector<Row>& rows);

Verdict VerdictOf(bool met);

// "12.3 µs", "45.6 ms", "1.20 s": three significant figures.
std::string FormatDuration(double ns);
// "812 KiB", "41.3 MiB"; signed when asked.
std::string FormatBytes(double bytes, bool withSign = false);
std::string FormatPercent(double percent);
std::string FormatNumber(double value, int decimals);
// "median 12.3 µs, p99 45.6 ms"
std::string MedianP99(double medianNs, double p99Ns);

} // namespace bench
