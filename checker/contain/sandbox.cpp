#include "sandbox.h"

#include "contain.h"
#include "filter.h"
#include "guard.h"
#include "protocol.h"
#include "sandbox_internal.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;

namespace sandbox {

using contain::writeFile;

std::string detail::failed(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

namespace {

using detail::closeHostFolder;
using detail::failed;
using detail::landlockPaths;
using detail::mountFiles;
using detail::noteFullFolder;

// Who the processes are inside a user namespace: the same IDs as outside,
// so that files keep their owners and an ordinary user stays held to
// RLIMIT_NPROC. Root maps every ID, so that it reaches others' files as
// before (the programs' folder may belong to someone else); only a process
// outside the new namespace may write such a map. `process` is "self" or
// the PID of a child.
std::string mapIds(const std::string &process, uid_t uid, gid_t gid)
{
    std::string uids = uid == 0 ? "0 0 4294967295" : std::to_string(uid) + " " + std::to_string(uid) + " 1";
    std::string gids = uid == 0 ? "0 0 4294967295" : std::to_string(gid) + " " + std::to_string(gid) + " 1";
    std::string proc = "/proc/" + process + "/";
    // Without CAP_SETGID outside, a group map is allowed only once
    // setgroups(2) is denied.
    if (uid != 0 && !writeFile(proc + "setgroups", "deny"))
        return failed("writing setgroups");
    if (!writeFile(proc + "uid_map", uids + "\n"))
        return failed("writing uid_map");
    if (!writeFile(proc + "gid_map", gids + "\n"))
        return failed("writing gid_map");
    return {};
}

// The loopback interface up, in a new network namespace.
std::string loopbackUp()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd == -1)
        return failed("socket");
    struct ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string why;
    if (ioctl(fd, SIOCGIFFLAGS, &request) == -1)
        why = failed("reading the loopback's flags");
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (why.empty() && ioctl(fd, SIOCSIFFLAGS, &request) == -1)
        why = failed("bringing the loopback up");
    close(fd);
    return why;
}

// The checks' channel to signals-check (Layout::channel), or -1.
int channel = -1;

[[noreturn]] void fatal(const std::string &why)
{
    std::cerr << "signals-check: setting up the sandbox: " << why << std::endl;
    if (channel != -1) {
        std::string line = protocol::encode(protocol::SandboxFailure{why});
        ssize_t ignored = write(channel, line.data(), line.size());
        (void)ignored;
    }
    _exit(125);
}

// Ends this process as the one it waited for ended: the same exit status,
// or, for 128 + a signal, killed by that signal.
[[noreturn]] void endAs(int code)
{
    if (code > 128 && code < 128 + NSIG) {
        int sig = code - 128;
        std::signal(sig, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sig);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        kill(getpid(), sig);
    }
    _exit(code);
}

int waitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) == -1)
        if (errno != EINTR)
            return 125;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Dies with its parent; false if the parent is gone already. `alive` is a
// pipe whose other end only the parent holds (a process in a new PID
// namespace cannot name its parent).
bool dieWithParent(pid_t parent, int alive = -1)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) == -1)
        return false;
    if (alive == -1)
        return getppid() == parent;
    struct pollfd hung = {alive, 0, 0};
    return poll(&hung, 1, 0) == 0;
}

bool readByte(int fd, char &byte)
{
    ssize_t n;
    while ((n = read(fd, &byte, 1)) == -1 && errno == EINTR) {
    }
    return n == 1;
}

// A sandbox being set up: the parts in force so far, and what to do with
// one that cannot be: strict, end the process saying why (a check); else
// note why and go on (the trial of probe()).
struct Building {
    unsigned wanted;
    bool strict;
    Status status{};
    unsigned ownUid = 0;   // the user ID the programs would have, were root's namespaces refused
    std::string fallback;  // what the checks are told stands in for the missing parts

    void refuse(Part part, const std::string &why)
    {
        if (strict)
            fatal(why);
        status.why[part] = why;
    }
    bool has(Part part) const { return (status.parts & part) != 0; }
};

