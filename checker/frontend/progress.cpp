#include "progress.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "shown.h"

namespace frontend {

namespace {

// The dots count towards the limit: 12 characters cut to 10 keep 7 and "...". At 3 or fewer there
// is no room for dots beside text, so the text is just chopped.
std::string cut(const std::string &text, std::size_t most)
{
    if (text.size() <= most)
        return text;
    return most > 3 ? text.substr(0, most - 3) + "..." : text.substr(0, most);
}

}  // namespace

long secondsLeft(const Work &work)
{
    double busy = 0, longestBusy = 0, waits = 0, longestWait = 0, stress = 0;
    for (const auto &item : work.items) {
        double expected = static_cast<double>(item.expectedMs) * work.pace;
        // A check past its usual time is taken to be about to end: nothing
        // is known of how long it will still take, and a hang must not make
        // the time left grow.
        double remaining = item.elapsedMs < 0 ? expected : std::max(0.0, expected - static_cast<double>(item.elapsedMs));
        switch (item.place) {
        case Work::Place::Busy:
            busy += remaining;
            longestBusy = std::max(longestBusy, remaining);
            break;
        case Work::Place::Waits:
            waits += remaining;
            longestWait = std::max(longestWait, remaining);
            break;
        case Work::Place::Stress:
            stress += remaining;
            if (work.stressBeside) {
                busy += remaining;
                longestBusy = std::max(longestBusy, remaining);
            }
            break;
        }
    }
    if (work.stressBeside)
        stress = 0;
    double beside = std::max({busy / std::max(1, work.jobs), longestBusy, longestWait, waits / std::max(1, work.waiting)});
    double ms = beside + stress / std::min(std::max(1, work.jobs), 2);
    return static_cast<long>(std::ceil(ms / 1000));
}

std::string leftWords(long seconds)
{
    if (seconds < 5)
        return "less than 5 s left";
    // Rounds up to a multiple of 5: 40 stays 40, 41 becomes 45 and 99 becomes 100.
    if (seconds < 100)
        return "about " + std::to_string((seconds + 4) / 5 * 5) + " s left";
    // Rounds to the nearest minute: 149 s gives 2 and 150 s gives 3.
    return "about " + std::to_string((seconds + 30) / 60) + " min left";
}

Progress::Progress(std::vector<std::string> builds, int jobs, int waiting, int stress, bool stressBeside)
    : builds_(std::move(builds)), finished_(builds_.size(), false), jobs_(jobs), waiting_(waiting), stress_(stress),
      stressBeside_(stressBeside), spentBy_(builds_.size())
{
}

// Keeps the address of the check, not a copy: the check must outlive this object, and later calls
// must pass the same object, since entries are matched by address.
void Progress::planned(std::size_t build, const Check &check)
{
    entries_.push_back({build, &check, {}});
}

void Progress::started(std::size_t build, const Check &check, ProgressClock::time_point at)
{
    for (auto &entry : entries_)
        if (entry.build == build && entry.check == &check && !entry.running && !entry.ended) {
            entry.running = true;
            entry.started = at;
            return;
        }
}

void Progress::ended(std::size_t build, const Check &check, long ms)
{
    for (auto &entry : entries_)
        if (entry.build == build && entry.check == &check && entry.running) {
            entry.running = false;
            entry.ended = true;
            auto &[sum, count] = measured_[check.id];
            sum += static_cast<double>(ms);
            ++count;
            Spent &spent = check.waits ? waited_ : spentBy_[build];
            spent.actualMs += static_cast<double>(ms);
            spent.usualMs += static_cast<double>(check.usual.at(stress_));
            return;
        }
}

void Progress::finished(std::size_t build)
{
    if (build < finished_.size())
        finished_[build] = true;
}

// How much slower than usual a check takes here. One that waits: as those
// that wait have so far (the machine's load). One that takes a place: as
// its build's own have (a build whose checks run out their time takes
// longer in every program), starting from the middle build's of those
// begun and the usual (the lower of two in the middle), since a few
// failing builds' timeouts say nothing of the others'. A build not begun
// says nothing of the machine: a class's builds begin one after another,
// most of them late in its run. The first few checks say little.
double Progress::pace(std::size_t build, const Check &check) const
{
    auto ratio = [&](const Spent &spent, double settle, double prior) {
        return std::clamp((spent.actualMs + settle * prior) / (spent.usualMs + settle), 0.5, 4.0);
    };
    if (check.waits)
        return ratio(waited_, 5000, 1);
    std::vector<double> paces = {1};  // the usual, as one build more
    for (const Spent &spent : spentBy_)
        if (spent.usualMs > 0)
            paces.push_back(ratio(spent, 2000, 1));
    auto middle = paces.begin() + static_cast<std::ptrdiff_t>((paces.size() - 1) / 2);
    std::nth_element(paces.begin(), middle, paces.end());
    return ratio(spentBy_[build], 2000, *middle);
}

// A check's time in a build: its usual time at the build's pace, and,
// as more builds have run it, more what it took in them; the first builds
// of a class say little of the next (one that ran out of its time in a
// failing build does not in a correct one).
long Progress::expected(std::size_t build, const Check &check) const
{
    const double weight = 4;  // of the usual time, in builds
    double usual = static_cast<double>(check.usual.at(stress_)) * pace(build, check);
    auto found = measured_.find(check.id);
    if (found == measured_.end())
        return std::lround(usual);
    auto [sum, count] = found->second;
    return std::lround((weight * usual + sum) / (weight + count));
}

long Progress::left(ProgressClock::time_point now) const
{
    Work work;
    work.jobs = jobs_;
    work.waiting = waiting_;
    work.stressBeside = stressBeside_;
    for (const auto &entry : entries_) {
        if (entry.ended)
            continue;
        Work::Item item;
        item.place = entry.check->stress() ? Work::Place::Stress
                     : entry.check->waits      ? Work::Place::Waits
                                               : Work::Place::Busy;
        item.expectedMs = expected(entry.build, *entry.check);
        if (entry.running)
            item.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - entry.started).count();
        work.items.push_back(item);
    }
    return secondsLeft(work);
}

