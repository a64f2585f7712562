// Whether a run has hung (see hang.cpp): every process of it waits for ever
// for a signal (in pause, sigsuspend, sigwait, a read of a signalfd, or a
// wait for a child), none that it takes is pending, no timer of its own can
// ring into the wait, and nothing else of the run, nor the check itself,
// can still send one. A run is never called hung where that is not sure.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "clocks.h"

namespace harness {

// How long a run must be seen hung, unchanged and using no CPU, before it
// is taken to be: well beyond a moment between two calls.
inline constexpr Duration hangWindow = 250ms;

// A run seen hung once: each process and what it waits in ("relay waits
// for ever in pause(); process 12 has ended, not collected"), and the CPU
// time its processes had used then.
struct Hang {
    std::string words;
    unsigned long long ranNs = 0;
};
// The run of the processes `roots` (the first named `name`) and every
// process below them, if it is hung at this moment; nullopt if not, or
// not surely.
std::optional<Hang> hangOf(const std::vector<pid_t> &roots, const std::string &name);

// While one lives, the check has a signal to send from another thread
// later (a burst of Ctrl+C, say): no run is taken to have hung.
class SendScheduled {
public:
    SendScheduled();
    ~SendScheduled();
    SendScheduled(const SendScheduled &) = delete;
    SendScheduled &operator=(const SendScheduled &) = delete;
};

// Looked at again and again while a check waits for a run: whether it has
// been hung, the same way, for hangWindow.
class HangWatch {
public:
    bool hung(const std::vector<pid_t> &roots, const std::string &name);
    const std::string &words() const { return seen_->words; }

private:
    Clock::time_point next_{};
    Clock::time_point since_{};
    std::optional<Hang> seen_;
};

}  // namespace harness
