#include "filter.h"

#include <linux/seccomp.h>
#include <seccomp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace contain {

namespace {

// Each refused call ends the process that made it (SIGSYS): a program that
// tries one is caught, not left to carry on with an error it may ignore.
const char *const refused[] = {
    // Mounts: the sandbox's view of the files is made of them.
    "mount", "umount2", "pivot_root", "chroot", "open_tree", "move_mount", "fsopen", "fsconfig", "fsmount", "fspick",
    "mount_setattr",
    // New namespaces, or joining others: the way around the ones the check runs in.
    "unshare", "setns",
    // The kernel's larger surfaces, each with a history of escapes.
    "bpf", "perf_event_open", "userfaultfd", "io_uring_setup", "io_uring_enter", "io_uring_register", "keyctl",
    "add_key", "request_key",
    // Files by handle, past the mounts (the classic container escape).
    "open_by_handle_at", "name_to_handle_at",
    // The machine itself: its kernel, modules, clock, swap, power and log.
    "kexec_load", "kexec_file_load", "init_module", "finit_module", "delete_module", "reboot", "swapon", "swapoff",
    "acct", "settimeofday", "clock_settime", "clock_adjtime", "adjtimex", "syslog", "quotactl", "sethostname",
    "setdomainname", "vhangup", "fanotify_init", "lookup_dcookie", "iopl", "ioperm",
};

// clone() with a flag that makes a namespace; clone3() passes its flags in
// memory that a filter cannot read, so it is answered "not implemented" and
// the C library falls back to clone().
const unsigned long namespaceFlags[] = {CLONE_NEWNS,  CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC,
                                        CLONE_NEWUSER, CLONE_NEWPID,   CLONE_NEWNET};

// The calls that name another process by its ID (or its group's, or its
// user's) to change its priority, scheduling or limits: allowed only with
// the values that mean the caller itself; any other is refused (EPERM), so
// that no program slows or starves the checks that judge it, which run as
// the same user. Landlock keeps signals and ptrace to the programs' own
// processes (see guard.h); these it does not cover. (ptrace itself stays:
// LeakSanitizer, in every program the sanitizer build checks, attaches to
// its own threads with it.) Each argument named must have the value given.
struct OwnOnly {
    const char *name;
    std::vector<std::pair<unsigned, std::uint32_t>> arguments;  // argument, value
};
const OwnOnly ownOnly[] = {
    {"setpriority", {{0, PRIO_PROCESS}, {1, 0}}},
    {"ioprio_set", {{0, 1 /* IOPRIO_WHO_PROCESS */}, {1, 0}}},
    {"sched_setaffinity", {{0, 0}}},
    {"sched_setscheduler", {{0, 0}}},
    {"sched_setparam", {{0, 0}}},
    {"sched_setattr", {{0, 0}}},
    {"migrate_pages", {{0, 0}}},
    {"move_pages", {{0, 0}}},
};

using Filter = std::unique_ptr<void, decltype(&seccomp_release)>;

}  // namespace

std::string refuseCalls()
{
    // The kernel's own answer, where it refuses filters: libseccomp would
    // take the refusal for an old kernel, and say something else.
    std::uint32_t action = SECCOMP_RET_KILL_PROCESS;
    if (syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == -1)
        return std::string("seccomp: ") + std::strerror(errno);
    Filter filter(seccomp_init(SCMP_ACT_ALLOW), seccomp_release);
    if (!filter)
        return "seccomp_init failed";
    // Another architecture's calls (32-bit ones on a 64-bit machine, x32)
    // have other numbers: none is let through.
    int error = seccomp_attr_set(filter.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
    auto rule = [&](std::uint32_t action, const char *name, std::vector<scmp_arg_cmp> compare = {}) {
        int number = seccomp_syscall_resolve_name(name);
        if (error == 0 && number != __NR_SCMP_ERROR)
            error = seccomp_rule_add_array(filter.get(), action, number, static_cast<unsigned>(compare.size()),
                                           compare.data());
    };
    for (const char *name : refused)
        rule(SCMP_ACT_KILL_PROCESS, name);
    rule(SCMP_ACT_ERRNO(ENOSYS), "clone3");
    for (unsigned long flag : namespaceFlags)
        rule(SCMP_ACT_KILL_PROCESS, "clone", {scmp_arg_cmp{0, SCMP_CMP_MASKED_EQ, flag, flag}});
    // Rules of one action are alternatives: any argument not as it must be
    // refuses the call.
    for (const auto &[name, arguments] : ownOnly)
        for (const auto &[argument, value] : arguments)
            rule(SCMP_ACT_ERRNO(EPERM), name, {scmp_arg_cmp{argument, SCMP_CMP_NE, value, 0}});
    // prlimit() on another process only to read its limits (no new limit
    // given). The comparisons are written out: libseccomp's SCMP_A0 and
    // kin are C compound literals, which Clang refuses in C++.
    rule(SCMP_ACT_ERRNO(EPERM), "prlimit64", {scmp_arg_cmp{0, SCMP_CMP_NE, 0, 0}, scmp_arg_cmp{2, SCMP_CMP_NE, 0, 0}});
    if (error == 0)
        error = seccomp_load(filter.get());
    if (error != 0)
        return std::string("seccomp: ") + std::strerror(-error);
    return {};
}

}  // namespace contain
