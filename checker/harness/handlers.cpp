// The mask a thread blocks around its stopped calls, read from /proc and
// from its memory (see handlers.h).
#include "handlers.h"

#include <sys/syscall.h>
#include <sys/uio.h>

#include <csignal>

#include "proc.h"

namespace harness::notify {

namespace {

// A signal as /proc and the kernel's sigset number it: bit sig - 1.
constexpr std::uint64_t bit(int sig) { return std::uint64_t{1} << (sig - 1); }

}  // namespace

std::optional<MaskAfter> maskAfter(const seccomp_notif &request)
{
    pid_t tid = static_cast<pid_t>(request.pid);
    std::uint64_t mask = procSignals(tid, "SigBlk");
    if (request.data.nr != SYS_rt_sigprocmask || request.data.args[1] == 0)
        return MaskAfter{tid, mask};
    std::uint64_t set = 0;
    struct iovec local = {&set, sizeof set};
    struct iovec remote = {reinterpret_cast<void *>(request.data.args[1]), sizeof set};
    if (process_vm_readv(tid, &local, 1, &remote, 1, 0) != sizeof set)
        return std::nullopt;
    switch (request.data.args[0]) {
    case SIG_BLOCK:
        mask |= set;
        break;
    case SIG_UNBLOCK:
        mask &= ~set;
        break;
    case SIG_SETMASK:
        mask = set;
        break;
    default:
        return std::nullopt;  // it fails (EINVAL): nothing changes
    }
    return MaskAfter{tid, mask & ~(bit(SIGKILL) | bit(SIGSTOP))};
}

bool inHandler(const std::optional<MaskAfter> &after, const seccomp_notif &request)
{
    pid_t tid = static_cast<pid_t>(request.pid);
    return after && after->tid == tid && (procSignals(tid, "SigBlk") & ~after->blocked) != 0;
}

}  // namespace harness::notify
