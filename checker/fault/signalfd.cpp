// A read of a signalfd, and the signalfd it reads: the fault library's
// wait of that kind (fault.cpp has the others and the variables that steer
// them all).
// The library defines read() itself: it needs the C library's plain
// declarations, not the inline checking versions that a fortified build
// would put in their place.
#undef _FORTIFY_SOURCE
#include <sys/signalfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hold.h"
#include "library.h"

using faultlib::next;
using faultlib::waitFails;

// A read of a signalfd waits for a signal as sigwaitinfo does, and is a
// wait here too. Reads are many and signalfds rare: a read is looked at
// only once this process (or the one it was forked from) has made a
// signalfd, and then by what its fd is now, whatever close, dup or fcntl
// did to the numbers since.
namespace {

bool madeSignalfd = false;

bool isSignalfd(int fd)
{
    if (!__atomic_load_n(&madeSignalfd, __ATOMIC_RELAXED) || fd < 0)
        return false;
    int saved = errno;
    hold_text path;
    hold_clear(&path);
    hold_add(&path, "/proc/self/fd/");
    hold_add_number(&path, fd);
    constexpr char signalfdName[] = "anon_inode:[signalfd]";
    char target[sizeof signalfdName];
    ssize_t length = readlink(path.data, target, sizeof target);
    errno = saved;
    return length == sizeof signalfdName - 1 && std::memcmp(target, signalfdName, sizeof signalfdName - 1) == 0;
}

// The C library's own function, looked up once: every read of the program
// comes through here.
template <typename F>
F real(F &slot, const char *name)
{
    F found = __atomic_load_n(&slot, __ATOMIC_RELAXED);
    if (found == nullptr) {
        found = next<F>(name);
        __atomic_store_n(&slot, found, __ATOMIC_RELAXED);
    }
    return found;
}

template <typename F, typename... Args>
ssize_t readOf(F call, int fd, Args... args)
{
    if (isSignalfd(fd) && waitFails())
        return -1;
    return call(fd, args...);
}

using Read = ssize_t (*)(int, void *, size_t);
using ReadChecked = ssize_t (*)(int, void *, size_t, size_t);
using ReadVector = ssize_t (*)(int, const struct iovec *, int);
Read realRead = nullptr;
ReadChecked realReadChecked = nullptr;
ReadVector realReadVector = nullptr;

}  // namespace

extern "C" int signalfd(int fd, const sigset_t *mask, int flags) noexcept
{
    int result = next<int (*)(int, const sigset_t *, int)>("signalfd")(fd, mask, flags);
    if (result != -1)
        __atomic_store_n(&madeSignalfd, true, __ATOMIC_RELAXED);
    return result;
}

extern "C" ssize_t read(int fd, void *buffer, size_t size)
{
    return readOf(real(realRead, "read"), fd, buffer, size);
}

// read() with the size of its buffer known, as _FORTIFY_SOURCE builds it.
extern "C" ssize_t __read_chk(int fd, void *buffer, size_t size, size_t bufferSize)
{
    return readOf(real(realReadChecked, "__read_chk"), fd, buffer, size, bufferSize);
}

extern "C" ssize_t readv(int fd, const struct iovec *parts, int count)
{
    return readOf(real(realReadVector, "readv"), fd, parts, count);
}
