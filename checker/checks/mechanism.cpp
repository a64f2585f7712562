// The mechanism each exercise is about, seen from the kernel's side: the
// relay's token goes by signals, and snooze wakes up by its alarm. A
// signal or an alarm is kept from happening (the call returns as if it had
// been made, and is not made): what comes only from it must not come.
#include <gtest/gtest.h>

#include <csignal>
#include <map>

#include "harness.h"
#include "relay_lines.h"

using namespace harness;

namespace {

// One pass of the token: who sends which signal to whom, and the line that
// says it arrived.
struct Hop {
    const char *name;
    int sender;  // 0 the parent, k its k-th child
    int sig;
    const char *sigName;
    const char *from, *to;
    std::size_t line;  // in relay::table
};

void PrintTo(const Hop &hop, std::ostream *out) { *out << hop.name; }

const Hop hops[] = {
    {"Child1Sigusr1ToParent", 1, SIGUSR1, "SIGUSR1", "child1", "the parent", 1},
    {"ParentSigusr1ToChild2", 0, SIGUSR1, "SIGUSR1", "the parent", "child2", 2},
    {"Child2Sigusr2ToParent", 2, SIGUSR2, "SIGUSR2", "child2", "the parent", 3},
    {"ParentSigusr2ToChild1", 0, SIGUSR2, "SIGUSR2", "the parent", "child1", 4},
};

// Reads the program's lines until `wanted` comes, or the fault has been met
// for `quiet` with nothing more, or `limit` is up. Whether it came.
bool comes(Process &p, const std::string &wanted, Duration quiet, Duration limit)
{
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        bool met = p.faultReached();
        auto line = p.readLine(met ? quiet : Duration(50));
        if (line && *line == wanted)
            return true;
        if (!line && met)
            return false;
        if (!line && !p.running())
            return false;
    }
    return false;
}

}  // namespace

class TokenBySignals : public testing::TestWithParam<Hop> {};

TEST_P(TokenBySignals, TheTokenGoesBySignals)
{
    const Hop &hop = GetParam();
    if (!kernelHolds())
        NOT_RUN(withoutKernelHolds("keep a call from being made"));
    hint("each process passes the token on with kill() and says it received it only once its signal has come; "
         "see kill(2), sigaction(2)");
    // The signal is kept back: the run stops there, and the line that says
    // it came must not come.
    Process p(program("relay"), {.fault = Fault{.call = "kill", .sig = hop.sig, .process = hop.sender, .lost = true},
                                 .watchEnds = true});
    const std::string &line = relay::table[hop.line];
    bool written = comes(p, line, scaled(1000ms), scaled(10s));
    std::string sig = hop.sigName;
    if (!p.faultReached()) {
        failure(std::string(hop.from) + " never sent " + sig + " to " + hop.to +
                " (by kill(), sigqueue(), raise() or any other call): the token must go by signals");
        return;
    }
    if (written)
        failure("\"" + line + "\" was written though the " + sig + " that " + hop.from + " sent " + hop.to +
                " never arrived (the check kept it back): that line must come from the signal, not another way");
}

namespace {

// Who writes each of relay::table's lines: the process its tag names.
const char *const writers[] = {"child1", "parent", "child2", "parent", "child1", "parent"};

std::string inWords(const std::string &role)
{
    return role == "parent" ? "the parent" : role;
}

// Reads the program's lines until all six have come or it has ended.
Process::Group readTheRelay(Process &p, Duration limit)
{
    auto deadline = Clock::now() + limit;
    for (std::size_t count = 0; count < relay::table.size() && Clock::now() < deadline;)
        if (p.readLine(Duration(50)))
            ++count;
        else if (!p.running())
            break;
    return p.waitGroup(scaled(5s));
}

}  // namespace

TEST(Relay, EachLineIsWrittenByTheProcessItNames)
{
    if (!kernelHolds())
        NOT_RUN(withoutKernelHolds("tell which process wrote a line"));
    hint("each process writes its own lines to standard output, the parent none of its children's; see write(2)");
    // Every write is noted as it is made, by whom, and goes through unchanged.
    Process p(program("relay"), {.fault = Fault{.call = "write"}, .watchEnds = true});
    auto group = readTheRelay(p, scaled(10s));
    // The roles are the processes in the order started: with another
    // number of children (a wrapper's shell that forks one of its own, say)
    // which of them is child1 is not known, and the count is failed where
    // it is checked.
    if (auto children = p.children(group).size(); p.childrenCounted() && children != 2) {
        notChecked("which process wrote each line (it started " + std::to_string(children) +
                   " child processes, not two, so which is child1 is not known)");
        return;
    }
    std::map<pid_t, std::string> streams, roles;
    for (const auto &written : p.writesSeen()) {
        streams[written.pid] += written.bytes;
        roles[written.pid] = written.role;
    }
    bool seen = false;
    for (const auto &[pid, text] : streams)
        for (const auto &line : relay::lines(text)) {
            auto found = std::find(relay::table.begin(), relay::table.end(), line);
            if (found == relay::table.end())
                continue;
            seen = true;
            std::string owner = writers[found - relay::table.begin()];
            const std::string &role = roles[pid];
            if (role == owner || role.starts_with(owner + "."))
                continue;
            std::string by = role == "unknown" ? "another process" : inWords(role);
            failure(inWords(owner) + "'s line \"" + line + "\" was written by " + by + " (PID " +
                    std::to_string(pid) + "): each process writes the lines that name it");
            return;
        }
    if (!seen)
        notChecked("which process wrote each line (no write of one to its standard output was seen)");
}

INSTANTIATE_TEST_SUITE_P(Relay, TokenBySignals, testing::ValuesIn(hops),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Snooze, TheWakeUpIsSigalrmFromItsAlarm)
{
    if (!kernelHolds())
        NOT_RUN(withoutKernelHolds("keep a call from being made"));
    hint("arm the alarm timer for the given seconds with alarm() and wait for SIGALRM; a sleep() or nanosleep() "
         "is not the exercise; see alarm(2), sigsuspend(2)");
    // Its alarm is kept from being armed: it must then never wake up. Two
    // seconds, so that an alarm armed for one at a time is told apart.
    auto start = Clock::now();
    Process p(program("snooze"),
              {.argv = {"snooze", "2"}, .fault = Fault{.call = "alarm", .lost = true}, .watchEnds = true});
    bool woke = comes(p, "Che bella dormita!", scaled(3500ms), scaled(10s));
    auto sleeps = p.sleepsSeen();
    std::string called;
    for (const auto &name : sleeps)
        called += (called.empty() ? "" : ", ") + name + "()";
    std::string how = called.empty() ? "" : " (it called " + called + ")";
    if (!p.faultReached()) {
        failure("it never armed the alarm timer (alarm(), setitimer() of ITIMER_REAL or timer_settime())" + how +
                ": the wake-up must be SIGALRM from the alarm");
        return;
    }
    if (woke) {
        failure("it woke up after " +
                inSeconds(std::chrono::duration<double>(Clock::now() - start).count()) +
                " though its alarm was never armed (the check kept alarm() from arming it)" + how +
                ": it must wait for SIGALRM, not sleep");
        return;
    }
    if (auto asked = p.alarmAsked(); asked && *asked != 2000)
        failure("\"snooze 2\" armed the alarm timer for " + inSeconds(static_cast<double>(*asked) / 1000) +
                ", not for the 2 s it was given: the alarm is armed once, for the seconds given");
}
