// The bytes a stopped call would write, read from the writing process
// before the call goes on unchanged.
#include "writes.h"

#include "proc.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <vector>

namespace harness::notify {

namespace {

// Enough for any line of the programs'; a longer write is noted cut short.
constexpr std::size_t mostBytes = 1 << 16;
// Linux refuses a writev of more than 1024 pieces, so this bound cuts no write that could succeed,
// and it keeps a wild count from sizing the vector in piecesAt.
constexpr std::size_t mostPieces = 1024;

// A short read counts as failure too: process_vm_readv may copy only part of a range that runs
// into unmapped memory.
bool copyFrom(pid_t tid, std::uint64_t at, void *into, std::size_t size)
{
    struct iovec local = {into, size};
    struct iovec remote = {reinterpret_cast<void *>(at), size};
    return process_vm_readv(tid, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

std::optional<std::string> bytesAt(pid_t tid, std::uint64_t at, std::size_t size)
{
    // A write of 100000 bytes is noted as its first 65536; one of 0 bytes gives an empty string
    // without touching the address.
    std::string bytes(std::min(size, mostBytes), '\0');
    if (!bytes.empty() && !copyFrom(tid, at, bytes.data(), bytes.size()))
        return std::nullopt;
    return bytes;
}

// The bytes of an array of iovec, `count` long, at `at`.
std::optional<std::string> piecesAt(pid_t tid, std::uint64_t at, std::size_t count)
{
    std::vector<struct iovec> pieces(std::min(count, mostPieces));
    if (!pieces.empty() && !copyFrom(tid, at, pieces.data(), pieces.size() * sizeof(struct iovec)))
        return std::nullopt;
    std::string bytes;
    for (const auto &piece : pieces) {
        // Tested before each piece, not within it, so the result can pass mostBytes: 65535 bytes
        // so far and a long next piece give 131071.
        if (bytes.size() >= mostBytes)
            break;
        auto more = bytesAt(tid, reinterpret_cast<std::uint64_t>(piece.iov_base), piece.iov_len);
        if (!more)
            return std::nullopt;
        bytes += *more;
    }
    return bytes;
}

std::optional<std::string> bytesOf(const seccomp_notif &request)
{
    auto tid = static_cast<pid_t>(request.pid);
    const auto &args = request.data.args;
    switch (request.data.nr) {
    case SYS_writev:
    case SYS_pwritev:
    case SYS_pwritev2:
        return piecesAt(tid, args[1], args[2]);
    // Any other call number would have its arguments read as a buffer and a length, so callers
    // must pass only calls of the write family.
    default:  // write, pwrite64
        return bytesAt(tid, args[1], args[2]);
    }
}

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Unsigned, since a negative char shifted right would index before the table. Byte 10 becomes
    // "0a"; a newline in the output thus cannot split the record's line.
    for (unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

}  // namespace

std::optional<FileId> fileOf(pid_t pid, int fd)
{
    struct stat status {};
    // stat follows the /proc link to the open file itself, so duplicated descriptors give the same
    // device and inode.
    if (stat(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(), &status) == -1)
        return std::nullopt;
    return FileId{status.st_dev, status.st_ino};
}

bool endsProcess(const seccomp_notif &request)
{
    if (request.data.nr == SYS_exit_group)
        return true;
    // While other threads remain, exit ends just the calling one.
    return request.data.nr == SYS_exit && statusNumber(static_cast<pid_t>(request.pid), "Threads") == 1;
}

std::optional<std::string> writeNoted(const seccomp_notif &request, pid_t pid, const std::string &role,
                                      std::optional<FileId> out)
{
    if (!out)
        return std::nullopt;
    auto file = fileOf(static_cast<pid_t>(request.pid), static_cast<int>(request.data.args[0]));
    if (!file || *file != out)
        return std::nullopt;
    auto bytes = bytesOf(request);
    // An empty write gets no line: Process::writesSeen needs a fourth field and would skip it.
    if (!bytes || bytes->empty())
        return std::nullopt;
    return "wrote " + std::to_string(pid) + " " + role + " " + hex(*bytes) + "\n";
}

std::optional<long long> alarmInMs(const seccomp_notif &request)
{
    const auto &args = request.data.args;
    auto read = [&](auto &value, std::uint64_t address) {
        return address != 0 && copyFrom(static_cast<pid_t>(request.pid), address, &value, sizeof value);
    };
    switch (request.data.nr) {
    case SYS_alarm:
        // alarm() takes an unsigned int, so the register's upper half is dropped; widening before
        // the multiplication keeps the largest value from overflowing.
        return static_cast<long long>(args[0] & 0xffffffffU) * 1000;
    case SYS_setitimer: {
        itimerval value{};
        if (args[0] != ITIMER_REAL || !read(value, args[1]))
            return std::nullopt;
        // Rounded up, so that an armed timer never reads as 0, which means disarmed: 1 µs gives (1
        // + 999) / 1000 = 1 ms.
        return value.it_value.tv_sec * 1000LL + (value.it_value.tv_usec + 999) / 1000;
    }
    case SYS_timer_settime: {
        itimerspec value{};
        if ((args[1] & TIMER_ABSTIME) != 0 || !read(value, args[2]))
            return std::nullopt;
        return value.it_value.tv_sec * 1000LL + (value.it_value.tv_nsec + 999999) / 1000000;
    }
    default:
        return std::nullopt;
    }
}

}  // namespace harness::notify
