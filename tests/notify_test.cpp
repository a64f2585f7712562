// Faults and holds for every program, statically linked ones too, which no
// preloaded library can reach: the kernel stops their calls and the harness answers them
// (checker/harness/notify.h), in the check's own process, its log and
// holds kept on a board in memory. Run against the static peers, as a check
// runs them.
#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <csignal>
#include <cstring>

#include "explore.h"
#include "harness.h"

using namespace harness;

namespace {

std::string peer(const char *name, const char *program) { return std::string(PEERS_DIR) + "/" + name + "/" + program; }
const std::string snooze = peer("snooze-sigsuspend-static", "snooze");
const std::string relay = peer("relay-wait-static", "relay");

// The process held at the board's first point, once the kernel holds
// one there within 5 s; -1 if it does not.
pid_t heldFirst(const std::shared_ptr<HoldBoard> &board)
{
    pid_t held = -1;
    waitUntil([&] { return board && (held = board->heldAt(0).value_or(-1)) != -1; }, 5s);
    return held;
}

struct Failure {
    const char *name;
    std::string path;
    std::vector<std::string> argv;
    Fault fault;
    const char *message;  // the program's own words, before ": reason"
};

void PrintTo(const Failure &failure, std::ostream *out) { *out << failure.name; }

const Failure failures[] = {
    {"SnoozeHandler", snooze, {"snooze", "1"}, {.call = "signal", .error = EINVAL, .sig = SIGALRM},
     "change signal handler failed"},
    {"RelaySecondFork", relay, {}, {.call = "fork", .error = EAGAIN, .nth = 2}, "fork failed"},
    {"RelayChild1Handler", relay, {}, {.call = "signal", .error = EINVAL, .sig = SIGUSR2, .process = 1},
     "change signal handler 1 failed"},
    {"RelayChild1Send", relay, {}, {.call = "kill", .error = EPERM, .sig = SIGUSR1, .process = 1},
     "send SIGUSR1 failed"},
};

class StaticFailure : public testing::TestWithParam<Failure> {};

// The call fails with the errno asked for, in the process asked for, and the
// program says so in its own words.
TEST_P(StaticFailure, TheProgramReportsTheFailedCallInItsOwnWords)
{
    const Failure &f = GetParam();
    ASSERT_TRUE(isStaticallyLinked(f.path)) << f.path;
    Process p(f.path, {.argv = f.argv, .fault = f.fault});
    EXPECT_TRUE(p.supervised());
    EXPECT_EQ(p.readStderrLine(5s), std::string(f.message) + ": " + std::strerror(f.fault.error));
    EXPECT_TRUE(p.faultReached());
}

INSTANTIATE_TEST_SUITE_P(Notify, StaticFailure, testing::ValuesIn(failures),
                         [](const auto &info) { return info.param.name; });

#ifdef GO_PEERS
// A Go program, built without cgo: statically linked, with a runtime that
// makes its system calls itself.
const std::string goRelay = peer("relay-go", "relay");

const Failure goFailures[] = {
    {"GoRelayFirstFork", goRelay, {}, {.call = "fork", .error = EAGAIN, .nth = 1}, "fork failed"},
    {"GoRelayChild1Send", goRelay, {}, {.call = "kill", .error = EPERM, .sig = SIGUSR1, .process = 1},
     "send SIGUSR1 failed"},
};

INSTANTIATE_TEST_SUITE_P(NotifyGo, StaticFailure, testing::ValuesIn(goFailures),
                         [](const auto &info) { return info.param.name; });

// A Go program is held at its own calls, by their roles, and never at its
// runtime's: none of its handlers and masks is in the log (each child
// resets them all before exec, and sets them all again as it starts).
TEST(Notify, AGoProgramIsHeldAtItsOwnCallsOnly)
{
    Process p(goRelay, {.holds = Schedule{{"child1", false, "kill", 1}}});
    EXPECT_TRUE(p.supervised());
    pid_t held = heldFirst(p.holds());
    ASSERT_NE(held, -1);
    std::string log = p.holds()->text();
    EXPECT_NE(log.find(std::to_string(held) + " child1 held before kill#1\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("sigaction"), std::string::npos) << log;
    EXPECT_EQ(log.find("sigprocmask"), std::string::npos) << log;
    p.holds()->release(0);
    EXPECT_TRUE(endsWithStatus(p, 0));
}
#endif

// A delayed call goes through, late: snooze's wait begins 1.5 s late, and
// the alarm that rang meanwhile still ends it with its line.
TEST(Notify, ADelayedCallGoesThroughLate)
{
    auto start = Clock::now();
    Process p(snooze, {.argv = {"snooze", "1"}, .fault = Fault{.call = "wait", .delayMs = 1500}});
    EXPECT_EQ(p.readLine(10s), "Che bella dormita!");
    EXPECT_GE(Clock::now() - start, 1400ms);
    EXPECT_TRUE(endsWithStatus(p, 0));
    EXPECT_TRUE(p.faultReached());
}

// A hold point holds the process, with the fault library's log lines,
// kept in memory, until the check lets it go: snooze held before its wait
// writes nothing, however long its alarm has rung, and ends with its line
// once let go.
TEST(Notify, AHeldCallWaitsUntilLetGo)
{
    Process p(snooze, {.argv = {"snooze", "1"}, .holds = Schedule{{"parent", false, "sigsuspend", 1}}});
    auto board = p.holds();
    ASSERT_TRUE(board);
    EXPECT_EQ(heldFirst(board), p.pid());
    EXPECT_EQ(p.readLine(1500ms), std::nullopt) << "it ran on while held";
    std::string log = board->text();
    std::string pid = std::to_string(p.pid());
    for (const auto &line : {pid + " parent sigaction#1 14\n", pid + " parent alarm#1 -1\n",
                             pid + " parent sigsuspend#1 -1\n", pid + " parent held before sigsuspend#1\n"})
        EXPECT_NE(log.find(line), std::string::npos) << "no line " << testing::PrintToString(line) << " in " << log;
    EXPECT_NE(log.find(pid + " parent alarm-at "), std::string::npos) << log;

    board->release(0);
    EXPECT_EQ(p.readLine(5s), "Che bella dormita!");
    EXPECT_TRUE(endsWithStatus(p, 0));
    EXPECT_NE(board->text().find(pid + " parent released\n"), std::string::npos);
}

// A signal that a held process handles is handled during the hold, as at
// that point of the program, and the call is made after it: this snooze
// (the alarm armed before its handler) held before it blocks SIGALRM runs
// its handler there, which writes the line, then blocks SIGALRM and waits
// for ever in sigsuspend. Its output is a terminal, where stdio sends each
// line as it is written: to a pipe the line would wait in its buffer for an
// exit that never comes.
TEST(Notify, AHeldProcessHandlesASignalAndThenMakesItsCall)
{
    Process p(std::string(FAULTY_DIR) + "/snooze-alarm-before-handler-static/snooze",
              {.argv = {"snooze", "1"},
               .output = Output::Terminal,
               .holds = Schedule{{"parent", false, "sigprocmask", 1}}});
    auto board = p.holds();
    ASSERT_TRUE(board);
    EXPECT_EQ(p.readLine(10s), "Che bella dormita!") << "the handler did not run during the hold";
    std::string pid = std::to_string(p.pid());
    EXPECT_NE(board->text().find(pid + " parent interrupted\n"), std::string::npos);
    EXPECT_TRUE(board->heldAt(0).has_value());

    board->release(0);
    EXPECT_TRUE(waitUntil([&] { return inSystemCall(p.pid()) == SYS_rt_sigsuspend; }, 5s));
    EXPECT_EQ(p.wait(1500ms), std::nullopt) << "the wait did not wait";
    std::string log = board->text();
    EXPECT_NE(log.find(pid + " parent sigsuspend#1 -1\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("sigprocmask#2"), std::string::npos) << "the call made again was counted again: " << log;
}

// The children get their roles: the relay's first child is held after its
// kill, at its next call, while the parent, handled its signal, goes on.
TEST(Notify, AChildIsHeldByItsRole)
{
    Process p(relay, {.holds = Schedule{{"child1", true, "kill", 1}}});
    pid_t held = heldFirst(p.holds());
    ASSERT_NE(held, -1);
    EXPECT_NE(held, p.pid());
    EXPECT_NE(p.holds()->text().find(std::to_string(held) + " child1 held after kill#1\n"), std::string::npos);
    p.holds()->release(0);
    EXPECT_TRUE(endsWithStatus(p, 0));
}

// A dynamically linked program is held by the kernel too, and "after" a
// call where the window that opens after it closes: this relay's first
// child, which sends SIGUSR1 before it writes its line, held after its
// kill is held at the write of that line, which has not reached the
// output when the parent, its signal handled, has written its own and is
// held before passing it on.
TEST(Notify, AProcessHeldAfterACallIsHeldBeforeItsNextLine)
{
    Process p(std::string(FAULTY_DIR) + "/relay-child-sends-before-its-line/relay",
              {.holds = Schedule{{"child1", true, "kill", 1}, {"parent", false, "kill", 1}}});
    const auto &board = p.holds();
    pid_t held = heldFirst(board);
    ASSERT_NE(held, -1);
    EXPECT_EQ(inSystemCall(held), SYS_write);
    ASSERT_TRUE(waitUntil([&] { return board->heldAt(1).has_value(); }, 5s)) << board->text();
    EXPECT_TRUE(waitUntil([&] { return p.peek().find("<parent>") != std::string::npos; }, 5s)) << p.peek();
    EXPECT_EQ(p.peek().find("<child1>"), std::string::npos) << "its line came before the hold: " << p.peek();
    board->release(0);
    board->release(1);
    EXPECT_TRUE(endsWithStatus(p, 0));
}

// An alarm held just after its alarm() rings as the call returns, as it
// would while the process was held there: snooze 5 is woken at once.
TEST(Notify, AnAlarmHeldAfterRingsAsItReturns)
{
    auto start = Clock::now();
    Process p(snooze, {.argv = {"snooze", "5"}, .holds = Schedule{{"parent", true, "alarm", 1}}});
    ASSERT_NE(heldFirst(p.holds()), -1);
    p.holds()->release(0);
    EXPECT_EQ(p.readLine(3s), "Che bella dormita!");
    EXPECT_TRUE(endsWithStatus(p, 0));
    EXPECT_LT(Clock::now() - start, 4s) << "it waited for its alarm of 5 s";
}

// The record of the children: both forks of the relay's parent, made one
// right after the other, and how each child ended (its exit), though the
// parent collected them itself.
TEST(Notify, TheChildrenAreRecordedWithHowTheyEnded)
{
    Process p(relay, {.watchEnds = true});
    auto group = p.waitGroup(10s);
    ASSERT_TRUE(group.ended);
    EXPECT_TRUE(p.childrenCounted());
    auto children = p.children(group);
    ASSERT_EQ(children.size(), 2u);
    for (const auto &child : children) {
        ASSERT_TRUE(child.status) << "child " << child.pid;
        EXPECT_TRUE(exitedWith(*child.status, 0)) << describeStatus(*child.status);
    }
}

// A check that ends while a process is held leaves nothing behind.
// A parent that collects a failed child and waits on for a signal that
// will not come is ended by the check: the child it collected is seen
// ending with 1 all the same, its fork recorded when the parent collected
// it, not only at an exit the parent never makes.
TEST(Notify, AChildCollectedByAParentTheCheckEndsIsRecorded)
{
    const std::string rawRelay = peer("relay-raw-static", "relay");
    Process p(rawRelay, {.fault = Fault{.call = "kill", .error = EPERM, .sig = SIGUSR1, .process = 1},
                         .watchEnds = true});
    EXPECT_EQ(p.readStderrLine(5s), std::string("send SIGUSR1 failed: ") + std::strerror(EPERM));
    ASSERT_FALSE(p.waitGroup(1s).ended) << "the parent was expected to wait on for its signals";
    kill(-p.pid(), SIGKILL);
    auto group = p.waitGroup(5s);
    ASSERT_TRUE(group.ended);
    EXPECT_TRUE(p.childrenCounted());
    auto children = p.children(group);
    ASSERT_EQ(children.size(), 2U);
    ASSERT_TRUE(children[0].status) << "the first child's end was not recorded";
    EXPECT_TRUE(exitedWith(*children[0].status, 1)) << describeStatus(*children[0].status);
}

TEST(Notify, NothingStaysHeldOnceTheCheckEnds)
{
    pid_t held = -1;
    {
        Process p(snooze, {.argv = {"snooze", "1"}, .holds = Schedule{{"parent", false, "sigsuspend", 1}}});
        held = heldFirst(p.holds());
        ASSERT_NE(held, -1);
    }
    EXPECT_NE(kill(held, 0), 0) << "the held process outlived its check";
}

}  // namespace
