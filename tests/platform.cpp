// Runs a command as another kind of machine would: a system call filter
// (libseccomp) gives the kernel's answers that older or locked-down
// machines give, so that signals-check can be tried on each from here.
//
//   platform PROFILE[+PROFILE...] [--as UID] COMMAND [ARG...]
//
// The profiles:
//   here             this kernel, as it is
//   unscoped         Landlock without scoped signals (Linux 6.7 to 6.11, as
//                    Debian 12's backports and Ubuntu 24.04 have it): a
//                    ruleset given the larger struct, with its `scoped`
//                    field, is refused (E2BIG), whatever ABI is said
//   supervised       a supervisor of the machine's own already listens to
//                    the system calls (as LXD's and Incus's interception
//                    do): a filter with a listener, which lets each call it
//                    is given go on, so that no other listener can be added
//   no-landlock      no Landlock at all (ENOSYS)
//   no-userns        no user namespace for an ordinary user: unshare and
//                    clone with CLONE_NEWUSER refused (EPERM)
//   userns-no-caps   a user namespace is made, but nothing can be done in
//                    it, as AppArmor's rule for unprivileged users has it:
//                    no other namespace, no mount, no setgroups (EPERM)
//   container        a container runtime's default profile, for root: no
//                    new namespace, no mount, no Landlock, and only the
//                    capabilities such a runtime leaves
// --as UID runs the command as that user and group (with no supplementary
// group), as an ordinary user would run it.
#include <linux/capability.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

namespace {

// The size of Landlock's ruleset attributes before the `scoped` field
// (Linux 6.7 to 6.11): a larger one with that field set is refused.
constexpr scmp_datum_t unscopedSize = 16;

const unsigned long namespaceFlags[] = {CLONE_NEWNS,  CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC,
                                        CLONE_NEWUSER, CLONE_NEWPID,   CLONE_NEWNET};
const char *const mountCalls[] = {"mount",   "umount2", "pivot_root", "open_tree",    "move_mount", "fsopen",
                                  "fsconfig", "fsmount", "fspick",     "mount_setattr"};
const char *const landlockCalls[] = {"landlock_create_ruleset", "landlock_add_rule", "landlock_restrict_self"};

[[noreturn]] void die(const char *what)
{
    std::fprintf(stderr, "platform: %s: %s\n", what, std::strerror(errno));
    std::exit(125);
}

// An argument's comparison, made without libseccomp's macros (C99
// compound literals).
scmp_arg_cmp argument(unsigned number, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0)
{
    scmp_arg_cmp compare{};
    compare.arg = number;
    compare.op = op;
    compare.datum_a = a;
    compare.datum_b = b;
    return compare;
}

void refuse(scmp_filter_ctx filter, const char *call, int error)
{
    int nr = seccomp_syscall_resolve_name(call);
    if (nr != __NR_SCMP_ERROR && seccomp_rule_add(filter, SCMP_ACT_ERRNO(error), nr, 0) != 0)
        die(call);
}

// unshare and clone with any of `flags` refused; clone3, whose flags a
// filter cannot read, "not implemented", so that the C library uses clone.
void refuseNamespaces(scmp_filter_ctx filter, unsigned long flags)
{
    for (unsigned long flag : namespaceFlags) {
        if (!(flags & flag))
            continue;
        if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(unshare), 1,
                             argument(0, SCMP_CMP_MASKED_EQ, flag, flag)) != 0 ||
            seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1,
                             argument(0, SCMP_CMP_MASKED_EQ, flag, flag)) != 0)
            die("namespace rules");
    }
    refuse(filter, "clone3", ENOSYS);
    if (flags != CLONE_NEWUSER)
        refuse(filter, "setns", EPERM);
}

// The capabilities a container runtime leaves root by default; every other
// one is dropped, for good.
void containerCapabilities()
{
    const int kept[] = {CAP_CHOWN,  CAP_DAC_OVERRIDE, CAP_FSETID,   CAP_FOWNER,           CAP_MKNOD,
                        CAP_NET_RAW, CAP_SETGID,      CAP_SETUID,   CAP_SETFCAP,          CAP_SETPCAP,
                        CAP_NET_BIND_SERVICE,         CAP_SYS_CHROOT, CAP_KILL,           CAP_AUDIT_WRITE};
    std::uint64_t mask = 0;
    for (int cap : kept)
        mask |= std::uint64_t{1} << cap;
    for (int cap = 0; cap <= CAP_LAST_CAP; ++cap)
        if (!(mask & (std::uint64_t{1} << cap)) && prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) == -1)
            die("dropping a capability");
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) == -1)
        die("capget");
    for (int i = 0; i < 2; ++i) {
        auto part = static_cast<std::uint32_t>(mask >> (32 * i));
        data[i].effective &= part;
        data[i].permitted &= part;
        data[i].inheritable &= part;
    }
    if (syscall(SYS_capset, &header, data) == -1)
        die("capset");
}

