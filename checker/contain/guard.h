// Keeping the judge out of the reach of what it judges. The checks process
// (the judge) starts the programs under check, watches them and decides
// each check's result; the programs may be hostile and may know exactly how
// the checker works. So that nothing they do can reach the judge:
//   - the judge is not dumpable: its memory, its descriptors and its
//     environment cannot be read or written through ptrace,
//     process_vm_writev or /proc by a process without CAP_SYS_PTRACE;
//   - each program starts in a Landlock domain of its own, which it and
//     everything it starts share: from inside it, no signal reaches a
//     process outside (the judge, the sandbox's first process), no process
//     outside can be traced, and no abstract Unix socket outside reached;
//   - a program started by root keeps no capability (but reading and
//     writing files, as root could before), so none overrides the above;
//   - it starts with standard input, output and error only, every other
//     descriptor of the judge closed.
// The sandbox's system call filter (filter.h) refuses the calls that name
// another process by its ID to change its priority, scheduling or limits,
// and ptrace itself; its /proc shows a program only the processes it
// could trace.
#pragma once

#include <string>
#include <string_view>

namespace contain {

// The Landlock ABI version that this kernel offers, 0 where it has none
// (older than 5.13, or Landlock left out of the security modules).
int landlockAbi();
// The ABI from which a Landlock domain also holds signals and abstract
// Unix sockets to itself (Linux 6.12).
inline constexpr int scopedAbi = 6;
// Why signals from the programs are not held to their domain here, or empty.
std::string whyUnscoped();

// Whether an environment entry ("NAME=value") is one a person running a
// program by hand would give it: where programs are, the home folder, the
// terminal's type, the language and the time zone (PATH, HOME, TERM, LANG,
// LANGUAGE, LC_*, TZ). Nothing else of whoever started signals-check
// reaches the checks or their programs (a token, a password, a path).
bool passedOn(std::string_view entry);

// What each program's start applies, made once in the judge and applied in
// the new process between its start and execve (system calls only).
struct Guard {
    int ruleset = -1;       // a Landlock ruleset to restrict the program to, or -1
    bool dropRoot = false;  // started by root: leave every capability behind at execve but the file ones

    // In the new process, just before execve. Returns false if a part the
    // kernel granted could not be applied; the caller then does not run the
    // program.
    bool apply() const;
};

// Makes the calling process (the judge) not dumpable, and returns the
// guard for the programs it will start. Call once, before any program.
Guard guardJudge();

}  // namespace contain
