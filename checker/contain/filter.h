// The system calls that no program of the suite, nor the C library or an
// interpreter running one, needs, and that a program breaking out would:
// refused to a check and all it starts by a seccomp filter, made with the
// kernel's own interface (classic BPF).
#pragma once

#include <string>

namespace contain {

// Installs the filter in this process, for it and everything it starts,
// for good; needs no_new_privs (or CAP_SYS_ADMIN). Returns why not, or
// empty.
std::string refuseCalls();

}  // namespace contain
