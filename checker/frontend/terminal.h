// A run's report as a person reads it on a terminal: a result line per
// check with what went wrong under it, a line per program, and the weak
// verdicts' advice.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "results.h"

namespace frontend {

// The line that says, first in a build's report, why one of its programs
// cannot be checked: "FAIL  relay       is a link to a file outside ...".
void printMissing(std::ostream &out, const std::string &program, const std::string &why, bool colour);

// The lines of a report entry for one check.
// A failure found in an order of signal events is drawn as a timeline
// (timeline.h), with box-drawing characters where `unicode`.
void print(std::ostream &out, const results::CheckRecord &record, bool colour = false, bool unicode = false);

// A line per program asked for: "relay: 24 passed, 0 failed, 13 not run,
// 8 note(s) on advice", or "relay: missing"; a check not run is no pass,
// and a program with many of them has been judged on less.
void printProgramCounts(std::ostream &out, const std::vector<std::string> &programs,
                        const std::vector<results::CheckRecord> &records,
                        const std::map<std::string, std::string> &missing);

// The summary's last lines when some verdicts are weak: how many, and
// what gives them the time they lacked.
void printWeakVerdicts(std::ostream &out, const std::vector<results::CheckRecord> &records);

// A build's report's last lines: what to fix first (printCauses), a line
// per program, the notes and checks not run, how many passed and failed, and what keeps the verdict weak or
// open.
void printConclusion(std::ostream &out, const results::Build &build);

// What to fix first: the build's failures grouped by cause (causes.h),
// each with its evidence and one hint; nothing if it failed nothing.
void printCauses(std::ostream &out, const results::Build &build);

}  // namespace frontend
