#include "guard.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/close_range.h>
#include <linux/landlock.h>
#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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

int landlockAbi()
{
    long abi = createRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

std::string whyUnscoped()
{
    int abi = landlockAbi();
    if (abi >= scopedAbi)
        return {};
    if (abi == 0)
        return "no Landlock in this kernel";
    return "Landlock ABI " + std::to_string(abi) + ", scoped signals need ABI " + std::to_string(scopedAbi) +
           " (Linux 6.12)";
}

Guard guardJudge()
{
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    Guard guard;
    int abi = landlockAbi();
    if (abi > 0) {
        RulesetAttributes attributes;
        attributes.handledAccessFs = makeBlock;
        if (abi >= scopedAbi)
            attributes.scoped = scopeSignal | scopeAbstractUnixSocket;
        long fd = createRuleset(&attributes, sizeof attributes, 0);
        if (fd >= 0) {
            guard.ruleset = static_cast<int>(fd);
            fcntl(guard.ruleset, F_SETFD, FD_CLOEXEC);
        }
    }
    guard.dropRoot = geteuid() == 0 && hasSetpcap();
    return guard;
}

bool Guard::apply() const
{
    if (!closeOthersAtExec())
        return false;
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
