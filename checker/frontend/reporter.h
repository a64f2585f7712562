// The ways a run's results are written, each one Reporter that takes the
// whole run: the terminal's report (terminal.cpp), the table of many
// builds (table.cpp), JUnit XML for CI (junit.cpp), JSON that --summary
// reads back (json.cpp), the page (page.cpp) and the spreadsheet
// (csv.cpp). What they show of a build comes from the results model
// (results.h), each result's and verdict's words from its one table, and
// every text from a program as safeText() made it; each reporter escapes only
// for its own syntax (escape.h).
#pragma once

#include <ostream>
#include <string>

#include "results.h"
#include "signature.h"

namespace results {

class Reporter {
public:
    virtual ~Reporter() = default;
    virtual void write(std::ostream &out, const Run &run) const = 0;
};

// Each build's part of the report as a person reads it on a terminal, in
// the builds' order, a heading for each when there are more than one: why
// a program cannot be checked, a result line per check with what went
// wrong under it, the notes on advice, and the build's conclusion. The
// report of a run as it goes (report.h) is made of the same parts.
class TerminalReporter final : public Reporter {
public:
    explicit TerminalReporter(bool colour = false, bool unicode = false) : colour_(colour), unicode_(unicode) {}
    void write(std::ostream &out, const Run &run) const override;

private:
    bool colour_, unicode_;
};

// The table of many builds, with the builds that failed and the required
// checks that each failed under its row.
class TableReporter final : public Reporter {
public:
    explicit TableReporter(bool colour = false) : colour_(colour) {}
    void write(std::ostream &out, const Run &run) const override;

private:
    bool colour_;
};

// JUnit XML (--junit), for CI systems: a test suite per program of each
// build, a test case per check; a program that could not be checked is a
// failed test case "is present", with why.
class JunitReporter final : public Reporter {
public:
    void write(std::ostream &out, const Run &run) const override;
};

// JSON (see the manual page for the schema); with a key, each build's
// record signed (signature.h). readJson reads it back.
class JsonReporter final : public Reporter {
public:
    explicit JsonReporter(const Key *key = nullptr) : key_(key) {}
    void write(std::ostream &out, const Run &run) const override;

private:
    const Key *key_;
};

// One self-contained page: a row per build with its verdict and score,
// the grid of builds and checks, each build's failures with their hints,
// orders and replay commands, and a chart of the checks failed most.
class PageReporter final : public Reporter {
public:
    explicit PageReporter(std::string title) : title_(std::move(title)) {}
    void write(std::ostream &out, const Run &run) const override;

private:
    std::string title_;
};

// One row per build, one column per check, for a spreadsheet.
class CsvReporter final : public Reporter {
public:
    void write(std::ostream &out, const Run &run) const override;
};

}  // namespace results
