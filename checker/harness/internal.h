// What the harness's own files share among themselves and no check needs:
// its settings, the judge's guard, the programs running, and the words of
// its report that more than one of them writes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <set>
#include <string>

#include "caps.h"
#include "guard.h"
#include "signal_name.h"

namespace harness {

// Throws, saying what failed and errno's words: the harness itself failed,
// not the program.
[[noreturn]] void fail(const std::string &what);

// An environment variable of the checks' own, or `fallback` when unset or
// empty.
std::string fromEnv(const char *name, const char *fallback);

// What every program the judge starts is held to, once the checks process
// has become the judge (see becomeJudge()).
std::optional<contain::Guard> &judgeGuard();

// The caps that signals-check set for the check (the defaults when the
// checks run by themselves).
const contain::Caps &caps();

// The programs started and not yet ended by their Process: what a sweep
// after one program leaves alone.
std::set<pid_t> &runningPrograms();

// Tells the report why a program was cut short (signals-check prints it as
// "cut short: ..."); a check that starts several programs gathers them.
void recordLimit(const std::string &why);

// The lines of a stream, each quoted, a run of equal lines once with its
// count, or "nothing"; of a long one only the first lines, and its size.
std::string quotedLines(const std::string &text, std::size_t total);

using contain::signalName;

}  // namespace harness
