// A check running, as the runner keeps it: its process, its channel, its
// cgroups and deadline; and the watch on its programs and its judge as it
// runs, every few milliseconds (see Runner::look).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

// What ended checks leave, removed on a thread of its own: each one's
// folder, and its cgroups, once what is left in them is ended. It takes a
// few milliseconds a check (a cgroup is removed only once the kernel has
// emptied it), which the thread that starts the checks and reads their
// results would otherwise spend for each of the thousands of a class's,
// one after another, while their places stand idle; separate runs side by
// side spread it over as many threads.
// (Its mutex and thread make it one of a kind: it cannot be copied.)
class Leftovers {
public:
    Leftovers();
    ~Leftovers();

    // Takes the job's folder and cgroups; it has been judged.
    void remove(Job &job);
    // Returns once everything given so far is removed.
    void finish();

private:
    struct Left {
        std::filesystem::path dir;
        std::optional<contain::PidsGroup> group;
        std::optional<contain::MemoryGroup> memory;
    };
    void work();

    std::mutex mutex_;
    std::condition_variable given_, removed_;
    std::deque<Left> todo_;
    std::size_t removing_ = 0;
    bool stop_ = false;
    std::thread thread_;  // last: it starts once the rest is made
};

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
