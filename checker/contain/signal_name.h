// A signal as every report of the suite names it, the checks' and
// signals-check's alike.
#pragma once

#include <string>

namespace contain {

// "SIGUSR1"; a signal the C library has no name for (a real-time one) by
// its number: "signal 40".
std::string signalName(int sig);

}  // namespace contain