// The user, mount, network and IPC namespaces, and the loopback up. Root
// makes them as root; an ordinary user may make them only inside a user
// namespace of its own.
void makeNamespaces(Building &b, uid_t uid, gid_t gid)
{
    if ((b.wanted & User) && uid != 0) {
        if (unshare(CLONE_NEWUSER) == -1)
            b.refuse(User, failed("unshare"));
        else if (std::string why = mapIds("self", uid, gid); !why.empty())
            fatal(why);  // in a user namespace without IDs: nothing would work
        else
            b.status.parts |= User;
    }
    for (auto [part, flag] : {std::pair{Mount, CLONE_NEWNS}, {Network, CLONE_NEWNET}, {Ipc, CLONE_NEWIPC}}) {
        if (!(b.wanted & part))
            continue;
        if (unshare(flag) == -1)
            b.refuse(part, failed("unshare"));
        else
            b.status.parts |= part;
    }
    if (b.has(Network)) {
        if (std::string why = loopbackUp(); !why.empty()) {
            b.status.parts &= ~Network;
            b.refuse(Network, why);
        }
    }
}

// A PID namespace, which this process enters as its first process's
// parent: it returns in that first process, and ends, outside, as that
// process does. The programs' PIDs must be those of the /proc the checks
// read: none without a mount namespace for a /proc of its own.
void enterPidNamespace(Building &b)
{
    if ((b.wanted & Pid) && !b.has(Mount)) {
        b.refuse(Pid, "no mount namespace for a /proc of its own");
        b.wanted &= ~Pid;
    }
    if ((b.wanted & Pid) && unshare(CLONE_NEWPID) == -1) {
        b.refuse(Pid, failed("unshare"));
        b.wanted &= ~Pid;
    }
    if (!(b.wanted & Pid))
        return;
    int alive[2];
    if (pipe2(alive, O_CLOEXEC) == -1)
        fatal(failed("pipe"));
    pid_t first = fork();
    if (first == -1)
        fatal(failed("fork"));
    if (first > 0) {
        close(alive[0]);
        if (channel != -1)
            close(channel);
        endAs(waitFor(first));
    }
    close(alive[1]);
    if (!dieWithParent(0, alive[0]))
        _exit(125);
    close(alive[0]);
    b.status.parts |= Pid;
}

// The files the programs see (mountFiles), in the mount namespace; a PID
// namespace without a /proc of its own is not to be used.
void makeFiles(Building &b, const Layout &layout)
{
    if (b.has(Mount)) {
        mountFiles(layout, (b.wanted & Files) != 0, b.has(Pid), b.status);
        if (b.strict && b.status.why.count(Files))
            fatal(b.status.why[Files]);
    } else if (b.wanted & Files) {
        b.refuse(Files, "no mount namespace");
    }
    if (b.has(Pid) && b.status.why.count(Pid)) {
        if (b.strict)
            fatal(b.status.why[Pid]);
        b.status.parts &= ~Pid;
    }
    if (chdir(layout.folder.c_str()) == -1)
        fatal(failed("chdir"));
}

// The namespace's first process (or the check's own, without one) from
// here on: reaps until the checks end, and ends as they did, with every
// signal blocked, so that none from inside may end it early. When it ends,
// the kernel ends whatever else is left in the namespace. Only the checks
// keep the channel; this process holds powers over the checks' user
// namespace, so it is not dumpable: no program may trace it and use them
// (without Landlock, too).
[[noreturn]] void reapUntil(pid_t checks, const Layout &layout)
{
    if (channel != -1)
        close(channel);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    for (;;) {
        int waited = 0;
        pid_t pid = waitpid(-1, &waited, 0);
        if (pid == -1 && errno != EINTR)
            _exit(125);
        if (pid == checks) {
            noteFullFolder(layout);
            endAs(WIFEXITED(waited) ? WEXITSTATUS(waited) : 128 + WTERMSIG(waited));
        }
    }
}

