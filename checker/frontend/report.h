// The report of a run over one build or many, as a person reads it: each
// build's part whole and in the order the builds were given, whatever order
// their checks end in (they run side by side). The part of the first build
// not yet whole is printed as it comes; the parts after it are held until
// it is. With a Progress, a line under the report says how far the run has
// got (on a terminal, drawn again each second), or a plain line follows
// each build's part (anywhere else). In a log (Order::Done), where a part
// held behind a slow build would leave nothing to read for minutes, each
// build's part is printed whole as soon as the build is done, whatever
// its place.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "progress.h"

namespace frontend {

class OrderedReport {
public:
    enum class ProgressLine { None, Live, Plain };
    enum class Order { Given, Done };
    // `names`: the builds, as given; their parts get a heading each when
    // there are more than one.
    OrderedReport(std::ostream &out, std::vector<std::string> names, Progress *progress, ProgressLine line,
                  Order order = Order::Given);
    OrderedReport(const OrderedReport &) = delete;
    OrderedReport &operator=(const OrderedReport &) = delete;

    // Text of a build's part, whole lines.
    void add(std::size_t build, const std::string &text);
    // The build's part is whole.
    void finish(std::size_t build);
    // On a terminal, draws the progress line again if a second has passed.
    void tick();
    // Prints what is held of the parts begun, in order, and takes the
    // progress line away: the report ends here.
    void end();

private:
    void show(const std::string &text);
    void heading(std::size_t build);
    void advance();
    void draw();
    void erase();

    std::ostream &out_;
    std::vector<std::string> names_;
    Progress *progress_;
    ProgressLine line_;
    bool byDone_;  // each part when its build is done (Order::Done, many builds)
    bool said_ = false;  // whether a part has been begun
    std::vector<std::string> held_;
    std::vector<bool> whole_, headed_;
    std::size_t current_ = 0;
    std::size_t drawn_ = 0;  // the length of the progress line on the screen
    ProgressClock::time_point lastDrawn_{};
};

// Whether stdout is a terminal that can take a line drawn again in place
// (not TERM=dumb).
bool liveTerminal();

}  // namespace frontend
