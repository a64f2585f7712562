/*
 * Writes the text of many builds to one stream while keeping a progress line, if there is one,
 * below it. Text goes out at once or into a buffer for its build, and a build's end releases what
 * was held. Both ways out pass through one routine that rubs the progress line out, writes, and
 * draws it again. The caller marks each build's end, ticks in between, and ends the report last.
 */
#include "report.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "shown.h"

namespace frontend {

namespace {

std::size_t terminalWidth()
{
    struct winsize size {};
    // Asked again at each draw, so a resized window is followed; a failed call or a width of 0
    // gives 80.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

}  // namespace

bool liveTerminal()
{
    const char *term = std::getenv("TERM");
    return isatty(STDOUT_FILENO) && !(term && std::strcmp(term, "dumb") == 0);
}

// Without a Progress the line kind becomes None, and that alone keeps progress_ from being used
// while null.
OrderedReport::OrderedReport(std::ostream &out, std::vector<std::string> names, Progress *progress, ProgressLine line,
                             Order order)
    : out_(out), names_(std::move(names)), progress_(progress), line_(progress ? line : ProgressLine::None),
      byDone_(order == Order::Done && names_.size() > 1), held_(names_.size()), whole_(names_.size(), false),
      headed_(names_.size(), false)
{
    if (!names_.empty() && !byDone_)
        heading(0);
    draw();
}

void OrderedReport::heading(std::size_t build)
{
    if (headed_[build])
        return;
    headed_[build] = true;
    bool first = !said_;
    said_ = true;
    if (names_.size() > 1)
        show(std::string(first ? "" : "\n") + "build " + std::to_string(build + 1) + " of " +
             std::to_string(names_.size()) + ": " + results::safeLine(names_[build]) + "\n");
}

void OrderedReport::show(const std::string &text)
{
    if (text.empty())
        return;
    erase();
    out_ << text;
    out_.flush();
    draw();
}

void OrderedReport::add(std::size_t build, const std::string &text)
{
    // With byDone_ even build 0 is held, since current_ then stays at 0.
    if (build == current_ && !byDone_)
        show(text);
    else
        held_[build] += text;
}

void OrderedReport::finish(std::size_t build)
{
    whole_[build] = true;
    if (!byDone_) {
        advance();
        return;
    }
    heading(build);
    show(held_[build]);
    held_[build].clear();
    if (line_ == ProgressLine::Plain)
        show(progress_->plain(build, ProgressClock::now()) + "\n");
}

// Past each part that is whole, to the next, which is shown from its
// start.
void OrderedReport::advance()
{
    // If builds 1 and 2 end before 0, only their flags are set; when 0 ends, this loop prints both
    // and stops at 3.
    while (current_ < names_.size() && whole_[current_]) {
        if (line_ == ProgressLine::Plain && names_.size() > 1)
            show(progress_->plain(current_, ProgressClock::now()) + "\n");
        ++current_;
        if (current_ < names_.size()) {
            heading(current_);
            show(held_[current_]);
            held_[current_].clear();
        }
    }
}

void OrderedReport::tick()
{
    if (line_ == ProgressLine::Live && ProgressClock::now() - lastDrawn_ >= std::chrono::seconds(1)) {
        erase();
        draw();
    }
}

void OrderedReport::end()
{
    // The current build's text has already been shown, so in given order the search starts one
    // past it.
    for (std::size_t build = byDone_ ? 0 : current_ + 1; build < names_.size(); ++build)
        if (!held_[build].empty() && !(byDone_ && whole_[build])) {
            heading(build);
            show(held_[build]);
            held_[build].clear();
        }
    erase();
    line_ = ProgressLine::None;
}

// The progress line is written without a line end, under the report, and
// rubbed out with spaces before anything else is written: only a carriage
// return is needed of the terminal, no escape sequence, so that a run with
// colour turned off writes none.
void OrderedReport::draw()
{
    if (line_ != ProgressLine::Live)
        return;
    std::size_t width = terminalWidth();
    // One column stays free, 79 of 80, so that the line can't wrap and the carriage return still
    // reaches its start.
    std::string line = progress_->line(ProgressClock::now(), width > 1 ? width - 1 : width);
    out_ << "\r" << line << std::flush;
    drawn_ = line.size();
    lastDrawn_ = ProgressClock::now();
}

void OrderedReport::erase()
{
    if (drawn_ == 0)
        return;
    out_ << "\r" << std::string(drawn_, ' ') << "\r";
    drawn_ = 0;
}

}  // namespace frontend