// Starts the process that will run the checks, and returns in it; the
// parent reaps (reapUntil). The mounts made above could be undone by root
// in the namespaces that own them; seen from a user namespace within, they
// are locked in place. So the checks begin in a user namespace of their
// own, whose IDs the parent writes (only a process outside may map every
// ID).
void startChecks(Building &b, const Layout &layout, uid_t uid, gid_t gid)
{
    bool lock = (b.wanted & User) && (uid == 0 || b.has(User));
    int ready[2], go[2];
    if (pipe2(ready, O_CLOEXEC) == -1 || pipe2(go, O_CLOEXEC) == -1)
        fatal(failed("pipe"));
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    pid_t parent = getpid();
    pid_t checks = fork();
    if (checks == -1)
        fatal(failed("fork"));
    if (checks > 0) {
        close(ready[1]);
        close(go[0]);
        char byte = 0;
        if (lock && readByte(ready[0], byte) && byte == '1') {
            byte = mapIds(std::to_string(checks), uid, gid).empty() ? '1' : '0';
            ssize_t ignored = write(go[1], &byte, 1);
            (void)ignored;
        }
        close(ready[0]);
        close(go[1]);
        reapUntil(checks, layout);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (!dieWithParent(b.has(Pid) ? 1 : parent))
        _exit(125);
    close(ready[0]);
    close(go[1]);
    if (lock) {
        std::string why;
        char byte = '0';
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) == -1)
            why = failed("unshare, to lock the mounts");
        else
            byte = '1';
        ssize_t ignored = write(ready[1], &byte, 1);
        (void)ignored;
        if (why.empty() && !(readByte(go[0], byte) && byte == '1'))
            fatal("the IDs of the user namespace that locks the mounts could not be written");
        if (why.empty()) {
            b.status.parts |= User;
        } else {
            b.status.parts &= ~User;
            b.refuse(User, why);
        }
    }
    close(ready[1]);
    close(go[0]);
}

// What holds the checks and all they start for good: no_new_privs, the
// filter, and whether the kernel can hold the programs' signals to their
// own processes (which the checks apply to each program: see guard.h).
void lockDown(Building &b)
{
    closeHostFolder();
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    if (b.wanted & Filter) {
        if (std::string why = contain::refuseCalls(); why.empty())
            b.status.parts |= Filter;
        else
            b.refuse(Filter, why);
    }
    if (b.wanted & Scope) {
        if (std::string why = contain::whyUnscoped(); why.empty())
            b.status.parts |= Scope;
        else
            b.refuse(Scope, why);
    }
    // The holds are the checks' own to make; a check only carries on what
    // the trial found.
    if (b.wanted & Holds) {
        if (std::string why = b.strict ? std::string() : whyNoListener(); why.empty())
            b.status.parts |= Holds;
        else
            b.refuse(Holds, why);
    }
}

// Where the user IDs of this run's checks begin past contain::firstOwnUid:
// drawn once, so that runs in other PID namespaces (containers), whose
// checks may have the same process IDs, are unlikely to meet; within a run
// each check's process ID is its own.
unsigned runOffset()
{
    static const unsigned offset = [] {
        unsigned value = 0;
        if (getrandom(&value, sizeof value, 0) != sizeof value)
            value = static_cast<unsigned>(getpid()) * 2654435761u;
        return value % (1u << 26);
    }();
    return offset;
}

// The programs as a user of the check's own, where root could not make a
// user namespace or hold signals to a domain: no signal of theirs reaches a process of root's or of
// another check, and they write only where any user may. The check's folder
// becomes theirs; the trial (not `strict`) also makes sure that such a user
// can reach it and the programs' folders. Why not, or empty.
std::string ownUser(const Layout &layout, unsigned uid, bool strict)
{
    if (chown(layout.folder.c_str(), uid, uid) == -1)
        return failed("giving the check's folder to the programs' user");
    if (strict)
        return {};
    pid_t child = fork();
    if (child == 0) {
        if (!contain::becomeUser(uid))
            _exit(1);
        if (access(layout.folder.c_str(), R_OK | W_OK | X_OK) == -1)
            _exit(2);
        for (const auto &path : layout.visible)
            if (access(path.c_str(), R_OK | X_OK) == -1)
                _exit(3);
        _exit(0);
    }
    switch (child == -1 ? 125 : waitFor(child)) {
    case 0:
        return {};
    case 1:
        return "could not switch to user " + std::to_string(uid);
    case 2:
        return "the check's folder is out of another user's reach (TMPDIR)";
    case 3:
        return "the programs' or the checks' folder is out of another user's reach";
    default:
        return "the trial of another user ended without a word";
    }
}

