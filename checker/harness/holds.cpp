/*
 * Converts hold points, schedules and log lines between the harness's types and the hold
 * protocol's C structs, leaving the wording and parsing of single points and lines to the
 * protocol's own functions. The board keeps one run's log and, for each point, the process held
 * there and whether it may go on. One side logs lines, marks a point held and asks letGo; the
 * other reads lines, asks heldAt and calls release. One mutex guards all that changes on the
 * board.
 */
#include "holds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "files.h"
#include "hold.h"

namespace harness {

namespace {

// The protocol's names are a fixed size: a longer one is no name of it.
bool copyName(char (&to)[HOLD_NAME_SIZE], const std::string &from)
{
    if (from.size() >= sizeof to)
        return false;
    // The extra byte is the terminating NUL, for which the size check above left room.
    std::memcpy(to, from.c_str(), from.size() + 1);
    return true;
}

hold_point toC(const HoldPoint &point)
{
    // Zeroed first, so a name that copyName refuses comes out empty.
    hold_point c{};
    copyName(c.role, point.role);
    copyName(c.call, point.call);
    c.after = point.after ? 1 : 0;
    c.nth = point.nth;
    return c;
}

HoldPoint fromC(const hold_point &point)
{
    return {point.role, point.after != 0, point.call, point.nth};
}

}  // namespace

std::string HoldPoint::text() const
{
    hold_text text;
    hold_clear(&text);
    hold_point c = toC(*this);
    hold_add_point(&text, &c);
    return text.data;
}

std::string withoutKernelHolds(const std::string &what)
{
    return "only the kernel can " + what +
           " whatever route a program takes to it, and here it stops no call for the checker (a system call "
           "filter above signals-check already listens)";
}

std::string scheduleText(const Schedule &schedule)
{
    std::string text;
    for (const auto &point : schedule)
        text += (text.empty() ? "" : "; ") + point.text();
    return text;
}

std::optional<Schedule> parseSchedule(std::string_view text)
{
    // hold_parse_order takes no length, and a string_view need not end in a NUL, so it gets a
    // terminated copy.
    std::string terminated(text);
    hold_point points[HOLD_MAX_POINTS];
    int count = hold_parse_order(terminated.c_str(), points, HOLD_MAX_POINTS);
    // The length comparison refuses text with a NUL inside, of which the parser would see only the
    // front.
    if (count <= 0 || std::strlen(terminated.c_str()) != terminated.size())
        return std::nullopt;
    Schedule schedule;
    for (int i = 0; i < count; ++i)
        schedule.push_back(fromC(points[i]));
    return schedule;
}

std::string LogLine::text() const
{
    // Indexed by Event, so the order must follow that enum's: Held is 1 and picks HOLD_HELD.
    static constexpr hold_event events[] = {HOLD_CALL, HOLD_HELD, HOLD_RELEASED, HOLD_INTERRUPTED, HOLD_ALARM};
    hold_line line{};
    line.pid = pid;
    line.event = events[static_cast<int>(event)];
    line.point = toC({role, after, call, nth});
    line.sig = sig;
    line.at = alarmAt;
    hold_text text;
    hold_clear(&text);
    hold_add_line(&text, &line);
    return text.data;
}

std::optional<LogLine> LogLine::parse(std::string_view text)
{
    hold_line line{};
    if (!hold_parse_line(text.data(), text.data() + text.size(), &line))
        return std::nullopt;
    // The reverse table, indexed by the protocol's event number; a change to either enum must be
    // made in both tables.
    static constexpr Event events[] = {Event::Call, Event::Held, Event::Released, Event::Interrupted, Event::Alarm};
    LogLine parsed;
    parsed.pid = static_cast<pid_t>(line.pid);
    parsed.event = events[line.event];
    parsed.role = line.point.role;
    parsed.call = line.point.call;
    parsed.nth = line.point.nth;
    parsed.after = line.point.after != 0;
    parsed.sig = line.sig;
    parsed.alarmAt = line.at;
    return parsed;
}

// The sizes come from points_, which is declared first and so already filled; the parameter has
// been moved from by then. A pid of -1 means that nobody has been held yet.
HoldBoard::HoldBoard(Schedule points)
    : points_(std::move(points)), held_(points_.size(), -1), go_(points_.size(), false)
{
}

void HoldBoard::log(LogLine line)
{
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
}

void HoldBoard::held(std::size_t point, pid_t pid)
{
    std::lock_guard lock(mutex_);
    if (point < held_.size())
        held_[point] = pid;
}

// Doesn't block. Once released, a point stays so, even if release came before held.
bool HoldBoard::letGo(std::size_t point) const
{
    std::lock_guard lock(mutex_);
    return point < go_.size() && go_[point];
}

// Copies under the lock, so the caller's lines stay valid while more are logged. A `from` at or
// past the end adds nothing.
void HoldBoard::linesFrom(std::size_t from, std::vector<LogLine> &into) const
{
    std::lock_guard lock(mutex_);
    for (std::size_t i = from; i < lines_.size(); ++i)
        into.push_back(lines_[i]);
}

// Still gives the pid after release, which changes only go_.
std::optional<pid_t> HoldBoard::heldAt(std::size_t point) const
{
    std::lock_guard lock(mutex_);
    if (point >= held_.size() || held_[point] == -1)
        return std::nullopt;
    return held_[point];
}

void HoldBoard::release(std::size_t point)
{
    std::lock_guard lock(mutex_);
    if (point < go_.size())
        go_[point] = true;
}

std::string HoldBoard::text() const
{
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto &line : lines_)
        text += line.text();
    return text;
}

}  // namespace harness
