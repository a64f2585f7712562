#include "protocol.h"
#include "sandbox_internal.h"

#include <fcntl.h>
#include <linux/mount.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace sandbox::detail {

namespace {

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

}  // namespace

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

void closeHostFolder()
{
    if (hostFolder != -1)
        close(hostFolder);
}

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

}  // namespace sandbox::detail
