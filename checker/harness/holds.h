// The hold protocol (checker/hold/hold.h) in the harness's own types: a
// hold point and an order of them, a line of a held run's log; and the
// board on which the kernel's holds (notify.h), which run in the check's
// own process, keep that log and their holds for the exploration
// (explore.h) to read, where the fault library keeps them in files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

// A process of the program held just before or just after its nth call of
// one name, counted in that process: "parent held before sigsuspend#2".
// Roles: parent (the program started), childK (the child of its K-th fork),
// childK.J further down.
struct HoldPoint {
    std::string role;
    bool after = false;
    std::string call;
    int nth = 1;
    std::string text() const;
    bool operator==(const HoldPoint &) const = default;
};

// The points held in one run, in the words of an "order:" line:
// "child1 held after kill#1; parent held before sigsuspend#1".
using Schedule = std::vector<HoldPoint>;
std::string scheduleText(const Schedule &schedule);
// An order as a person may give it (--replay): one to eight points;
// nullopt if it is not one.
std::optional<Schedule> parseSchedule(std::string_view text);

// Why a check that rests on the kernel's holds is not run where the kernel
// stops no call for the checker: only it can `what` ("keep a call from
// being made", say) whatever route a program takes to the call.
std::string withoutKernelHolds(const std::string &what);

// A line of a held run's log.
struct LogLine {
    enum class Event { Call, Held, Released, Interrupted, Alarm };
    pid_t pid = -1;
    Event event = Event::Call;
    std::string role;
    std::string call;       // Call, Held
    int nth = 0;            // Call, Held
    bool after = false;     // Held
    int sig = -1;           // Call: the signal it is for, or -1
    long long alarmAt = 0;  // Alarm: when it rings (CLOCK_MONOTONIC ms), 0 if cleared
    // As the log has it, with its newline.
    std::string text() const;
    // A line without its newline; nullopt if it is not one.
    static std::optional<LogLine> parse(std::string_view text);
};

// Where the kernel's holds keep a run's log and its holds, shared between
// the thread that answers the program's calls and the check. The log is
// kept in the order of its lines.
class HoldBoard {
public:
    explicit HoldBoard(Schedule points);
    HoldBoard(const HoldBoard &) = delete;
    HoldBoard &operator=(const HoldBoard &) = delete;

    const Schedule &points() const { return points_; }

    // The holding side.
    void log(LogLine line);
    void held(std::size_t point, pid_t pid);
    bool letGo(std::size_t point) const;

    // The check's side: the lines from `from` on, appended to `into`;
    // the process held at a point, once it is; letting it go.
    void linesFrom(std::size_t from, std::vector<LogLine> &into) const;
    std::optional<pid_t> heldAt(std::size_t point) const;
    void release(std::size_t point);
    // The log as the fault library writes it to its file.
    std::string text() const;

private:
    const Schedule points_;
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
    std::vector<pid_t> held_;
    std::vector<bool> go_;
};

}  // namespace harness
