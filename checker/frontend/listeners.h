// The listeners of a run's events (events.h) that signals-check sets
// going: the progress line's facts, the copies of the builds, and the
// report in the builds' order, each told only what the runner emits.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "events.h"
#include "progress.h"
#include "report.h"
#include "results.h"

namespace frontend {

class ProgressListener final : public RunListener {
public:
    explicit ProgressListener(Progress &progress) : progress_(progress) {}
    void checkPlanned(std::size_t build, const Check &check) override;
    void checkStarted(std::size_t build, const Check &check, ProgressClock::time_point at) override;
    void checkEnded(std::size_t build, const Check &check, const results::CheckRecord &record) override;
    void buildEnded(std::size_t build, const BuildChecked &checked) override;

private:
    Progress &progress_;
};

// Calls `drop` with a build's index as its checks are done: its copies
// (snapshot.h) are removed then, not at the end of the run.
class BuildEndListener final : public RunListener {
public:
    explicit BuildEndListener(std::function<void(std::size_t)> drop) : drop_(std::move(drop)) {}
    void buildEnded(std::size_t build, const BuildChecked &) override { drop_(build); }

private:
    std::function<void(std::size_t)> drop_;
};

// Each check's lines as it ends, but the notes on advice, held until the
// build's end (shown only if it failed nothing); the build's conclusion as
// it ends, of the build that `make` makes of its records.
class OrderedReportListener final : public RunListener {
public:
    using Make = std::function<results::Build(std::size_t, const BuildChecked &)>;
    OrderedReportListener(OrderedReport &report, bool colour, bool unicode, Make make)
        : report_(report), colour_(colour), unicode_(unicode), make_(std::move(make))
    {
    }
    void checkEnded(std::size_t build, const Check &check, const results::CheckRecord &record) override;
    void checksRunAgain(std::size_t build, std::size_t count) override;
    void buildEnded(std::size_t build, const BuildChecked &checked) override;
    void waiting() override { report_.tick(); }
    // A build's conclusion, with its notes on advice, where the run ended
    // before its checks did.
    void conclude(std::size_t build, const results::Build &checked);

private:
    OrderedReport &report_;
    bool colour_, unicode_;
    Make make_;
    std::map<std::size_t, std::string> notes_;
};

}  // namespace frontend
