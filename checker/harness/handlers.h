// Whether a stopped call is made inside a signal's handler, as far as the
// mask tells it: a process held just after a call runs a handler that is
// due as the call returns before it is held, as it would if it could be
// stopped right there, and is held at its next call after the handler
// (see notify.h).
#pragma once

#include <linux/seccomp.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace harness::notify {

// The signals that the thread of a stopped call blocks once the call has
// returned.
struct MaskAfter {
    pid_t tid = -1;
    std::uint64_t blocked = 0;
};

// A sigprocmask changes them, any other call leaves them; nullopt if they
// cannot be known (its new mask unreadable). Only trusted while the call
// is still the one stopped.
std::optional<MaskAfter> maskAfter(const seccomp_notif &request);

// Whether the thread of a stopped call is the one of `after` and now
// blocks more than it did as that call returned: a handler runs, which
// blocks its signal and the action's mask until it returns (one with
// SA_NODEFER and no mask is not seen).
bool inHandler(const std::optional<MaskAfter> &after, const seccomp_notif &request);

}  // namespace harness::notify