// "chen/bin relay every order of its signal events gives a correct run, and 5 more"
std::string Progress::running() const
{
    const Entry *longest = nullptr;
    int running = 0;
    for (const auto &entry : entries_) {
        if (!entry.running)
            continue;
        ++running;
        if (!longest || entry.started < longest->started)
            longest = &entry;
    }
    if (!longest)
        return "";
    std::string text = (builds_.size() > 1 ? results::safeLine(builds_[longest->build]) + " " : "") +
                       longest->check->program + " " + longest->check->words;
    if (running > 1)
        text += ", and " + std::to_string(running - 1) + " more";
    return text;
}

std::string Progress::line(ProgressClock::time_point at, std::size_t width) const
{
    std::string done;
    if (builds_.size() > 1) {
        done = std::to_string(std::count(finished_.begin(), finished_.end(), true)) + " of " +
               std::to_string(builds_.size()) + " builds checked";
    } else {
        auto ended = std::count_if(entries_.begin(), entries_.end(), [](const Entry &e) { return e.ended; });
        done = std::to_string(ended) + " of " + std::to_string(entries_.size()) + " checks done";
    }
    std::string tail = "; " + leftWords(left(at)) + "]";
    std::string what = running();
    std::string head = "[" + done + (what.empty() ? "" : "; now ");
    // The sizes are unsigned, so the comparison comes first: a head and tail wider than the line
    // must give 0 and not wrap to a huge room.
    std::size_t room = width > head.size() + tail.size() ? width - head.size() - tail.size() : 0;
    // The count and the time left always show; what runs fills the rest.
    std::string line = head + cut(what, room) + tail;
    // Reached when the head and tail alone exceed the width; then even they are cut, so that the
    // line never passes the width.
    return line.size() <= width ? line : cut(line, width);
}

std::string Progress::plain(std::size_t build, ProgressClock::time_point at) const
{
    // Counts every finished build, also those later than `build`, so the second number can run
    // ahead of the first.
    auto done = std::count(finished_.begin(), finished_.end(), true);
    std::string line = "[build " + std::to_string(build + 1) + " of " + std::to_string(builds_.size()) + " checked; " +
                       std::to_string(done) + " of " + std::to_string(builds_.size()) + " done";
    if (static_cast<std::size_t>(done) < builds_.size())
        line += ", " + leftWords(left(at));
    return line + "]";
}

}  // namespace frontend