// What stands in for the parts refused: a user ID of the programs' own
// (root without a user namespace, whose programs would have root's powers,
// or without scoped signals, whose programs could signal their judge, root
// as they are), Landlock's file rules (no new root) and its network rules
// (no network namespace, ABI 4).
void fallBack(Building &b, const Layout &layout, uid_t uid)
{
    if ((b.wanted & OwnUser) && uid == 0 && !(b.has(User) && b.has(Scope))) {
        if (std::string why = ownUser(layout, b.ownUid, b.strict); why.empty()) {
            b.status.parts |= OwnUser;
            b.fallback += "uid " + std::to_string(b.ownUid) + "\n";
        } else {
            b.refuse(OwnUser, why);
        }
    }
    int abi = contain::landlockAbi();
    if ((b.wanted & LandlockFiles) && !b.has(Files)) {
        if (abi == 0) {
            b.refuse(LandlockFiles, "no Landlock in this kernel");
        } else {
            b.status.parts |= LandlockFiles;
            b.fallback += landlockPaths(layout);
        }
    }
    if ((b.wanted & LandlockNetwork) && !b.has(Network)) {
        if (abi < 4) {
            b.refuse(LandlockNetwork, abi == 0 ? "no Landlock in this kernel"
                                               : "Landlock ABI " + std::to_string(abi) +
                                                     ", network rules need ABI 4 (Linux 6.7)");
        } else {
            b.status.parts |= LandlockNetwork;
            b.fallback += "network\n";
        }
    }
}

// Sets up what it can of `wanted`, strict or not; returns in the process to
// run the checks.
Building setUp(const Layout &layout, unsigned wanted, pid_t owner, bool strict)
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        std::signal(sig, SIG_DFL);
    channel = layout.channel;
    if (!dieWithParent(owner))
        _exit(125);
    uid_t uid = geteuid();
    gid_t gid = getegid();
    Building b{wanted, strict, {}, 0, {}};
    b.ownUid = contain::firstOwnUid + (runOffset() + static_cast<unsigned>(getpid())) % (1u << 26);
    makeNamespaces(b, uid, gid);
    enterPidNamespace(b);
    makeFiles(b, layout);
    startChecks(b, layout, uid, gid);
    lockDown(b);
    fallBack(b, layout, uid);
    return b;
}

}  // namespace

std::vector<std::string> privateFolders()
{
    std::vector<std::string> candidates;
    if (const char *home = std::getenv("HOME"); home != nullptr && *home != '\0')
        candidates.emplace_back(home);
    if (const passwd *entry = getpwuid(geteuid()); entry != nullptr && entry->pw_dir != nullptr)
        candidates.emplace_back(entry->pw_dir);
    std::error_code error;
    candidates.push_back("/tmp");
    candidates.push_back("/var/tmp");
    candidates.push_back(fs::temp_directory_path(error).string());
    std::vector<std::string> result;
    for (const auto &candidate : candidates) {
        fs::path path = fs::canonical(candidate, error);
        if (error || path == "/" || !fs::is_directory(path, error))
            continue;
        if (std::find(result.begin(), result.end(), path.string()) == result.end())
            result.push_back(path.string());
    }
    return result;
}

Status probe(const Layout &layout)
{
    runOffset();
    Status status;
    int report[2];
    if (pipe2(report, O_CLOEXEC) == -1) {
        status.why[User] = failed("pipe");
        return status;
    }
    pid_t owner = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        Status got = setUp(layout, allParts | fallbackParts, owner, false).status;
        std::ostringstream text;
        text << got.parts << "\n";
        for (const auto &[part, why] : got.why)
            text << part << " " << why << "\n";
        std::string data = text.str();
        ssize_t ignored = write(report[1], data.data(), data.size());
        (void)ignored;
        _exit(0);
    }
    close(report[1]);
    std::string data;
    char buffer[4096];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) != 0;)
        if (n > 0)
            data.append(buffer, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    close(report[0]);
    if (pid > 0)
        waitFor(pid);
    std::istringstream lines(data);
    if (!(lines >> status.parts)) {
        status.parts = 0;
        status.why[User] = "the trial of the sandbox ended without a word";
        return status;
    }
    for (unsigned part; lines >> part;) {
        std::string why;
        std::getline(lines >> std::ws, why);
        status.why[static_cast<Part>(part)] = why;
    }
    return status;
}

std::string enter(const Layout &layout, unsigned parts, pid_t owner)
{
    Building b = setUp(layout, parts, owner, true);
    return b.fallback.empty() ? std::string() : std::string(contain::fallbackVariable) + "=" + b.fallback;
}

std::vector<pid_t> chain(pid_t check, unsigned parts)
{
    std::vector<pid_t> result{check};
    // Each one's first child: the namespace's first process, if there is
    // one, then the checks.
    for (int step = 0; step < (parts & Pid ? 2 : 1); ++step) {
        pid_t pid = result.back();
        std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        pid_t child = 0;
        if (!(children >> child))
            break;
        result.push_back(child);
    }
    return result;
}

}  // namespace sandbox
