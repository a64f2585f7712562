// One call of fork, signal, kill, wait or alarm that a check makes fail, or wait
// before it goes through: given to the fault library in the program's
// environment (checker/fault/fault.cpp), to the kernel's holds as it is
// (notify.h).
#pragma once

#include <cerrno>
#include <string>

namespace harness {

struct Fault {
    std::string call{};
    int error = EINVAL;
    int nth = 1;
    int sig = 0;      // signal, kill: only the calls for this signal count
    int process = 0;  // 0: the program started; k: the child of its k-th fork
    int delayMs = 0;
    // Instead of failing, the call returns 0 as if it had been made, and is
    // not made: a signal that is never sent, an alarm never armed. The
    // kernel's holds only.
    bool lost = false;
};

}  // namespace harness
