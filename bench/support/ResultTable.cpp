/*
 * Carries benchmark results from one process to another as text and lays them out as a Markdown
 * table. EmitRow prints a row as one tab-separated line, ReadRows picks such lines out of other
 * output, and PrintTable aligns them. The Format functions turn raw numbers into the short texts
 * that fill the cells.
 */
#include "ResultTable.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>

namespace bench {

// A tab or newline would break the ROW line and a bar would break the table, so each becomes a
// space.
static std::string Clean(std::string text) {
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '|') {
            c = ' ';
        }
    }
    return text;
}

static const char* VerdictText(Verdict verdict) {
    switch (verdict) {
    case Verdict::Met:
        return "met";
    case Verdict::Missed:
        return "MISSED";
    case Verdict::ForTheRecord:
        return "for the record";
    case Verdict::Inconclusive:
        return "inconclusive";
    }
    return "";
}

// The spellings must match VerdictText. Any other text, an empty one included, reads as
// ForTheRecord.
static Verdict ParseVerdict(const std::string& text) {
    if (text == "met") {
        return Verdict::Met;
    }
    if (text == "MISSED") {
        return Verdict::Missed;
    }
    if (text == "inconclusive") {
        return Verdict::Inconclusive;
    }
    return Verdict::ForTheRecord;
}

void EmitRow(const Row& row) {
    std::printf("ROW\t%s\t%s\t%s\t%s\t%s\n", Clean(row.figure).c_str(), Clean(row.measured).c_str(),
                Clean(row.target).c_str(), Clean(row.reference).c_str(), VerdictText(row.verdict));
    std::fflush(stdout);
}

std::vector<Row> ReadRows(std::istream& in) {
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("ROW\t", 0) != 0) {
            continue;
        }
        std::vector<std::string> fields;
        std::istringstream split(line.substr(4));
        std::string field;
        while (std::getline(split, field, '\t')) {
            fields.push_back(field);
        }
        // Empty fields between tabs are kept, but a short line gives fewer than five. Padding
        // makes the indexing below valid; extra fields are cut off.
        fields.resize(5);
        rows.push_back({fields[0], fields[1], fields[2], fields[3], ParseVerdict(fields[4])});
    }
    return rows;
}

// Display width: every byte that does not continue a UTF-8 character counts.
static std::size_t Width(const std::string& text) {
    std::size_t width = 0;
    for (const char c : text) {
        // Continuation bytes have the form 10xxxxxx, so "µs" is three bytes but counts as two.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++width;
        }
    }
    return width;
}

void PrintTable(std::ostream& out, const std::vector<Row>& rows) {
    const std::vector<std::string> header = {"Figure", "Measured", "Target", "Floor or baseline",
                                             "Verdict"};
    std::vector<std::vector<std::string>> cells;
    cells.push_back(header);
    for (const Row& row : rows) {
        cells.push_back({row.figure, row.measured, row.target.empty() ? "-" : row.target,
                         row.reference.empty() ? "-" : row.reference, VerdictText(row.verdict)});
    }
    std::vector<std::size_t> widths(header.size(), 3);
    for (const auto& line : cells) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            // Each line has as many cells as the header, so i stays within widths. Taking the
            // maximum here also keeps the padding in printLine from going below zero.
            widths[i] = std::max(widths[i], Width(line[i]));
        }
    }
    auto printLine = [&](const std::vector<std::string>& line) {
        out << "|";
        for (std::size_t i = 0; i < line.size(); ++i) {
            out << " " << line[i] << std::string(widths[i] - Width(line[i]), ' ') << " |";
        }
        out << "\n";
    };
    printLine(cells.front());
    out << "|";
    for (const std::size_t width : widths) {
        // The two extra dashes stand under the spaces on either side of a cell.
        out << std::string(width + 2, '-') << "|";
    }
    out << "\n";
    for (std::size_t i = 1; i < cells.size(); ++i) {
        printLine(cells[i]);
    }
}

Verdict VerdictOf(bool met) {
    return met ? Verdict::Met : Verdict::Missed;
}

std::string FormatNumber(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Keeps about three significant figures: 1.234 gives 1.23, 12.34 gives 12.3 and 123.4 gives 123.
static std::string ThreeFigures(double value) {
    const double magnitude = std::fabs(value);
    const int decimals = magnitude >= 100 ? 0 : magnitude >= 10 ? 1 : 2;
    return FormatNumber(value, decimals);
}

// Picks the unit by magnitude, so negative differences scale alike: -2500 gives "-2.50 µs".
std::string FormatDuration(double ns) {
    const double magnitude = std::fabs(ns);
    if (magnitude < 1e3) {
        return ThreeFigures(ns) + " ns";
    }
    if (magnitude < 1e6) {
        return ThreeFigures(ns / 1e3) + " µs";
    }
    if (magnitude < 1e9) {
        return ThreeFigures(ns / 1e6) + " ms";
    }
    return ThreeFigures(ns / 1e9) + " s";
}

std::string FormatBytes(double bytes, bool withSign) {
    // A negative number brings its own minus, so only the plus is added; zero with a sign reads
    // "+0 B".
    const std::string sign = withSign && bytes >= 0 ? "+" : "";
    const double magnitude = std::fabs(bytes);
    if (magnitude < 1024) {
        return sign + FormatNumber(bytes, 0) + " B";
    }
    if (magnitude < 1024.0 * 1024) {
        return sign + ThreeFigures(bytes / 1024) + " KiB";
    }
    return sign + ThreeFigures(bytes / (1024.0 * 1024)) + " MiB";
}

std::string FormatPercent(double percent) {
    // Small shares get a third decimal: 0.125 gives "0.125 %", while 12.5 gives "12.50 %".
    return FormatNumber(percent, percent < 1 ? 3 : 2) + " %";
}

std::string MedianP99(double medianNs, double p99Ns) {
    return "median " + FormatDuration(medianNs) + ", p99 " + FormatDuration(p99Ns);
}

} // namespace bench
