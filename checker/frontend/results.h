// The results of a run as data: each build checked, each check's record.
// One record is rendered many ways: the table at the end of a run over many
// builds, the page (--html), the spreadsheet (--csv), the JSON file
// (--json) that --summary reads back from runs made anywhere, so that a
// merge gives the same table and page as one run over the same builds.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "shown.h"
#include "signature.h"

namespace results {

// The programs, in the order the report and the table show them.
extern const std::vector<std::string> programs;

// A check's result: PASS, FAIL, NOTE (advice not followed) or SKIP (not
// run).
enum class Result { Pass, Fail, Note, Skip };

// A result's words in each rendering, from the one table of them
// (results.cpp): the label of the terminal, the table and the page
// ("SKIP"), the name in JSON and in the page's styles ("skip"), the
// spreadsheet's cell ("not run"), and its colour on a terminal.
struct ResultText {
    const char *label, *name, *cell, *colour;
};
const ResultText &text(Result result);
// The result a JSON name stands for, or nothing.
std::optional<Result> resultNamed(const std::string &name);

struct CheckRecord {
    // The check's own name, the same in every run, in the programs' words:
    // "relay: ctrl c has no effect on any of the three processes".
    std::string id;
    std::string program;  // relay
    std::string check;    // the behaviour checked, in words
    std::string checkKind;  // required, advice, stress or exploration
    bool required = true;
    // Its points in the build's score, when required: the checks' registry
    // weighs each (see doc/checks.md); 1 in files that predate weights.
    int weight = 1;
    Result result = Result::Fail;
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
    // Whether it explores the orders of signal events.
    bool exploration() const { return checkKind == "exploration"; }
    // The order of signal events a failure was found in, if any.
    std::string order() const;
};

// A check's id from its program and its words.
std::string checkId(const std::string &program, const std::string &check);

struct Build {
    std::string name;  // the folder as given to --bin
    std::string bin;   // the same, absolute, where it was checked
    // The same, as a replay command names it: relative to the folder the
    // class was checked in where it lies within it, so that the command
    // runs wherever the class's folders are laid out the same way.
    std::string folder;
    std::string host;
    std::string started;  // UTC, ISO 8601
    long ms = 0;
    std::vector<std::string> programs;  // the programs asked for
    std::vector<std::string> missing;   // those not found, or refused
    std::map<std::string, std::string> whyMissing;  // each one's reason: "is missing: ...", "is a link ..."
    // The required checks asked of each program, those of a missing one
    // too: what the build's score counts against. Empty in files of
    // format_version 2 and older.
    std::map<std::string, int> requiredAsked;
    // The points of those checks, by their weights: what the score counts
    // against. Empty in files of format_version 3 and older, whose checks
    // weigh one each.
    std::map<std::string, int> requiredPoints;
    // Why the run checked part of what a build is graded on (--only, or a
    // list of programs), or empty: a partial score is never a grade.
    std::string partial;
    std::vector<CheckRecord> checks;
    bool complete = true;
    std::string interrupted;  // "SIGINT" when it was

