// The results of a run as data: each build checked, each check's record.
// One record is rendered many ways: the table at the end of a run over many
// builds, the page (--html), the JSON file (--json) that --summary reads
// back from runs made anywhere, so that a merge gives the same table and
// page as one run over the same builds.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "shown.h"

namespace results {

// The programs, in the order the report and the table show them.
extern const std::vector<std::string> programs;

enum class Kind { Pass, Fail, Note, Skip };

const char *label(Kind kind);  // "PASS", "FAIL", "NOTE", "SKIP"

struct CheckRecord {
    std::string id;       // the check's own name, stable between runs
    std::string program;  // relay
    std::string check;    // the behaviour checked, in words
    std::string checkKind;  // required, advice, stress or exploration
    bool required = true;
    Kind kind = Kind::Fail;
    long ms = 0;
    std::vector<std::string> reasons;  // what went wrong, in the programs' words
    std::vector<std::string> skipped;  // why it was not run
    std::string cutShort;              // why the run ended it early
    std::string weak;                  // why its verdict is weak, if it is
    // Not run for want of time, or for a fault of the checker's own (its
    // sandbox could not be set up): nothing is known of the program, and a
    // required check so left keeps its build from passing.
    bool incomplete = false;
    // Everything else the check reported (hint, advice, unchecked, seen,
    // order, ...), kept as it came, so that a property added to the checks
    // reaches every rendering without a change here.
    std::map<std::string, std::string> properties;

    std::string property(const std::string &key) const;
    // The order of signal events a failure was found in, if any.
    std::string order() const;
};

struct Build {
    std::string name;  // the folder as given to --bin
    std::string bin;   // the same, absolute, where it was checked
    std::string host;
    std::string started;  // UTC, ISO 8601
    long ms = 0;
    std::vector<std::string> programs;  // the programs asked for
    std::vector<std::string> missing;   // those not found, or refused
    std::map<std::string, std::string> whyMissing;  // each one's reason: "is missing: ...", "is a link ..."
    std::vector<CheckRecord> checks;
    bool complete = true;
    std::string interrupted;  // "SIGINT" when it was

    // PASS: complete, nothing missing, no required check failed and none
    // left incomplete. FAIL: a required check failed, or a program is
    // missing. INCOMPLETE: neither, but a required check could not run, or
    // the run was interrupted: no verdict yet.
    enum class Verdict { Pass, Fail, Incomplete };
    Verdict verdict() const;
    bool passed() const { return verdict() == Verdict::Pass; }
    // Required checks left incomplete.
    int incomplete() const;
    // Why a program of the build was not checked: "is missing: ...".
    std::string whyNotChecked(const std::string &program) const;
    // The command that runs a check's order again on this build.
    std::string replay(const CheckRecord &check) const;
};

// Per program of a build: how many checks passed, failed, were not run,
// and advice not followed.
struct Counts {
    int passed = 0, failed = 0, skipped = 0, notes = 0;
};
std::map<std::string, Counts> count(const Build &build);

// The required checks failed, each with how many builds failed it, most
// first: what the next lecture should cover.
struct Failed {
    std::string program, check;
    int builds = 0;
};
std::vector<Failed> mostFailed(const std::vector<Build> &builds);

// JSON (see the manual page for the schema).
void writeJson(std::ostream &out, const std::vector<Build> &builds);
// The builds a file holds, or nothing with why in error.
std::optional<std::vector<Build>> readJson(const std::string &text, std::string &error);

// Colour on a terminal: PASS green, FAIL red, NOTE and SKIP muted.
std::string paint(const std::string &text, Kind kind, bool colour);

// The table of many builds, as text, with the builds that failed and the
// required checks that each failed under its row.
void printTable(std::ostream &out, const std::vector<Build> &builds, bool colour);

// One self-contained page: the table, each build's failures with their
// hints, orders and replay commands, and a chart of the checks failed most.
void writeHtml(std::ostream &out, const std::vector<Build> &builds, const std::string &title);

const char *label(Build::Verdict verdict);  // "PASS", "FAIL", "INCOMPLETE"

}  // namespace results