// The machine's supervisor: lets every call it is given go on, as an
// interception that has nothing to change does.
void letThrough(int fd)
{
    seccomp_notif *request = nullptr;
    seccomp_notif_resp *response = nullptr;
    if (seccomp_notify_alloc(&request, &response) != 0)
        return;
    for (;;) {
        std::memset(request, 0, sizeof *request);
        if (seccomp_notify_receive(fd, request) != 0) {
            if (errno == EINTR || errno == ENOENT)
                continue;
            break;
        }
        std::memset(response, 0, sizeof *response);
        response->id = request->id;
        response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        seccomp_notify_respond(fd, response);
    }
    seccomp_notify_free(request, response);
}

void addProfile(scmp_filter_ctx filter, const std::string &profile)
{
    if (profile == "unscoped") {
        if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(E2BIG), SCMP_SYS(landlock_create_ruleset), 1,
                             argument(1, SCMP_CMP_GT, unscopedSize)) != 0)
            die("the Landlock rule");
    } else if (profile == "supervised") {
        // The calls such a supervisor takes: making device nodes, which no
        // program of the suite makes.
        for (int call : {SCMP_SYS(mknod), SCMP_SYS(mknodat)})
            if (seccomp_rule_add(filter, SCMP_ACT_NOTIFY, call, 0) != 0)
                die("the supervisor's rule");
    } else if (profile == "no-landlock") {
        for (const char *call : landlockCalls)
            refuse(filter, call, ENOSYS);
    } else if (profile == "no-userns") {
        refuseNamespaces(filter, CLONE_NEWUSER);
    } else if (profile == "userns-no-caps") {
        unsigned long others = 0;
        for (unsigned long flag : namespaceFlags)
            others |= flag == CLONE_NEWUSER ? 0 : flag;
        refuseNamespaces(filter, others);
        for (const char *call : mountCalls)
            refuse(filter, call, EPERM);
        refuse(filter, "setgroups", EPERM);
    } else if (profile == "container") {
        unsigned long all = 0;
        for (unsigned long flag : namespaceFlags)
            all |= flag;
        refuseNamespaces(filter, all);
        for (const char *call : mountCalls)
            refuse(filter, call, EPERM);
        for (const char *call : landlockCalls)
            refuse(filter, call, ENOSYS);
    } else if (profile != "here") {
        std::fprintf(stderr, "platform: no profile %s\n", profile.c_str());
        std::exit(2);
    }
}

// The filter of one profile, or of several joined with '+'.
scmp_filter_ctx makeFilter(const std::string &profiles)
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr)
        die("seccomp_init");
    for (std::size_t at = 0; at <= profiles.size();) {
        std::size_t end = std::min(profiles.find('+', at), profiles.size());
        addProfile(filter, profiles.substr(at, end - at));
        at = end + 1;
    }
    return filter;
}

void becomeUser(const char *text)
{
    char *end = nullptr;
    unsigned long uid = std::strtoul(text, &end, 10);
    if (*text == '\0' || *end != '\0' || uid == 0)
        die("--as takes a user ID other than root's");
    if (setgroups(0, nullptr) == -1 || setresgid(static_cast<gid_t>(uid), static_cast<gid_t>(uid),
                                                  static_cast<gid_t>(uid)) == -1 ||
        setresuid(static_cast<uid_t>(uid), static_cast<uid_t>(uid), static_cast<uid_t>(uid)) == -1)
        die("becoming the user");
    if (getuid() != uid || geteuid() != uid)
        die("still not the user");
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: platform PROFILE [--as UID] COMMAND [ARG...]\n");
        return 2;
    }
    std::string profile = argv[1];
    int first = 2;
    if (std::string(argv[2]) == "--as" && argc > 4) {
        becomeUser(argv[3]);
        first = 4;
    }
    if (profile.find("container") != std::string::npos && geteuid() == 0)
        containerCapabilities();
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == -1)
        die("no_new_privs");
    scmp_filter_ctx filter = makeFilter(profile);
    if (seccomp_load(filter) != 0)
        die("seccomp_load");
    int notices = profile.find("supervised") != std::string::npos ? seccomp_notify_fd(filter) : -1;
    pid_t child = fork();
    if (child == -1)
        die("fork");
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (notices != -1)
            close(notices);
        execvp(argv[first], argv + first);
        die("execvp");
    }
    if (notices != -1)
        std::thread(letThrough, notices).detach();
    // Ctrl+C and the like go on to the command: this process waits for it
    // and ends as it did.
    static pid_t command = child;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        std::signal(sig, [](int sig) { kill(command, sig); });
    int status = 0;
    while (waitpid(child, &status, 0) == -1)
        if (errno != EINTR)
            die("waitpid");
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        kill(getpid(), WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
