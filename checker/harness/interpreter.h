// What a script's interpreter does for itself before the script's first
// line: the handlers it installs and the signals it ignores (Python its
// SIGINT handler and SIGPIPE and SIGXFSZ ignored, Perl SIGFPE ignored). A
// check that makes a script's handler fail lets these through, and judges
// the script by what it does with its own.
#pragma once

#include <string>

namespace harness {

// The interpreter's own calls of signal's kind, in order, as the fault
// library's FAULT_STARTUP takes them ("13:I,25:I,2:H"): learnt once per
// script by running its interpreter, as its "#!" line names it, on an
// empty script under the fault library. Empty when it makes none, cannot
// be run, or is not the system's (one of the build's own folder).
std::string interpreterStartup(const std::string &script);

}  // namespace harness
