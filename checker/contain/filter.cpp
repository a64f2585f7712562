#include "filter.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

namespace contain {

namespace {

// Each refused call ends the process that made it (SIGSYS): a program that
// tries one is caught, not left to carry on with an error it may ignore.
const std::pair<long, const char *> refused[] = {
    // Mounts: the sandbox's view of the files is made of them.
    {SYS_mount, "mount"}, {SYS_umount2, "umount2"}, {SYS_pivot_root, "pivot_root"}, {SYS_chroot, "chroot"},
    {SYS_open_tree, "open_tree"}, {SYS_move_mount, "move_mount"}, {SYS_fsopen, "fsopen"},
    {SYS_fsconfig, "fsconfig"}, {SYS_fsmount, "fsmount"}, {SYS_fspick, "fspick"},
    {SYS_mount_setattr, "mount_setattr"},
    // New namespaces, or joining others: the way around the ones the check runs in.
    {SYS_unshare, "unshare"}, {SYS_setns, "setns"},
    // The kernel's larger surfaces, each with a history of escapes.
    {SYS_bpf, "bpf"}, {SYS_perf_event_open, "perf_event_open"}, {SYS_userfaultfd, "userfaultfd"},
    {SYS_io_uring_setup, "io_uring_setup"}, {SYS_io_uring_enter, "io_uring_enter"},
    {SYS_io_uring_register, "io_uring_register"},
    {SYS_keyctl, "keyctl"}, {SYS_add_key, "add_key"}, {SYS_request_key, "request_key"},
    // Files by handle, past the mounts (the classic container escape).
    {SYS_open_by_handle_at, "open_by_handle_at"}, {SYS_name_to_handle_at, "name_to_handle_at"},
    // The machine itself: its kernel, modules, clock, swap, power and log.
    {SYS_kexec_load, "kexec_load"}, {SYS_kexec_file_load, "kexec_file_load"},
    {SYS_init_module, "init_module"}, {SYS_finit_module, "finit_module"}, {SYS_delete_module, "delete_module"},
    {SYS_reboot, "reboot"}, {SYS_swapon, "swapon"}, {SYS_swapoff, "swapoff"}, {SYS_acct, "acct"},
    {SYS_settimeofday, "settimeofday"}, {SYS_clock_settime, "clock_settime"}, {SYS_clock_adjtime, "clock_adjtime"},
    {SYS_adjtimex, "adjtimex"}, {SYS_syslog, "syslog"}, {SYS_quotactl, "quotactl"},
    {SYS_sethostname, "sethostname"}, {SYS_setdomainname, "setdomainname"}, {SYS_vhangup, "vhangup"},
    {SYS_fanotify_init, "fanotify_init"}, {SYS_lookup_dcookie, "lookup_dcookie"},
#if defined(__x86_64__)
    {SYS_iopl, "iopl"}, {SYS_ioperm, "ioperm"},
#endif
};

// The calls that name another process by its ID (or its group's, or its
// user's) to change its priority, scheduling or limits: allowed only with
// the values that mean the caller itself; any other is refused (EPERM), so
// that no program slows or starves the checks that judge it, which run as
// the same user. Landlock keeps signals and ptrace to the programs' own
// processes (see guard.h); these it does not cover. (ptrace itself stays:
// LeakSanitizer, in every program the sanitizer build checks, attaches to
// its own threads with it.) Each argument named
// must have the value given.
struct OwnOnly {
    long number;
    std::vector<std::pair<int, unsigned>> arguments;  // argument, value
};
const OwnOnly ownOnly[] = {
    {SYS_setpriority, {{0, PRIO_PROCESS}, {1, 0}}},
    {SYS_ioprio_set, {{0, 1 /* IOPRIO_WHO_PROCESS */}, {1, 0}}},
    {SYS_sched_setaffinity, {{0, 0}}},
    {SYS_sched_setscheduler, {{0, 0}}},
    {SYS_sched_setparam, {{0, 0}}},
    {SYS_sched_setattr, {{0, 0}}},
    {SYS_migrate_pages, {{0, 0}}},
    {SYS_move_pages, {{0, 0}}},
};

// The low 32 bits of a call's argument (the whole of an int).
constexpr unsigned argument(int index)
{
    return static_cast<unsigned>(offsetof(seccomp_data, args) + 8 * static_cast<unsigned>(index));
}

// clone() with a flag that makes a namespace; clone3() passes its flags in
// memory that a filter cannot read, so it is answered "not implemented" and
// the C library falls back to clone().
constexpr unsigned long namespaceFlags =
    CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;

sock_filter statement(unsigned short code, unsigned k)
{
    return BPF_STMT(code, k);
}

sock_filter jump(unsigned short code, unsigned k, unsigned char yes, unsigned char no)
{
    return BPF_JUMP(code, k, yes, no);
}

}  // namespace

std::string refuseCalls()
{
    if (nativeArch == 0)
        return "no filter for this machine's architecture";
    constexpr unsigned kill = SECCOMP_RET_KILL_PROCESS;
    std::vector<sock_filter> program;
    auto load = [&](unsigned offset) { program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offset)); };
    // Another architecture's calls (32-bit ones on a 64-bit machine) have
    // other numbers: none is let through.
    load(offsetof(seccomp_data, arch));
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, nativeArch, 1, 0));
    program.push_back(statement(BPF_RET | BPF_K, kill));
    load(offsetof(seccomp_data, nr));
#if defined(__x86_64__)
    // Nor the x32 calls, numbered from this bit up.
    program.push_back(jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000, 0, 1));
    program.push_back(statement(BPF_RET | BPF_K, kill));
#endif
    for (const auto &[number, name] : refused) {
        program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, 1));
        program.push_back(statement(BPF_RET | BPF_K, kill));
    }
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1));
    program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
    constexpr unsigned refuse = SECCOMP_RET_ERRNO | EPERM;
    constexpr unsigned allow = SECCOMP_RET_ALLOW;
    // Each block below ends in a return, so the call's number need not be
    // loaded again after it.
    for (const auto &[number, arguments] : ownOnly) {
        auto length = static_cast<unsigned char>(2 * arguments.size() + 2);
        program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(number), 0, length));
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            auto left = static_cast<unsigned char>(2 * (arguments.size() - i) - 1);
            load(argument(arguments[i].first));
            program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, arguments[i].second, 0, left));
        }
        program.push_back(statement(BPF_RET | BPF_K, allow));
        program.push_back(statement(BPF_RET | BPF_K, refuse));
    }
    // prlimit64() on another process only to read its limits (no new
    // limit given).
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_prlimit64, 0, 8));
    load(argument(0));
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, 0, 4, 0));
    load(argument(2));
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3));
    load(argument(2) + 4);
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1));
    program.push_back(statement(BPF_RET | BPF_K, allow));
    program.push_back(statement(BPF_RET | BPF_K, refuse));
    program.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 3));
    // The flags are clone()'s first argument; its low 32 bits hold them all.
    load(offsetof(seccomp_data, args[0]));
    program.push_back(jump(BPF_JMP | BPF_JSET | BPF_K, static_cast<unsigned>(namespaceFlags), 0, 1));
    program.push_back(statement(BPF_RET | BPF_K, kill));
    program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == -1)
        return std::string("seccomp: ") + std::strerror(errno);
    return {};
}

}  // namespace contain
