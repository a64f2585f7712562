// Running the checks of one build or of many side by side: each check in a
// process of its own, in its sandbox, with a deadline, a limit on its
// processes, caps, and a sweep after it of whatever its programs left;
// the checks of every build share the --jobs places; the stress runs of
// one build go on their own at the end, a class's with each build. Each
// check's result comes from its judge down a channel of its own (see
// outcome.h), and is told to the run's listeners as it comes (events.h).
#pragma once

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "catalogue.h"
#include "events.h"
#include "options.h"
#include "progress.h"
#include "results.h"
#include "sandbox.h"

namespace frontend {

// How the processes of a check are held to contain::processLimit: a pids
// cgroup of its own (which binds root too), RLIMIT_NPROC set by the harness
// (an ordinary user), or nothing but the watch in runAll (root where no
// pids cgroup can be made).
enum class Limit { Cgroup, Nproc, None };

// One build to check.
struct Target {
    std::string name;              // the folder as given to --bin
    std::filesystem::path bin;     // the same, absolute
    std::filesystem::path copy;    // its programs and files as the run began, which its checks run (snapshot.h)
    sandbox::Layout layout;        // what each of its checks sees: its own folder, not another build's
    std::map<std::string, std::string> missing;  // its programs that cannot be checked, with why
    std::vector<const Check *> checks;           // the checks asked of it, but of those programs
    std::string others;  // the other builds' programs, where its checks could run them (contain::otherProgramsVariable)
    std::string own;     // its own beside them (contain::ownProgramsVariable)
};

// A check running (job.h), and what one found (outcome.h).
struct Job;
struct Outcome;

class Runner {
public:
    // `interrupted`: set by the caller's handler of SIGINT, SIGTERM and
    // SIGHUP to the signal that interrupted the run; no more checks start
    // then, and those running are ended. Each listener is told of the
    // run's events (events.h), in the order given.
    Runner(const Settings &settings, Limit limit, const volatile std::sig_atomic_t &interrupted,
           std::vector<RunListener *> listeners);
    Runner(const Runner &) = delete;
    Runner &operator=(const Runner &) = delete;
    ~Runner();

    void run(const std::vector<Target> &targets);

    // The records of the checks of a build run so far, as the checks are
    // listed (by program), not as they happened to end.
    std::vector<results::CheckRecord> records(std::size_t build) const;
    // Whether every check of the build has its record.
    bool whole(std::size_t build) const;
    // When a build's first check started and its last ended.
    std::pair<ProgressClock::time_point, ProgressClock::time_point> span(std::size_t build) const;
    // Checks ended unfinished by an interruption.
    std::size_t unfinished() const { return unfinished_; }

    // The most checks that mostly wait (Check::waits) that run at once
    // for `builds` builds: they take no place, but each holds a sandbox,
    // a descriptor and a process or two.
    static int waitingAtOnce(int jobs, std::size_t builds, Limit limit);
    // The most of the other ordinary checks that run at once for `builds`
    // builds, given --jobs.
    static int busyAtOnce(int jobs, std::size_t builds);
    // The places of the checks that take one, for `builds` builds: those
    // of busyAtOnce, or --jobs as given.
    static int places(const Settings &settings, std::size_t builds);
    // Whether each build's stress runs go with its other checks, rather
    // than after every build's (see run).
    static bool stressWithBuild(std::size_t builds);

private:
    using Item = std::pair<std::size_t, const Check *>;  // a build's check
    void conclude(std::size_t build, const Check &check, const Outcome &outcome);
    void buildEnded(std::size_t build);
    void finish(std::size_t index, int status);
    void runAll(const std::vector<Item> &todo, int jobs, bool drain);
    void launch(const Item &item);
    void launchBusy(std::vector<Item> &busy, int jobs);
    void watchRunning();
    void besideBomb(int bomb);
    void endRunning();

    const Settings &settings_;
    Limit limit_;
    const volatile std::sig_atomic_t &interrupted_;
    std::vector<RunListener *> listeners_;
    const std::vector<Target> *targets_ = nullptr;
    std::vector<Job> running_;
    ProgressClock::time_point looked_{};  // when the channels and forks were last looked at
    // Per build: the checks ended, with their records; when its checks ran.
    std::vector<std::vector<std::pair<const Check *, results::CheckRecord>>> ended_;
    std::vector<std::pair<ProgressClock::time_point, ProgressClock::time_point>> spans_;
    // Under RLIMIT_NPROC every program of the user counts against the
    // limit of each: while one forks without end, a program beside it may
    // be refused a fork of its own. A check that fails then is run again.
    std::vector<Item> again_;
    std::size_t unfinished_ = 0;
};

}  // namespace frontend
