// The checks' process as the judge: its guard against the programs it
// starts, and what it finds of the machine before any program runs.
#include <optional>

#include "harness.h"
#include "internal.h"
#include "notify.h"

namespace harness {

std::optional<contain::Guard> &judgeGuard()
{
    static std::optional<contain::Guard> guard;
    return guard;
}

void becomeJudge()
{
    if (!judgeGuard())
        judgeGuard() = contain::guardJudge();
    // Whether the kernel's holds can be had here is learnt now, while the
    // judge has no child whose end another wait could take.
    notify::wanted();
}

bool kernelHolds()
{
    return notify::wanted();
}

}  // namespace harness
