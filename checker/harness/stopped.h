// The system calls that the kernel stops for the check (see notify.h), as
// the supervisor counts and logs them.
#pragma once

#include <linux/seccomp.h>

namespace harness::notify {

// The name a stopped call is counted and logged by; empty for the calls
// stopped only to see the process go on (its exit, its wait for a child,
// the end of a handler).
const char *nameOf(long number);
// Whether a call sleeps for a time (nanosleep, clock_nanosleep, select,
// pselect6): stopped only to be noted (see Filter).
bool sleeps(long number);
// The signal a call is for, or -1.
int signalOf(const seccomp_data &data);

}  // namespace harness::notify
