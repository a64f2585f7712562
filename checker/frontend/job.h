// A check running, as the runner keeps it: its process, its channel, its
// cgroups and deadline; and the watch on its programs and its judge as it
// runs, every few milliseconds (see Runner::look).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "caps.h"
#include "catalogue.h"
#include "contain.h"

namespace frontend {

struct Job {
    using Clock = std::chrono::steady_clock;
    std::size_t build;
    const Check *check;
    pid_t pid;
    std::filesystem::path dir;
    Clock::time_point start;
    // Its time, counted from when its judge first spoke (began): setting up
    // its sandbox, before any program runs, is the checker's own work, and
    // on a crowded machine it can wait long behind other sandboxes' mounts.
    // Until then the same time again is allowed for the setting up.
    Clock::duration limit;
    std::optional<contain::PidsGroup> group;  // the check's pids cgroup, if Limit::Cgroup
    long limitHits = 0;                       // forks refused at the group's limit, as last seen
    std::size_t bomb = 0;                     // processes ended by the watch for forking without end
    long threaded = 0;                        // processes in the group when threads, not forks, met its limit
    bool besideBomb = false;                  // another check forked without end while this one ran
    unsigned sandbox = 0;                     // the parts of its sandbox
    std::optional<contain::MemoryGroup> memory{};  // its memory cgroup, if one can be made
    Clock::time_point looked{};               // when its processes' memory and files were last looked at
    std::vector<std::string> capsReached{};   // caps that signals-check saw its programs reach
    int tasks = contain::processLimit;        // the most its programs may have at once
    int channel = -1;                         // where its judge sends what it found (see protocol.h)
    std::string received{};                   // what came on it so far
    std::string disturbed{};                  // what was seen done to its judge, if anything
    std::optional<Clock::time_point> began{};  // when its judge first sent something
};

// Removes what an ended check leaves: its cgroups, once they have ended
// what is left in them, then its folder. It is done as each check ends,
// on the thread that forks the checks: a thread of its own beside that
// fork was tried, and a fork made while it was inside the sanitizers'
// allocator (which takes no care of fork) left the child waiting for ever
// on the allocator's lock.
void removeLeftovers(Job &job);

// Takes what the check's judge has sent so far, without waiting.
void takeRecord(Job &job);

// Whether a check has run past its time (see Job::limit).
bool pastDeadline(const Job &job);

// Ends a check's programs as soon as they fork without end; true if it did.
bool watch(Job &job);

// Caps on memory and open files, and whether the check's judge was
// stopped: programs at a cap are ended.
void watchCaps(Job &job, const contain::Caps &caps);

}  // namespace frontend
