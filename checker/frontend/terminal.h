// The parts of a build's report on a terminal, which the report of a run
// as it goes (report.h) and the TerminalReporter (reporter.h) are made
// of: a result line per check with what went wrong under it, a line per
// program, and the build's conclusion.
#pragma once

#include <ostream>
#include <string>

#include "results.h"

namespace results {

// The line that says, first in a build's report, why one of its programs
// cannot be checked: "FAIL  relay       is a link to a file outside ...".
void printMissing(std::ostream &out, const std::string &program, const std::string &why, bool colour);

// The lines of a report entry for one check.
// A failure found in an order of signal events is drawn as a timeline
// (timeline.h), with box-drawing characters where `unicode`.
void printCheck(std::ostream &out, const CheckRecord &record, bool colour = false, bool unicode = false);

// A build's report's last lines: its notes on advice (`notes`, the lines
// of its NOTE checks), folded into one line while it fails a required
// check (what to fix comes first); what to fix first, a cause each
// (causes.h); a line per program ("relay: 24 passed, 0 failed, 13 not
// run, 8 note(s) on advice", or why it is missing); how many passed and
// failed, the score, and what keeps the verdict weak or open.
void printConclusion(std::ostream &out, const Build &build, const std::string &notes);

}  // namespace results
