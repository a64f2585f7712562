/*
 * Builds a signal's printed name from the C library's abbreviation.
 */
#include "signal_name.h"

#include <cstring>

namespace contain {

std::string signalName(int sig)
{
    // The abbreviation lacks its prefix ("USR1"); null means none exists.
    const char *name = sigabbrev_np(sig);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(sig);
}

}  // namespace contain
