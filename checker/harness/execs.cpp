#include "execs.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include "contain.h"
#include "guard.h"
#include "record.h"

namespace harness::execs {

namespace {

std::vector<contain::ProgramFile> filesIn(const char *variable)
{
    const char *text = std::getenv(variable);
    return contain::programFilesFromText(text != nullptr ? text : "");
}

const std::vector<contain::ProgramFile> &others()
{
    static const std::vector<contain::ProgramFile> files = filesIn(contain::otherProgramsVariable);
    return files;
}

bool isOwn(const struct stat &file)
{
    static const std::vector<contain::ProgramFile> own = filesIn(contain::ownProgramsVariable);
    return std::any_of(own.begin(), own.end(), [&](const contain::ProgramFile &program) {
        return program.device == file.st_dev && program.inode == file.st_ino;
    });
}

std::mutex refusedLock;
std::vector<std::string> refused;

void refuse(const std::string &name)
{
    std::string why = "runs " + name + ", another build's program";
    std::lock_guard lock(refusedLock);
    if (std::find(refused.begin(), refused.end(), why) == refused.end())
        refused.push_back(why);
}

// Whether the files open at `one` and `other` hold the same bytes.
bool sameBytes(int one, int other)
{
    char a[65536], b[sizeof a];
    for (off_t at = 0;;) {
        ssize_t got = pread(one, a, sizeof a, at);
        if (got < 0 || pread(other, b, static_cast<std::size_t>(got), at) != got ||
            std::memcmp(a, b, static_cast<std::size_t>(got)) != 0)
            return false;
        if (got == 0)
            return true;
        at += got;
    }
}

// Whether the file open at `fd` is a copy of `other`'s bytes (its copy is
// open to the programs' user, as the checks made it).
bool copyOf(int fd, const contain::ProgramFile &other)
{
    int copy = open(other.copy.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    bool same = copy != -1 && sameBytes(fd, copy);
    if (copy != -1)
        close(copy);
    return same;
}

// The other build's program that the file `named` is, or a copy of whose
// bytes it is, as the programs' user reaches it (the supervisor may not
// read their /proc otherwise), or nullptr.
const contain::ProgramFile *otherAt(const std::string &named)
{
    contain::AsProgramsUser owner;
    struct stat file {};
    if (stat(named.c_str(), &file) == -1 || !S_ISREG(file.st_mode) || isOwn(file))
        return nullptr;
    for (const auto &other : others())
        if (other.device == file.st_dev && other.inode == file.st_ino)
            return &other;
    int fd = -1;
    const contain::ProgramFile *found = nullptr;
    for (const auto &other : others())
        if (found == nullptr && other.size == static_cast<std::uintmax_t>(file.st_size) &&
            (fd != -1 || (fd = open(named.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) != -1) &&
            copyOf(fd, other))
            found = &other;
    if (fd != -1)
        close(fd);
    return found;
}

// The other build's program that a process has mapped (the dynamic
// loader run with it as its argument, say), by the device and inode that
// /proc/PID/maps gives each mapping, or nullptr.
const contain::ProgramFile *otherMapped(pid_t tid)
{
    std::ifstream maps;
    {
        contain::AsProgramsUser owner;
        maps.open("/proc/" + std::to_string(tid) + "/maps");
    }
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, mode, offset, device;
        unsigned long long inode = 0;
        unsigned major = 0, minor = 0;
        if (!(fields >> range >> mode >> offset >> device >> inode) || inode == 0 ||
            std::sscanf(device.c_str(), "%x:%x", &major, &minor) != 2)
            continue;
        for (const auto &other : others())
            if (other.inode == inode && other.device == makedev(major, minor))
                return &other;
    }
    return nullptr;
}

// The text at `at` in the memory of thread `tid`, up to its end, read a
// page at a time (the next page may not be mapped); nullopt if unreadable.
std::optional<std::string> textAt(pid_t tid, std::uint64_t at)
{
    int mem = -1;
    {
        contain::AsProgramsUser owner;
        mem = open(("/proc/" + std::to_string(tid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    }
    std::string text;
    char page[4096];
    while (text.size() < PATH_MAX) {
        std::size_t size = sizeof page - at % sizeof page;
        ssize_t got = -1;
        if (mem != -1) {
            got = pread(mem, page, size, static_cast<off_t>(at));
        } else {
            struct iovec local = {page, size};
            struct iovec remote = {reinterpret_cast<void *>(at), size};
            got = process_vm_readv(tid, &local, 1, &remote, 1, 0);
        }
        if (got <= 0)
            break;
        const char *end = static_cast<const char *>(std::memchr(page, '\0', static_cast<std::size_t>(got)));
        text.append(page, end != nullptr ? static_cast<std::size_t>(end - page) : static_cast<std::size_t>(got));
        if (end != nullptr) {
            if (mem != -1)
                close(mem);
            return text;
        }
        at += static_cast<std::uint64_t>(got);
    }
    if (mem != -1)
        close(mem);
    return std::nullopt;
}

// Where the file an exec names lies, as its process sees it: through its
// root, its working folder or the descriptor it passes (execveat).
std::string pathOf(pid_t tid, const seccomp_data &call, const std::string &named)
{
    std::string proc = "/proc/" + std::to_string(tid) + "/";
    bool at = call.nr == SYS_execveat;
    auto dirfd = static_cast<int>(call.args[0]);
    if (at && named.empty() && (call.args[4] & AT_EMPTY_PATH))
        return proc + "fd/" + std::to_string(dirfd);
    if (!named.empty() && named[0] == '/')
        return proc + "root" + named;
    if (at && dirfd != AT_FDCWD)
        return proc + "fd/" + std::to_string(dirfd) + "/" + named;
    return proc + "cwd/" + named;
}

}  // namespace

bool watched()
{
    return !others().empty();
}

bool isExec(long number)
{
    return number == SYS_execve || number == SYS_execveat;
}

std::vector<sock_filter> stops(const void *own)
{
    auto address = reinterpret_cast<std::uintptr_t>(own);
    const auto low = static_cast<unsigned>(address & 0xffffffffu);
    const auto high = static_cast<unsigned>(static_cast<std::uint64_t>(address) >> 32);
    const unsigned path = offsetof(seccomp_data, args[0]);
    return {
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_execveat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_execve, 0, 6),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, path),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, low, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, path + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, high, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),  // the program's own start
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
}

void answer(int listener, const seccomp_notif &request)
{
    auto tid = static_cast<pid_t>(request.pid);
    std::uint64_t at = request.data.nr == SYS_execveat ? request.data.args[1] : request.data.args[0];
    std::optional<std::string> named = textAt(tid, at);
    const contain::ProgramFile *other = named ? otherAt(pathOf(tid, request.data, *named)) : nullptr;
    seccomp_notif_resp response{};
    response.id = request.id;
    __u64 id = request.id;
    // Looked at the same thread's memory: its call is still the one stopped.
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) == -1)
        return;
    if (other != nullptr) {
        refuse(other->name);
        response.error = -EACCES;
    } else {
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    }
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

void ended(pid_t tid)
{
    if (!watched())
        return;
    const contain::ProgramFile *other = otherAt("/proc/" + std::to_string(tid) + "/exe");
    if (other == nullptr)
        other = otherMapped(tid);
    if (other != nullptr)
        refuse(other->name);
}

std::vector<std::string> takeRefused()
{
    std::lock_guard lock(refusedLock);
    return std::exchange(refused, {});
}

void reportRefused()
{
    // Once a check, however many of its runs tried.
    const auto &said = record().reasons;
    for (const auto &why : takeRefused())
        if (std::find(said.begin(), said.end(), why) == said.end())
            failure(why);
}

}  // namespace harness::execs
