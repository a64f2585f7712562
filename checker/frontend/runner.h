// Running the checks of one build or of many side by side: each check in a
// process of its own, in its sandbox, with a deadline, a limit on its
// processes, caps, and a sweep after it of whatever its programs left;
// the checks of every build share the --jobs places, and the stress runs
// go on their own at the end. Each check's result comes from its judge
// down a channel of its own (see outcome.h), and is added to its build's
// part of the report as it comes.
#pragma once

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "catalogue.h"
#include "options.h"
#include "progress.h"
#include "report.h"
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
};

// A check running (runner.cpp), and what one found (outcome.h).
struct Job;
struct Outcome;

class Runner {
public:
    // `interrupted`: set by the caller's handler of SIGINT, SIGTERM and
    // SIGHUP to the signal that interrupted the run; no more checks start
    // then, and those running are ended. `done` is called as the last
    // check of a build ends, with the build's index.
    Runner(const Settings &settings, Limit limit, const volatile std::sig_atomic_t &interrupted, Report &report,
           Progress &progress, std::function<void(std::size_t)> done);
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
    // The notes on advice of a build, as the report shows them, held back
    // until the build's end (see signals_check.cpp).
    const std::string &notes(std::size_t build) const { return notes_.at(build); }
    // Checks ended unfinished by an interruption.
    std::size_t unfinished() const { return unfinished_; }

    // The most checks that mostly wait (Check::waits) that run at once:
    // they take no place, but each holds a sandbox and a process or two.
    static int waitingAtOnce(int jobs);

private:
    using Item = std::pair<std::size_t, const Check *>;  // a build's check
    void conclude(std::size_t build, const Check &check, const Outcome &outcome);
    void finish(std::size_t index, int status);
    void runAll(const std::vector<Item> &todo, int jobs, bool drain);
    void look();
    void besideBomb(int bomb);
    void endRunning();

    const Settings &settings_;
    Limit limit_;
    const volatile std::sig_atomic_t &interrupted_;
    Report &report_;
    Progress &progress_;
    std::function<void(std::size_t)> done_;
    const std::vector<Target> *targets_ = nullptr;
    std::vector<Job> running_;
    // Per build: the checks ended, with their records; when its checks ran.
    std::vector<std::vector<std::pair<const Check *, results::CheckRecord>>> ended_;
    std::vector<std::pair<ProgressClock::time_point, ProgressClock::time_point>> spans_;
    std::vector<std::string> notes_;
    // Under RLIMIT_NPROC every program of the user counts against the
    // limit of each: while one forks without end, a program beside it may
    // be refused a fork of its own. A check that fails then is run again.
    std::vector<Item> again_;
    std::size_t unfinished_ = 0;
};

}  // namespace frontend
