// What a run says as it goes, to whoever listens: the progress line, the
// report in the builds' order, the copies of the builds. The runner emits
// each event to its listeners in the order they were given, and knows
// none of them; a listener learns of the run only from the events.
#pragma once

#include <chrono>
#include <cstddef>
#include <utility>
#include <vector>

#include "catalogue.h"
#include "results.h"

namespace frontend {

// A build's checks as they ended: their records, as the checks are listed
// (by program), not as they happened to end; when its first check started
// and its last ended; and whether every check has its record.
struct BuildChecked {
    std::vector<results::CheckRecord> records;
    std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point> span;
    bool whole = true;
};

class RunListener {
public:
    virtual ~RunListener() = default;
    // A check of a build will run, as the run begins.
    virtual void checkPlanned(std::size_t /*build*/, const Check & /*check*/) {}
    virtual void checkStarted(std::size_t /*build*/, const Check & /*check*/, std::chrono::steady_clock::time_point /*at*/) {}
    // Its record, as it ends.
    virtual void checkEnded(std::size_t /*build*/, const Check & /*check*/, const results::CheckRecord & /*record*/) {}
    // Checks that failed beside one that forked without end, run again.
    virtual void checksRunAgain(std::size_t /*build*/, std::size_t /*count*/) {}
    // Every check of the build has its record.
    virtual void buildEnded(std::size_t /*build*/, const BuildChecked & /*checked*/) {}
    // Every few milliseconds while checks run.
    virtual void waiting() {}
};

}  // namespace frontend
