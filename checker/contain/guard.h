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
// (older than 5.13, or Landlock left out of the security modules); below
// scopedAbi where it refuses a ruleset that scopes signals, whatever ABI
// it says.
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

// How the sandbox asks the judge for what stands in for the parts the
// kernel refused (see sandbox.h): the variable of the checks' environment
// that says it, one thing a line:
//   "uid N"      the programs run as user and group N, with no capability
//   "network"    no TCP port may be bound or connected to (Landlock ABI 4)
//   "read PATH"  Landlock keeps the programs' files to the paths given:
//   "run PATH"   read, read and run, read and write a device, or
//   "device PATH" do anything below (their folder)
//   "write PATH"
inline constexpr const char *fallbackVariable = "SIGNALS_CHECK_FALLBACK";
// The first of the 2^26 user IDs the programs may be given: the one of a
// check is this plus its process's ID and an offset of its run's, so no two
// checks of a run share one. Above the ranges that distributions and
// container tools hand out (systemd's containers end at 0x6FFFFFFF), below
// the IDs that are negative as a signed int.
inline constexpr unsigned firstOwnUid = 0x70000000;

// What each program's start applies, made once in the judge and applied in
// the new process between its start and execve (system calls only).
struct Guard {
    int ruleset = -1;       // a Landlock ruleset to restrict the program to, or -1
    bool dropRoot = false;  // started by root: leave every capability behind at execve but the file ones
    unsigned ownUid = 0;    // started by root without namespaces: the user and group the program runs as, or 0
    bool broken = false;    // the sandbox asked for rules that could not be made: no program may run

    // In the new process, just before execve. Returns false if a part the
    // kernel granted could not be applied; the caller then does not run the
    // program.
    bool apply() const;
};

// Makes the calling process (the judge) not dumpable, and returns the
// guard for the programs it will start, with what the sandbox asked for in
// fallbackVariable. Call once, before any program.
Guard guardJudge();

// The user ID the sandbox asked the programs to run as (fallbackVariable),
// or 0: the owner the judge gives the files it makes for them.
unsigned programsUid();

// While it lives, the calling thread looks at the programs' processes in
// /proc as their own user would (its file system ID theirs), where they run
// as a user of the check's own: what the kernel shows of a process's
// system call, descriptors and maps only to its owner or to
// CAP_SYS_PTRACE, which root in a container lacks. Elsewhere it does
// nothing.
class AsProgramsUser {
public:
    AsProgramsUser();
    ~AsProgramsUser();
    AsProgramsUser(const AsProgramsUser &) = delete;
    AsProgramsUser &operator=(const AsProgramsUser &) = delete;

private:
    unsigned uid_;
};

// Switches the calling process to user and group `uid` for good, with no
// supplementary group and no capability; false if any part failed. System
// calls only.
bool becomeUser(unsigned uid);

}  // namespace contain
