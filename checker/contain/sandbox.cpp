#include "sandbox.h"

#include "contain.h"
#include "filter.h"
#include "guard.h"
#include "protocol.h"

#include <fcntl.h>
#include <linux/mount.h>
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
#include <sys/statvfs.h>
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

namespace {

const std::pair<Part, const char *> partNames[] = {
    {User, "user namespace"},       {Pid, "PID namespace"}, {Mount, "mount namespace"},
    {Files, "read-only files"},     {Network, "network namespace"},
    {Ipc, "IPC namespace"},         {Filter, "system call filter"},
    {Scope, "scoped signals"},      {OwnUser, "a user ID of its own"},
    {LandlockFiles, "files kept by Landlock"}, {LandlockNetwork, "TCP refused by Landlock"},
};

std::string failed(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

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

int setAttributes(const char *path, unsigned flags, std::uint64_t set, std::uint64_t clear)
{
    struct mount_attr attr {};
    attr.attr_set = set;
    attr.attr_clr = clear;
    return static_cast<int>(syscall(SYS_mount_setattr, AT_FDCWD, path, flags, &attr, sizeof attr));
}

std::string fdPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

bool under(const std::string &path, const std::string &folder)
{
    return path == folder || (path.starts_with(folder) && (folder.ends_with('/') || path[folder.size()] == '/'));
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

// A /proc in which a process sees only the processes it could trace (its
// own, not the checks that judge it: see guard.h). Its members of the
// mount's group see all, and that group is root's by default: root is
// given one of which it is no member. (In an ordinary user's namespace
// only the user's own group is mapped, and the default maps to none.)
std::string procOptions()
{
    std::string options = "hidepid=2";
    if (geteuid() != 0)
        return options;
    gid_t groups[256];
    int count = getgroups(256, groups);
    for (gid_t gid = 65534; gid > 1; --gid)
        if (gid != getegid() && std::find(groups, groups + std::max(count, 0), gid) == groups + std::max(count, 0))
            return options + ",gid=" + std::to_string(gid);
    return options;
}

// A /dev with only what programs use: the null devices, random numbers,
// the controlling terminal, and terminals of its own (a new devpts); no
// disks, no shared memory of the machine's.
std::string smallDev(const std::string &dev, const std::vector<std::pair<std::string, int>> &nodes)
{
    if (mkdir(dev.c_str(), 0755) == -1 && errno != EEXIST)
        return failed(("mkdir " + dev).c_str());
    if (mount("tmpfs", dev.c_str(), "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755,size=64k") == -1)
        return failed("mounting a tmpfs on /dev");
    for (const auto &[name, fd] : nodes) {
        if (fd == -1)
            continue;  // not on this machine either
        std::string path = dev + "/" + name;
        int file = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (file == -1)
            return failed(("creating /dev/" + name).c_str());
        close(file);
        if (mount(fdPath(fd).c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == -1)
            return failed(("binding /dev/" + name).c_str());
    }
    if (mkdir((dev + "/pts").c_str(), 0755) == -1)
        return failed("mkdir /dev/pts");
    if (mount("devpts", (dev + "/pts").c_str(), "devpts", MS_NOSUID | MS_NOEXEC,
              "newinstance,ptmxmode=0666,mode=0620") == -1)
        return failed("mounting a devpts");
    for (auto [link, target] : {std::pair{"/ptmx", "pts/ptmx"},
                                {"/fd", "/proc/self/fd"},
                                {"/stdin", "/proc/self/fd/0"},
                                {"/stdout", "/proc/self/fd/1"},
                                {"/stderr", "/proc/self/fd/2"}})
        if (symlink(target, (dev + link).c_str()) == -1)
            return failed("symlink in /dev");
    return {};
}

// What of the machine's root a checked program sees: the system's programs
// and libraries. A link (/bin -> usr/bin) is made again as a link.
const char *const systemFolders[] = {"/usr", "/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};

// And of /etc, what the dynamic loader, the C library (users, names, time,
// locale) and an interpreter read; interpreters' links through
// /etc/alternatives and Python's own settings (/etc/python3*).
const char *const etcFiles[] = {
    "ld.so.cache", "ld.so.conf", "ld.so.conf.d", "passwd", "group", "nsswitch.conf", "hosts", "host.conf",
    "gai.conf", "services", "protocols", "localtime", "timezone", "locale.alias", "locale.conf", "default/locale",
    "os-release", "alternatives",
};

// Shows `from` (a path of the machine, or a descriptor's) at `to` inside
// the new root: a link as the same link, a file or folder bound there.
std::string show(const std::string &from, const std::string &to)
{
    struct stat info {};
    if (lstat(from.c_str(), &info) == -1)
        return {};  // not on this machine: nothing to show
    std::error_code error;
    fs::create_directories(fs::path(to).parent_path(), error);
    if (S_ISLNK(info.st_mode)) {
        std::error_code unreadable;
        fs::path target = fs::read_symlink(from, unreadable);
        if (!unreadable && symlink(target.c_str(), to.c_str()) == -1 && errno != EEXIST)
            return failed(("linking " + to).c_str());
        return {};
    }
    if (S_ISDIR(info.st_mode)) {
        if (mkdir(to.c_str(), 0755) == -1 && errno != EEXIST)
            return failed(("mkdir " + to).c_str());
    } else {
        int file = open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (file == -1)
            return failed(("creating " + to).c_str());
        close(file);
    }
    if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == -1)
        return failed(("showing " + from).c_str());
    return {};
}

// The system's programs and libraries and the few files of /etc, shown in
// the new root at `root`; why not, or empty.
std::string showSystem(const std::string &root)
{
    std::string why;
    for (const char *folder : systemFolders)
        if (why.empty())
            why = show(folder, root + folder);
    for (const char *file : etcFiles)
        if (why.empty())
            why = show(std::string("/etc/") + file, root + "/etc/" + file);
    std::error_code error;
    for (const auto &entry : fs::directory_iterator("/etc", error))
        if (why.empty() && entry.path().filename().string().starts_with("python3"))
            why = show(entry.path(), root + entry.path().string());
    return why;
}

// The folders the programs see besides the system's: the home and
// temporary folders, empty; the folders `keep` (path, O_PATH descriptor,
// taken before the new root hid them), read-only; and the check's own
// folder, a tmpfs of its size, so that neither the disk nor memory can fill
// up. Why not, or empty.
std::string showFolders(const std::string &root, const Layout &layout, std::vector<std::pair<std::string, int>> &keep)
{
    std::error_code error;
    for (const auto &path : layout.hidden)
        fs::create_directories(root + path, error);
    std::sort(keep.begin(), keep.end());
    for (const auto &[path, fd] : keep) {
        fs::create_directories(root + path, error);
        if (mount(fdPath(fd).c_str(), (root + path).c_str(), nullptr, MS_BIND | MS_REC, nullptr) == -1)
            return failed(("showing " + path).c_str());
        close(fd);
    }
    // A hidden folder inside one shown (a home folder inside the programs'
    // folder) is hidden again.
    for (const auto &path : layout.hidden) {
        bool inside = std::any_of(keep.begin(), keep.end(), [&](const auto &k) {
            return path != k.first && under(path, k.first) && !under(k.first, path);
        });
        if (inside && mount("tmpfs", (root + path).c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                            "mode=0755,size=64k") == -1)
            return failed(("hiding " + path).c_str());
    }
    fs::create_directories(root + layout.folder, error);
    std::string size = "mode=0700,size=" + std::to_string(layout.folderMiB) + "m";
    if (mount("tmpfs", (root + layout.folder).c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) == -1)
        return failed("mounting the check's folder");
    return {};
}

// The new root in place, the machine's let go with all below it, and all
// of it read-only, set-user-ID bits ignored, but the check's folder, the
// terminals and /proc. Why not, or empty.
std::string moveRoot(const std::string &root, const Layout &layout)
{
    if (chdir(root.c_str()) == -1 || syscall(SYS_pivot_root, ".", ".") == -1)
        return failed("pivot_root");
    if (umount2(".", MNT_DETACH) == -1 || chdir("/") == -1)
        return failed("letting the machine's root go");
    if (setAttributes("/", AT_RECURSIVE, MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID, 0) == -1)
        return failed("making the file system read-only");
    if (setAttributes(layout.folder.c_str(), AT_RECURSIVE, 0, MOUNT_ATTR_RDONLY) == -1 ||
        setAttributes("/dev/pts", 0, 0, MOUNT_ATTR_RDONLY) == -1 || setAttributes("/proc", 0, 0, MOUNT_ATTR_RDONLY))
        return failed("making the check's folder writable");
    return {};
}

// The host's folder of the check, where the sandbox's notes (a cap
// reached) are left for signals-check to read; the programs see a tmpfs of
// its own at the same place.
int hostFolder = -1;
// The checks' channel to signals-check (Layout::channel), or -1.
int channel = -1;

// What the programs see of the file system, set up in a mount namespace
// of this process's own (if `files`), with a /proc of its PID namespace if
// `newProc`: a new root, a small tmpfs, in which only what a program needs
// is shown (the system's programs and libraries, a few files of /etc, the
// folders of the programs and of the checks, read-only) and the check's
// folder is a tmpfs of `layout.folderMiB`. Nothing else of the machine is
// there: no /run, /var, /home, /srv, /mnt, no socket of the machine's.
// Says in `status` why Files or Pid failed if they did.
void mountFiles(const Layout &layout, bool files, bool newProc, Status &status)
{
    auto refuse = [&](Part part, std::string why) { status.why[part] = std::move(why); };
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == -1) {
        refuse(Pid, failed("making the mounts private"));
        return refuse(Files, failed("making the mounts private"));
    }
    if (!files) {
        if (newProc && mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, procOptions().c_str()) == -1)
            refuse(Pid, failed("mounting a /proc of its own"));
        return;
    }
    // Taken before the new root hides them: the folders shown, the check's
    // folder and its report, and the devices of the small /dev.
    std::vector<std::pair<std::string, int>> keep;  // path, O_PATH descriptor
    for (const auto &path : layout.visible)
        if (path != layout.folder)
            keep.emplace_back(path, open(path.c_str(), O_PATH | O_CLOEXEC));
    for (const auto &[path, fd] : keep)
        if (fd == -1)
            return refuse(Files, failed(("opening " + path).c_str()));
    hostFolder = open(layout.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (hostFolder == -1)
        return refuse(Files, failed("opening the check's folder"));
    std::vector<std::pair<std::string, int>> nodes;
    for (const char *name : {"null", "zero", "full", "random", "urandom", "tty"})
        nodes.emplace_back(name, open(("/dev/" + std::string(name)).c_str(), O_PATH | O_CLOEXEC));

    // The new root is built on the check's folder, a place of this
    // namespace's own until the root moves there.
    const std::string &root = layout.folder;
    if (mount("tmpfs", root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=1m") == -1)
        return refuse(Files, failed("mounting the new root"));
    if (std::string why = showSystem(root); !why.empty())
        return refuse(Files, why);
    // A /proc of the PID namespace (mounted while the machine's own is
    // still in sight, as the kernel requires of a user namespace), or the
    // machine's.
    if (mkdir((root + "/proc").c_str(), 0555) == -1)
        return refuse(Files, failed("mkdir /proc"));
    // A program sees there only the processes it could trace: its own, not
    // the checks that judge it (see guard.h).
    if (newProc &&
        mount("proc", (root + "/proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, procOptions().c_str()) == -1)
        refuse(Pid, failed("mounting a /proc of its own"));
    if (!newProc && mount("/proc", (root + "/proc").c_str(), nullptr, MS_BIND | MS_REC, nullptr) == -1)
        return refuse(Files, failed("showing /proc"));
    if (std::string why = smallDev(root + "/dev", nodes); !why.empty())
        return refuse(Files, why);
    for (const auto &[name, fd] : nodes)
        if (fd != -1)
            close(fd);
    if (std::string why = showFolders(root, layout, keep); !why.empty())
        return refuse(Files, why);
    if (std::string why = moveRoot(root, layout); !why.empty())
        return refuse(Files, why);
    status.parts |= Files;
}

// The check's folder full, or nearly: what signals-check cannot see once
// the namespace, and its tmpfs, have gone. Left as a note in the host's
// folder of the check.
void noteFullFolder(const Layout &layout)
{
    struct statvfs info {};
    if (hostFolder == -1 || statvfs(layout.folder.c_str(), &info) == -1 || info.f_blocks == 0)
        return;
    if (info.f_bavail > info.f_blocks / 64)
        return;
    int note = openat(hostFolder, protocol::capsNote, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (note == -1)
        return;
    std::string line = std::string(protocol::folderFull) + "\n";
    ssize_t ignored = write(note, line.data(), line.size());
    (void)ignored;
    close(note);
}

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
    if (hostFolder != -1)
        close(hostFolder);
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

// What Landlock lets the programs reach where the new root is missing: the
// same as that root shows (the system's folders and files of /etc, the
// programs' folders, /proc, /dev), their own folder to write; one
// contain::fallbackVariable line each.
std::string landlockPaths(const Layout &layout)
{
    std::string lines;
    auto allow = [&](const char *kind, const std::string &path) {
        if (path.find('\n') == std::string::npos)
            lines += std::string(kind) + " " + path + "\n";
    };
    for (const char *folder : systemFolders)
        allow("run", folder);
    for (const char *file : etcFiles)
        allow("read", std::string("/etc/") + file);
    std::error_code error;
    for (const auto &entry : fs::directory_iterator("/etc", error))
        if (entry.path().filename().string().starts_with("python3"))
            allow("read", entry.path().string());
    for (const auto &path : layout.visible)
        allow("run", path);
    allow("read", "/proc");
    allow("device", "/dev");
    allow("write", layout.folder);
    return lines;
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

namespace {

const char *nameOf(Part part)
{
    for (auto [p, name] : partNames)
        if (p == part)
            return name;
    return "";
}

// What a missing part lets a program do, given what stands in for it.
std::string consequence(const Status &status, Part part)
{
    auto has = [&](Part p) { return (status.parts & p) != 0; };
    // The fallback that would stand in, and why it does not, if it was tried.
    auto tried = [&](Part fallback) {
        auto why = status.why.find(fallback);
        return why == status.why.end() ? std::string()
                                       : std::string("; no ") + nameOf(fallback) + " either (" + why->second + ")";
    };
    switch (part) {
    case User:
        if (geteuid() != 0)
            return "an ordinary user can set up no namespace without one";
        if (has(OwnUser))
            return "the programs run instead as a user of the check's own, without root's powers: no process of "
                   "root's or of another check is in their reach";
        return "the programs run as root with all its powers, and could undo the rest" + tried(OwnUser);
    case Pid:
        return "what the programs start may outlive signals-check if it is killed";
    case Mount:
        return "the programs see the file system as the user does";
    case Files:
        if (has(LandlockFiles))
            return "Landlock keeps the programs to their folder (no cap on its size) and the system's files, "
                   "read-only; they may still reach the machine's Unix sockets";
        if (has(OwnUser))
            return "the programs see the machine's files and sockets, and can write where any user can" +
                   tried(LandlockFiles);
        return "the programs see the machine's files and sockets, can write wherever the user can, and fill "
               "the disk" + tried(LandlockFiles);
    case Network:
        if (has(LandlockNetwork))
            return "Landlock refuses the programs every TCP port; UDP they may still use";
        return "the programs can reach the network" + tried(LandlockNetwork);
    case Ipc:
        return "the programs share System V IPC with the machine";
    case Filter:
        return "the programs may make any system call: mount, bpf, keyctl, ...";
    case Scope:
        if (has(OwnUser))
            return "the programs' user cannot signal the checker, which is root's";
        if (!has(Pid))
            return "a program can signal or stop the checker that judges it, and its kill(-1) ends every process "
                   "of the user's, signals-check and the shell included: --require-sandbox judge refuses to run";
        return "a program can signal or stop the checker that judges it: the check then fails, but is not "
               "judged on what the program does";
    default:
        return {};
    }
}

}  // namespace

std::vector<std::string> describe(const Status &status)
{
    std::vector<std::string> lines;
    unsigned parts = status.parts;
    if (status.complete()) {
        lines.push_back("sandbox: each check in user, PID, mount, network and IPC namespaces of its own: only the "
                        "system's programs and libraries, a few files of /etc and the programs' folders, read-only, "
                        "and its own folder; no socket of the machine, loopback only, dangerous system calls "
                        "refused, the checker out of the programs' reach, nothing outlives signals-check");
        return lines;
    }
    std::string inForce;
    for (auto [part, name] : partNames)
        if (parts & part)
            inForce += std::string(inForce.empty() ? "" : ", ") + name;
    lines.push_back("sandbox: incomplete; in force: " + (inForce.empty() ? std::string("nothing") : inForce));
    for (auto [part, name] : partNames) {
        if ((parts & part) || !(part & allParts))
            continue;
        auto why = status.why.find(part);
        lines.push_back(std::string("sandbox: missing ") + name + " (" +
                        (why != status.why.end() ? why->second : "not tried") + "): " + consequence(status, part));
    }
    return lines;
}

std::string enter(const Layout &layout, unsigned parts, pid_t owner)
{
    Building b = setUp(layout, parts, owner, true);
    return b.fallback.empty() ? std::string() : std::string(contain::fallbackVariable) + "=" + b.fallback;
}

bool Status::holds(Level level) const
{
    bool judge = (parts & Filter) && (parts & (Scope | OwnUser));
    bool files = (parts & (Files | LandlockFiles | OwnUser)) != 0;
    switch (level) {
    case Level::None:
        return true;
    case Level::Judge:
        return judge;
    case Level::Files:
        return judge && files;
    case Level::Full:
        return complete();
    }
    return false;
}

Level levelNamed(const std::string &name)
{
    for (Level level : {Level::Judge, Level::Files, Level::Full})
        if (name == levelName(level))
            return level;
    return Level::None;
}

const char *levelName(Level level)
{
    switch (level) {
    case Level::Judge:
        return "judge";
    case Level::Files:
        return "files";
    case Level::Full:
        return "full";
    case Level::None:
        break;
    }
    return "none";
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
