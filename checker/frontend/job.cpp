#include "job.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <utility>

#include "protocol.h"
#include "sandbox.h"

namespace frontend {

namespace {

using Clock = Job::Clock;

// Whether the check's judge was stopped by a signal: what no program can
// do where the kernel holds their signals to themselves (see guard.h), and
// would otherwise leave the check to run out of its time, not judged. A
// judge so disturbed is not trusted to go on: the check ends at once.
// (A tracing stop, 't', is not one: no program may trace a judge that is
// not dumpable, and LeakSanitizer, in the sanitizer build, stops the
// judge's own threads so as it ends.)
void watchJudge(Job &job, pid_t judge)
{
    if (!job.disturbed.empty())
        return;
    std::ifstream status("/proc/" + std::to_string(judge) + "/status");
    for (std::string line; std::getline(status, line);) {
        auto state = line.find_first_not_of(" \t", 6);
        if (line.starts_with("State:") && state != std::string::npos && line[state] == 'T') {
            job.disturbed = "its judge was stopped by a signal";
            kill(job.pid, SIGKILL);
        }
    }
}

}  // namespace

// Takes what the check's judge has sent so far. Past protocol::channelCap
// it is not what a judge sends: the check is ended, and fails.
void takeRecord(Job &job)
{
    char buffer[1 << 16];
    for (ssize_t n; job.channel != -1 && (n = read(job.channel, buffer, sizeof buffer)) != 0;) {
        if (n == -1) {
            if (errno == EINTR)
                continue;
            return;  // nothing more for now
        }
        if (job.received.size() + static_cast<std::size_t>(n) > protocol::channelCap) {
            job.disturbed = "its channel carried more than a record";
            kill(job.pid, SIGKILL);
            return;
        }
        if (!job.began)
            job.began = Clock::now();
        job.received.append(buffer, static_cast<std::size_t>(n));
    }
}

bool pastDeadline(const Job &job)
{
    return Clock::now() - job.began.value_or(job.start) > job.limit;
}

// Ends a check's programs as soon as they fork without end, rather than at
// the end of the check: the machine is spared hundreds of processes each
// trying to fork, and, under RLIMIT_NPROC (counted per user), the other
// checks running beside it are spared a full count. True if it did.
bool watch(Job &job)
{
    // The check's own processes (in a sandbox, also the namespace's first)
    // stay; the programs below the last of them go. Where a pids cgroup
    // counts the forks refused, they are looked for only once it has
    // refused one: a class keeps hundreds of checks going, each looked at
    // every few milliseconds.
    if (job.group) {
        long hits = job.group->limitHits();
        if (hits <= job.limitHits)
            return false;
        job.limitHits = hits;
        std::vector<pid_t> own = sandbox::chain(job.pid, job.sandbox);
        // The limit counts threads too: a runtime's threads that met it are
        // no forks, and the check says so itself.
        long processes = contain::processesIn(job.group->path()) - static_cast<long>(own.size());
        if (processes < static_cast<long>(contain::forkBombCount)) {
            job.threaded = std::max(job.threaded, processes);
            return false;
        }
        job.bomb = std::max(job.bomb, job.group->killAll({own.begin(), own.end()}));
        return true;
    }
    std::vector<pid_t> own = sandbox::chain(job.pid, job.sandbox);
    if (contain::below(own.back()).size() < contain::forkBombCount)
        return false;
    job.bomb = std::max(job.bomb, contain::sweep(own.back()));
    return true;
}

// Resident memory (where no memory cgroup holds it) and open files, looked
// at in the check's programs every 50 ms: programs at a cap are ended, and
// the check fails with it as the reason.
void watchCaps(Job &job, const contain::Caps &caps)
{
    using namespace std::chrono_literals;
    if (Clock::now() - job.looked < 50ms)
        return;
    job.looked = Clock::now();
    std::vector<pid_t> chain = sandbox::chain(job.pid, job.sandbox);
    pid_t checks = chain.back();
    if (chain.size() == (job.sandbox & sandbox::Pid ? 3u : 2u))
        watchJudge(job, checks);
    contain::Usage used = contain::usage(contain::below(checks));
    std::string why;
    if (!job.memory && used.residentBytes > static_cast<std::size_t>(caps.memoryMiB) << 20)
        why = caps.memoryReason();
    else if (used.mostFiles >= static_cast<std::size_t>(caps.openFiles))
        why = caps.filesReason();
    if (why.empty())
        return;
    if (std::find(job.capsReached.begin(), job.capsReached.end(), why) == job.capsReached.end())
        job.capsReached.push_back(why);
    contain::sweep(checks);
}

void removeLeftovers(Job &job)
{
    job.group.reset();
    job.memory.reset();
    std::error_code ignored;
    if (!job.dir.empty())
        std::filesystem::remove_all(std::exchange(job.dir, {}), ignored);
}

}  // namespace frontend
