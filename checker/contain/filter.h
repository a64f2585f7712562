// The system calls that no program of the suite, nor the C library or an
// interpreter running one, needs, and that a program breaking out would:
// refused to a check and all it starts by a seccomp filter, made with
// libseccomp. (The kernel-notify filter of notify.h stays classic BPF
// built by hand: it is installed between a program's start and its execve,
// where only system calls may run, and libseccomp allocates as it loads.)
#pragma once

#include <linux/audit.h>

#include <string>

namespace contain {

// The architecture the kernel-notify filter lets through, checked before
// any call number, since the numbers a filter names are this build's own;
// 0 where none is known here, and no such filter is made.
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
