#include "guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/close_range.h>
#include <linux/landlock.h>
#include <linux/securebits.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "contain.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace contain {

namespace {

// The ruleset's attributes as the kernel reads them since ABI 6; an older
// kernel takes the same struct as long as the fields it does not know are
// zero. (The C library's headers may predate the last field.)
struct RulesetAttributes {
    std::uint64_t handledAccessFs = 0;
    std::uint64_t handledAccessNet = 0;
    std::uint64_t scoped = 0;
};
constexpr std::uint64_t scopeAbstractUnixSocket = 1u << 0;
constexpr std::uint64_t scopeSignal = 1u << 1;

// Making block devices, which no program needs (nor may, without
// CAP_MKNOD): handled with no rule that allows it, it makes the ruleset a
// domain on every ABI, and a domain is what keeps the judge from being
// traced.
constexpr std::uint64_t makeBlock = LANDLOCK_ACCESS_FS_MAKE_BLOCK;

long createRuleset(const RulesetAttributes *attributes, std::size_t size, std::uint32_t flags)
{
    return syscall(SYS_landlock_create_ruleset, attributes, size, flags);
}

// The file accesses a ruleset handles to keep the programs to their paths,
// by ABI: those of ABI 1 (run, read and write files, list folders, make and
// remove anything), then linking and renaming across folders (2) and
// truncating (3). Device ioctls (5) are left alone: a terminal needs them.
constexpr std::uint64_t fsAbi1 = (1u << 13) - 1;
constexpr std::uint64_t fsRefer = 1u << 13;
constexpr std::uint64_t fsTruncate = 1u << 14;
constexpr std::uint64_t netBindTcp = 1u << 0;
constexpr std::uint64_t netConnectTcp = 1u << 1;
constexpr int networkAbi = 4;

std::uint64_t fsHandled(int abi)
{
    return fsAbi1 | (abi >= 2 ? fsRefer : 0) | (abi >= 3 ? fsTruncate : 0);
}

// What each kind of path of fallbackVariable allows.
std::uint64_t fsAllowed(const std::string &kind)
{
    const std::uint64_t read = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
    if (kind == "read")
        return read;
    if (kind == "run")
        return read | LANDLOCK_ACCESS_FS_EXECUTE;
    if (kind == "device")
        return read | LANDLOCK_ACCESS_FS_WRITE_FILE | fsTruncate;
    if (kind == "write")
        return ~std::uint64_t{0};
    return 0;
}

// The accesses that a rule on a file, not a folder, may name.
constexpr std::uint64_t fileAccesses =
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE | fsTruncate;

// Adds a rule that allows `access` below `path`; a path not on this
// machine needs none. False if the kernel refused it.
bool allowPath(int ruleset, const std::string &path, std::uint64_t access)
{
    int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd == -1)
        return errno == ENOENT || errno == ENOTDIR;
    struct stat info {};
    if (fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode))
        access &= fileAccesses;
    struct landlock_path_beneath_attr rule {};
    rule.allowed_access = access;
    rule.parent_fd = fd;
    bool added = access == 0 || syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
    close(fd);
    return added;
}

// What the sandbox asked of the judge's guard (fallbackVariable): the user
// ID, the network refused, and the paths.
struct Fallback {
    unsigned uid = 0;
    bool network = false;
    std::vector<std::pair<std::string, std::string>> paths;  // kind, path
};

Fallback readFallback()
{
    Fallback fallback;
    const char *text = std::getenv(fallbackVariable);
    std::istringstream lines(text != nullptr ? text : "");
    for (std::string line; std::getline(lines, line);) {
        std::string kind = line.substr(0, line.find(' '));
        std::string rest = kind.size() < line.size() ? line.substr(kind.size() + 1) : std::string();
        if (kind == "uid")
            fallback.uid = static_cast<unsigned>(std::strtoul(rest.c_str(), nullptr, 10));
        else if (kind == "network")
            fallback.network = true;
        else if (!rest.empty())
            fallback.paths.emplace_back(kind, rest);
    }
    return fallback;
}

