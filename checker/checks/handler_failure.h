// A handler that cannot be installed, in a program of one process
// (unstoppable, snooze): the program says so in errExit's words and ends.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "harness.h"

namespace checks {

// `name` runs with `options`, under which the installation of its own
// handler fails with EINVAL: it writes the error line, nothing else, and
// ends with status 1. `output`: how long its standard output is read.
inline void expectHandlerFailureReported(const char *name, harness::Options options, harness::Duration output)
{
    using namespace std::chrono_literals;
    harness::hint("test signal() against SIG_ERR (or sigaction() against -1) and call errExit(\"change signal "
                  "handler failed\") at once; see signal(2), sigaction(2), perror(3)");
    harness::Process p(harness::program(name), std::move(options));
    p.wait(5s);
    SKIP_UNLESS_FAULT_REACHED(p);
    harness::expectEqual(p.readStderr(5s), std::string("change signal handler failed: ") + std::strerror(EINVAL) + "\n",
                         "standard error");
    harness::expectEqual(p.readAll(output), "", "standard output");
    harness::endsWithStatus(p, 1);
}

}  // namespace checks