    // PASS: complete, nothing missing, no required check failed and none
    // left incomplete. FAIL: a required check failed, or a program is
    // missing. INCOMPLETE: neither, but a required check could not run, or
    // has no record, or the run was interrupted: no verdict yet.
    enum class Verdict { Pass, Fail, Incomplete };
    Verdict verdict() const;
    bool passed() const { return verdict() == Verdict::Pass; }
    // Required checks left incomplete.
    int incomplete() const;
    // Required checks asked of a program that is not missing, with no
    // record: the run ended before them, or they were taken out of the
    // file since.
    int unrecorded() const;
    // Checks whose verdict is weak (see CheckRecord::weak).
    int weak() const;
    // Why a program of the build was not checked: "is missing: ...".
    std::string whyNotChecked(const std::string &program) const;
    // The command that runs a check's order again on this build.
    std::string replay(const CheckRecord &check) const;
};

// A build's score: the points of the required checks it passed out of
// those that apply to it, each check weighing what the registry gives it.
// A required check not run because it cannot apply to the program's way
// of working is left out; one not run for want of time counts against the
// score (it is not passed), and so does every check of a missing program.
struct Score {
    int passed = 0;
    int applies = 0;
    bool partial = false;  // of a run that checked part of what is graded
    // Rounded down, so that only a build that passed every check shows 100.
    int percent() const;
    std::string text() const;  // "43/45 95%", "43/45 95% partial"
};
Score score(const Build &build);
// The same, of one program of the build.
Score score(const Build &build, const std::string &program);

// Why a program is missing, in a word or two for a table's cell:
// "missing", "not executable", "not a file", "outside".
std::string missingWord(const std::string &why);

// What made the results: the tool's version, its command line, and the
// machine's sandbox line (what the kernel granted of the sandbox), said on
// every page so that a page handed on says how it was made.
struct About {
    std::string version;               // "1.4.0"
    std::vector<std::string> options;  // the arguments, as given
    std::string sandbox;               // the report's first line
    // The options as a command, each word quoted for a shell where it
    // needs to be.
    std::string command() const;
};

// The results of one run, or of one merge of runs: its builds, with those that an interrupted
// run never checked, and, in a merge, the files refused.
struct Run {
    About about;
    std::vector<Build> builds;
    // Builds asked for whose checks never started, by name.
    std::vector<std::string> notChecked;
    // Students of the roster (--roster) with no build here: each counts as
    // failed.
    std::vector<std::string> noResults;
    std::string interrupted;  // "SIGINT" when the run was
    // Files --summary could not take, each with why.
    std::vector<std::pair<std::string, std::string>> refused;
    // Of a merge: whether the signature of each build's record was checked
    // with a key, or none was (and anyone could have written the files);
    // the table and the page say which.
    enum class Signatures { NotMerged, Checked, Unchecked };
    Signatures signatures = Signatures::NotMerged;
    // What the table and the page say of that, or nothing.
    std::string signaturesSaid() const;

    // Whether every build asked for was checked to its end.
    bool complete() const;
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

// Every check that any build ran, once, in the order of the programs and
// of the checks: the columns of the grid and of the spreadsheet.
std::vector<std::pair<std::string, std::string>> allChecks(const std::vector<Build> &builds);

// The programs any build asked for, in the report's order.
std::vector<std::string> askedPrograms(const std::vector<Build> &builds);

// What a file holds, or nothing with why in error. With a key, a record
// that is not signed with it, or was changed since, refuses the file.
std::optional<Run> readJson(const std::string &text, std::string &error, const Key *key = nullptr);

// Colour on a terminal: PASS green, FAIL red, NOTE and SKIP muted.
std::string paint(const std::string &text, Result result, bool colour);

// A field of a CSV file, quoted where it must be, and never taken for a
// formula by a spreadsheet.
std::string csvField(const std::string &text);
// A build's student, as the spreadsheet names the row: its folder's own
// name ("class/ada" is ada; "submissions/ada/bin" too).
std::string studentName(const std::string &build);

// A verdict's words, from the same table: its label ("INCOMPLETE"), its
// name in JSON ("incomplete"), its style on the page ("muted"), and the
// result whose colour it takes on a terminal.
struct VerdictText {
    const char *label, *name, *style;
    Result colour;
};
const VerdictText &text(Build::Verdict verdict);

// A word for a POSIX shell, quoted where it needs to be.
std::string shellWord(const std::string &word);

// One build's own page's results: the build alone, with the options that
// name no other build, so that it can be handed to its student.
Run ownRun(const Run &run, std::size_t build);
// The file name of each build's own page, in the builds' order: its
// student's name (see studentName) with what a file name cannot hold
// replaced, numbered where two would be the same.
std::vector<std::string> pageNames(const Run &run);

}  // namespace results
