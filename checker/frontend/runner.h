// Running the checks of one build: each in a process of its own, in its
// sandbox, with a deadline, a limit on its processes, caps, and a sweep
// after it of whatever its programs left; several at a time, the stress
// runs on their own at the end. Each check's result comes from its judge
// down a channel of its own (see outcome.h), and is printed as it comes.
#pragma once

#include <csignal>
#include <cstddef>
#include <utility>
#include <vector>

#include "catalogue.h"
#include "options.h"
#include "results.h"

namespace frontend {

// How the processes of a check are held to contain::processLimit: a pids
// cgroup of its own (which binds root too), RLIMIT_NPROC set by the harness
// (an ordinary user), or nothing but the watch in runAll (root where no
// pids cgroup can be made).
enum class Limit { Cgroup, Nproc, None };

// A check running (runner.cpp).
struct Job;

class Runner {
public:
    // `interrupted`: set by the caller's handler of SIGINT, SIGTERM and
    // SIGHUP to the signal that interrupted the run; no more checks start
    // then, and those running are ended.
    Runner(const Settings &settings, Limit limit, const volatile std::sig_atomic_t &interrupted);
    Runner(const Runner &) = delete;
    Runner &operator=(const Runner &) = delete;
    ~Runner();

    void run(const std::vector<const Check *> &checks);

    // The records of the checks run, as the checks are listed (by
    // program), not as they happened to end.
    std::vector<results::CheckRecord> records() const;
    // Checks ended unfinished by an interruption.
    std::size_t unfinished() const { return unfinished_; }

private:
    void finish(std::size_t index, int status);
    void runAll(const std::vector<const Check *> &todo, int jobs, bool drain);
    void besideBomb(int bomb);
    void endRunning();

    const Settings &settings_;
    Limit limit_;
    const volatile std::sig_atomic_t &interrupted_;
    std::vector<Job> running_;
    std::vector<std::pair<const Check *, results::CheckRecord>> done_;
    // Under RLIMIT_NPROC every program of the user counts against the
    // limit of each: while one forks without end, a program beside it may
    // be refused a fork of its own. A check that fails then is run again.
    std::vector<const Check *> again_;
    std::size_t unfinished_ = 0;
};

}  // namespace frontend
