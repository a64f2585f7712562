// The system calls that no program of the suite, nor the C library or an
// interpreter running one, needs, and that a program breaking out would:
// refused to a check and all it starts by a seccomp filter, made with the
// kernel's own interface (classic BPF).
#pragma once

#include <linux/audit.h>

#include <string>

namespace contain {

// The architecture a seccomp filter lets through, checked before any call
// number, since the numbers a filter names are this build's own; 0 where
// none is known here, and no filter is made.
#if defined(__x86_64__)
inline constexpr unsigned nativeArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr unsigned nativeArch = AUDIT_ARCH_AARCH64;
#else
inline constexpr unsigned nativeArch = 0;
#endif

// Installs the filter in this process, for it and everything it starts,
// for good; needs no_new_privs (or CAP_SYS_ADMIN). Returns why not, or
// empty.
std::string refuseCalls();

}  // namespace contain
