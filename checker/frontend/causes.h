// What to fix first: a failing build's failures grouped by what causes
// them, most basic first. A program missing, or one that does not run at
// all (its interpreter refuses it), comes before everything; a program that
// hangs or crashes before whatever its hanging broke (a check of Ctrl+C
// that never ends fails for the hang, not for Ctrl+C); then each program's
// own faults, in the programs' order: wrong output, input it must refuse
// taken, wrong ends, and each other failure on its own. What the check
// found decides, never why the run ended it (a program that runs for ever
// is ended by every check of it). Each cause has the evidence of its first
// failure and one hint, the one that fits the cause.
#pragma once

#include <string>
#include <vector>

#include "results.h"

namespace results {

struct Cause {
    std::string program;
    std::string words;     // "relay hangs: ...", in the programs' words
    std::string evidence;  // the first failure's first line of what went wrong
    std::string hint;      // one hint, that of the cause
    std::vector<std::string> checks;  // the checks it fails, by their words
};

// The causes of a build's failures, most basic first; empty if it failed
// nothing.
std::vector<Cause> causes(const Build &build);

}  // namespace results
