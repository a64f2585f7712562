// The one clock of the harness, and its unit: checks, the kernel's holds
// and the exploration measure their deadlines in these.
#pragma once

#include <chrono>
#include <ctime>

namespace harness {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::milliseconds;
using namespace std::chrono_literals;

// The monotonic clock in milliseconds, as a number the supervisor's
// threads and the held runs share: when an alarm let be armed is due.
inline long long monotonicMs()
{
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

}  // namespace harness