// The ruleset for the programs, or -1 where there is no Landlock; the
// fallback's paths and network rules where asked. Sets `broken` if those
// could not be made.
int makeRuleset(int abi, const Fallback &fallback, bool &broken)
{
    RulesetAttributes attributes;
    attributes.handledAccessFs = fallback.paths.empty() ? makeBlock : fsHandled(abi);
    if (fallback.network && abi >= networkAbi)
        attributes.handledAccessNet = netBindTcp | netConnectTcp;
    // The struct as long as the kernel knows it: without scoped signals, the
    // size before their field.
    std::size_t size = sizeof attributes;
    if (abi >= scopedAbi)
        attributes.scoped = scopeSignal | scopeAbstractUnixSocket;
    else
        size = offsetof(RulesetAttributes, scoped);
    long fd = createRuleset(&attributes, size, 0);
    if (fd < 0) {
        broken = !fallback.paths.empty() || fallback.network;
        return -1;
    }
    int ruleset = static_cast<int>(fd);
    fcntl(ruleset, F_SETFD, FD_CLOEXEC);
    for (const auto &[kind, path] : fallback.paths)
        if (!allowPath(ruleset, path, fsAllowed(kind) & attributes.handledAccessFs))
            broken = true;
    return ruleset;
}

constexpr std::uint32_t bit(int capability) { return 1u << capability; }

// Every descriptor from 3 up is closed at execve. Before Linux 5.11 (no
// CLOSE_RANGE_CLOEXEC), those open are found in /proc/self/fd, read
// without the C library's allocating directory functions.
bool closeOthersAtExec()
{
    if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0)
        return true;
    int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir == -1)
        return false;
    alignas(8) char buffer[4096];
    for (long n; (n = syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0;) {
        for (long at = 0; at < n;) {
            struct Entry {
                std::uint64_t inode;
                std::int64_t offset;
                unsigned short length;
                unsigned char type;
                char name[1];
            };
            const auto *entry = reinterpret_cast<const Entry *>(buffer + at);
            int fd = std::atoi(entry->name);
            if (fd > 2 && fd != dir)
                fcntl(fd, F_SETFD, FD_CLOEXEC);
            at += entry->length;
        }
    }
    close(dir);
    return true;
}

// Root keeps CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH across execve, as
// ambient capabilities (the programs' folder may be another user's), and
// with SECBIT_NOROOT locked gets no other: no CAP_KILL, CAP_SYS_PTRACE or
// CAP_SYS_NICE over the judge.
bool dropRootCapabilities()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) == -1)
        return false;
    const std::uint32_t files = bit(CAP_DAC_OVERRIDE) | bit(CAP_DAC_READ_SEARCH);
    data[0].inheritable |= files & data[0].permitted;
    if (syscall(SYS_capset, &header, data) == -1)
        return false;
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
        if ((data[0].permitted & bit(capability)) != 0)
            prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, capability, 0, 0);
    return prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |
                                        SECBIT_NO_SETUID_FIXUP_LOCKED) == 0;
}

bool hasSetpcap()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    return syscall(SYS_capget, &header, data) == 0 && (data[0].effective & bit(CAP_SETPCAP)) != 0;
}

}  // namespace

bool passedOn(std::string_view entry)
{
    std::string_view name = entry.substr(0, entry.find('='));
    for (std::string_view allowed : {"PATH", "HOME", "TERM", "LANG", "LANGUAGE", "TZ"})
        if (name == allowed)
            return true;
    return name.starts_with("LC_");
}

