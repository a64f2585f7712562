// How far a run has got, for the person waiting on it: on a terminal, one
// line under the report that names the build and the check now running,
// and about how long is left; elsewhere (a pipe, a file, TERM=dumb), a
// plain line as each build's report ends. The time left comes from each
// check's usual time in the registry, corrected by how much longer than
// usual its build's checks, and all checks, have taken so far; a check
// that runs past that time counts as about to end, so that the estimate
// never counts up while one hangs.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "catalogue.h"

namespace frontend {

using ProgressClock = std::chrono::steady_clock;

// What is left of a run, for the estimate.
struct Work {
    enum class Place { Busy, Waits, Stress };  // see Runner::run
    struct Item {
        Place place = Place::Busy;
        long expectedMs = 0;
        long elapsedMs = -1;  // running for so long; -1: not started
    };
    std::vector<Item> items;
    int jobs = 1;           // the places of the busy checks (Runner::places)
    int waiting = 32;       // the most checks that wait that run at once
    double pace = 1;        // how much longer than usual checks take here
    bool stressBeside = false;  // the stress runs take places beside the others (Runner::stressWithBuild)
};

// About how long the work left takes, in seconds.
long secondsLeft(const Work &work);

// "about 40 s left", "about 3 min left", "less than 5 s left"
std::string leftWords(long seconds);

class Progress {
public:
    // `jobs`: the places of the busy checks; `stressBeside`: whether the
    // stress runs take them beside the others, or come after them.
    Progress(std::vector<std::string> builds, int jobs, int waiting, int stress, bool stressBeside = false);

    void planned(std::size_t build, const Check &check);
    void started(std::size_t build, const Check &check, ProgressClock::time_point at);
    void ended(std::size_t build, const Check &check, long ms);
    void finished(std::size_t build);

    // The line under the report, at most `width` characters:
    // "[2 of 8 builds checked; now 3 chen/bin relay every order of ... and 5 more; about 40 s left]"
    std::string line(ProgressClock::time_point now, std::size_t width) const;
    // The plain line after a build's report: "[build 3 of 8 checked; 5 of 8 done, about 1 min left]"
    std::string plain(std::size_t build, ProgressClock::time_point now) const;

private:
    struct Entry {
        std::size_t build;
        const Check *check;
        ProgressClock::time_point started;
        bool running = false;
        bool ended = false;
    };
    double pace(std::size_t build, const Check &check) const;
    long expected(std::size_t build, const Check &check) const;
    long left(ProgressClock::time_point now) const;
    // What runs now: the check running longest, and how many beside it.
    std::string running() const;

    std::vector<std::string> builds_;
    std::vector<bool> finished_;
    int jobs_, waiting_, stress_;
    bool stressBeside_;
    std::vector<Entry> entries_;
    // The time the checks ended so far took, and their usual time: of
    // those that wait, and of each build's that take a place.
    struct Spent {
        double actualMs = 0, usualMs = 0;
    };
    Spent waited_;
    std::vector<Spent> spentBy_;
    // The time each check took in the builds checked so far, by its id.
    std::map<std::string, std::pair<double, int>> measured_;
};

}  // namespace frontend