namespace {

// The ABI the kernel says, and the one it gives: a kernel that names ABI 6
// or more but refuses a ruleset that scopes signals (E2BIG or EINVAL, as
// kernels before 6.12 refuse the larger struct, or a filter above this
// process that answers so) gives ABI 5 at most. Learnt once.
struct Abi {
    int said = 0;
    int given = 0;
    std::string refused;  // why the scoped ruleset was refused, or empty
};

const Abi &abi()
{
    static const Abi learnt = [] {
        Abi found;
        long said = createRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
        found.said = found.given = said > 0 ? static_cast<int>(said) : 0;
        if (found.said < scopedAbi)
            return found;
        RulesetAttributes attributes;
        attributes.handledAccessFs = makeBlock;
        attributes.scoped = scopeSignal;
        long fd = createRuleset(&attributes, sizeof attributes, 0);
        if (fd >= 0) {
            close(static_cast<int>(fd));
        } else if (errno == E2BIG || errno == EINVAL) {
            found.refused = std::strerror(errno);
            found.given = scopedAbi - 1;
        }
        return found;
    }();
    return learnt;
}

}  // namespace

int landlockAbi()
{
    return abi().given;
}

std::string whyUnscoped()
{
    const Abi &kernel = abi();
    if (kernel.given >= scopedAbi)
        return {};
    if (kernel.given == 0)
        return "no Landlock in this kernel";
    if (!kernel.refused.empty())
        return "Landlock ABI " + std::to_string(kernel.said) + ", but a ruleset that scopes signals is refused: " +
               kernel.refused;
    return "Landlock ABI " + std::to_string(kernel.given) + ", scoped signals need ABI " +
           std::to_string(scopedAbi) + " (Linux 6.12)";
}

Guard guardJudge()
{
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    Guard guard;
    Fallback fallback = readFallback();
    int abi = landlockAbi();
    if (abi > 0)
        guard.ruleset = makeRuleset(abi, fallback, guard.broken);
    else if (!fallback.paths.empty() || fallback.network)
        guard.broken = true;
    guard.ownUid = programsUid();
    guard.dropRoot = guard.ownUid == 0 && geteuid() == 0 && hasSetpcap();
    return guard;
}

unsigned programsUid()
{
    static const unsigned uid = geteuid() == 0 ? readFallback().uid : 0;
    return uid;
}

AsProgramsUser::AsProgramsUser() : uid_(programsUid())
{
    if (uid_ != 0) {
        setfsgid(uid_);
        setfsuid(uid_);
    }
}

AsProgramsUser::~AsProgramsUser()
{
    if (uid_ != 0) {
        setfsuid(0);
        setfsgid(0);
    }
}

bool becomeUser(unsigned uid)
{
    if (setgroups(0, nullptr) == -1 || setresgid(uid, uid, uid) == -1 || setresuid(uid, uid, uid) == -1)
        return false;
    uid_t real, effective, saved;
    gid_t greal, geffective, gsaved;
    if (getresuid(&real, &effective, &saved) == -1 || getresgid(&greal, &geffective, &gsaved) == -1)
        return false;
    // Leaving root for another ID clears every capability; checked all the
    // same, since all that keeps the programs from root's processes rests
    // on it.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) == -1 || data[0].permitted != 0 || data[1].permitted != 0)
        return false;
    return real == uid && effective == uid && saved == uid && greal == uid && geffective == uid && gsaved == uid;
}

bool Guard::apply() const
{
    if (broken || !closeOthersAtExec())
        return false;
    if (ownUid != 0) {
        if (!becomeUser(ownUid))
            return false;
        // The user is the check's alone, so RLIMIT_NPROC counts its
        // programs only: the limit that binds where root had none.
        struct rlimit tasks {};
        if (getrlimit(RLIMIT_NPROC, &tasks) == 0 && tasks.rlim_cur > static_cast<rlim_t>(checkTaskLimit)) {
            tasks.rlim_cur = tasks.rlim_max = static_cast<rlim_t>(checkTaskLimit);
            setrlimit(RLIMIT_NPROC, &tasks);
        }
    }
    if (dropRoot && !dropRootCapabilities())
        return false;
    if (ruleset != -1) {
        // Landlock asks for no_new_privs (or CAP_SYS_ADMIN), which the
        // sandbox sets anyway.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == -1 || syscall(SYS_landlock_restrict_self, ruleset, 0) == -1)
            return false;
    }
    return true;
}

}  // namespace contain
