// relay: six lines in the order of the token, three processes ending with 0,
// under any timing; Ctrl+C has no effect; every failed call is reported by
// the process that made it.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iostream>
#include <sstream>
#include <thread>

#include "harness.h"

using namespace harness;

namespace {

const std::vector<std::string> table = {
    "<child1> sending SIGUSR1 to parent",
    "<parent> received SIGUSR1. Sending SIGUSR1 to child2",
    "<child2> received SIGUSR1. Sending SIGUSR2 to parent",
    "<parent> received SIGUSR2. Sending SIGUSR2 to child1",
    "<child1> received SIGUSR2!",
    "Both the child processes are terminated",
};

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// Lines 1 to 4 in the order of the table; lines 5 and 6 come from two
// processes that run on independently, in either order.
testing::AssertionResult isCompleteRelay(const std::string &output)
{
    auto got = lines(output);
    auto swapped = table;
    std::swap(swapped[4], swapped[5]);
    if (got == table || got == swapped)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "output was:\n" << output;
}

// Runs the relay to its end and checks everything a complete run shows.
void expectCompleteRun(Process &p, Duration timeout)
{
    auto group = p.waitGroup(timeout);
    ASSERT_TRUE(group.ended) << "the relay did not end within " << timeout.count() << " ms";
    EXPECT_TRUE(exitedWith(*group.program, 0));
    ASSERT_EQ(group.rest.size(), 2u) << "expected two children";
    for (int status : group.rest)
        EXPECT_TRUE(exitedWith(status, 0)) << "a child ended with wait status " << status;
    EXPECT_TRUE(isCompleteRelay(p.readAll(timeout)));
    EXPECT_EQ(p.readStderr(0ms), "");
}

class CompleteRun : public testing::TestWithParam<Output> {};

TEST_P(CompleteRun, WritesTheSixLinesAndAllThreeEndWithZero)
{
    Process p(program("relay"), {.output = GetParam()});
    expectCompleteRun(p, 10s);
}

INSTANTIATE_TEST_SUITE_P(Relay, CompleteRun, testing::Values(Output::Pipe, Output::File, Output::Terminal),
                         [](const auto &info) { return testing::PrintToString(info.param); });

TEST(Relay, CtrlCHasNoEffectOnAnyOfTheThreeProcesses)
{
    for (int run = 0; run < 50; ++run) {
        Process p(program("relay"), {.output = Output::Terminal});
        // Pressed before the relay has blocked SIGINT, Ctrl+C would end it
        // as it ends any program; from then on it must do nothing.
        auto deadline = Clock::now() + 5s;
        while ((procSignals(p.pid(), "SigBlk") & bit(SIGINT)) == 0 && p.running() && Clock::now() < deadline)
            std::this_thread::yield();
        for (int press = 0; press < 3; ++press)
            p.press(ctrlC);
        SCOPED_TRACE("run " + std::to_string(run));
        expectCompleteRun(p, 10s);
        if (HasFailure())
            return;
    }
}

// Each order of events forced by holding one process back for 300 ms at one
// call; the relay completes the same in all of them.
struct Order {
    const char *name;
    Fault hold;
};

void PrintTo(const Order &order, std::ostream *out) { *out << order.name; }

const Order orders[] = {
    // SIGUSR1 from the first child is pending before the parent's handlers exist.
    {"Sigusr1BeforeParentHandlers", {.call = "signal", .nth = 1, .delayMs = 300}},
    // ... and before the parent's SIGUSR2 handler: it is handled once the
    // mask lets it in, and counted.
    {"Sigusr1BetweenParentHandlers", {.call = "signal", .nth = 2, .delayMs = 300}},
    // The parent's SIGUSR1 reaches the second child before its handler exists.
    {"Sigusr1BeforeChild2Handler", {.call = "signal", .process = 2, .delayMs = 300}},
    // The parent is waiting long before the first child sends anything.
    {"ParentWaitsFirst", {.call = "kill", .process = 1, .delayMs = 300}},
};

class Timing : public testing::TestWithParam<Order> {};

TEST_P(Timing, TheRelayCompletesWhicheverSignalComesFirst)
{
    Process p(program("relay"), {.fault = GetParam().hold});
    expectCompleteRun(p, 10s);
}

INSTANTIATE_TEST_SUITE_P(Relay, Timing, testing::ValuesIn(orders), [](const auto &info) { return info.param.name; });

struct Failure {
    const char *name;
    Fault fault;
    const char *message;
    bool byParent;       // the parent fails and exits 1; otherwise a child does
    size_t childrenEnded; // by the parent: the children it had started, ended by it
};

const Failure failures[] = {
    {"FirstFork", {.call = "fork", .error = EAGAIN, .nth = 1}, "fork failed", true, 0},
    {"SecondFork", {.call = "fork", .error = EAGAIN, .nth = 2}, "fork failed", true, 1},
    {"ParentSigusr1Handler", {.call = "signal", .error = EINVAL, .nth = 1}, "change signal handler 1 failed", true, 2},
    {"ParentSigusr2Handler", {.call = "signal", .error = EINVAL, .nth = 2}, "change signal handler 2 failed", true, 2},
    {"Child1Handler", {.call = "signal", .error = EINVAL, .process = 1}, "change signal handler 1 failed", false, 0},
    {"Child2Handler", {.call = "signal", .error = EINVAL, .process = 2}, "change signal handler 2 failed", false, 0},
    {"Child1Send", {.call = "kill", .error = EPERM, .process = 1}, "send SIGUSR1 failed", false, 0},
};

void PrintTo(const Failure &failure, std::ostream *out) { *out << failure.name; }

class FailedCall : public testing::TestWithParam<Failure> {};

TEST_P(FailedCall, IsReportedByTheProcessThatMadeIt)
{
    const Failure &f = GetParam();
    Process p(program("relay"), {.fault = f.fault});
    EXPECT_EQ(p.readStderrLine(5s), std::string(f.message) + ": " + std::strerror(f.fault.error));

    if (f.byParent) {
        // No process of the run is left behind.
        auto group = p.waitGroup(5s);
        ASSERT_TRUE(group.ended) << "processes were left running";
        EXPECT_TRUE(exitedWith(*group.program, 1));
        EXPECT_EQ(group.rest.size(), f.childrenEnded);
        for (int status : group.rest)
            EXPECT_TRUE(killedBy(status, SIGKILL));
        return;
    }
    // A child that fails ends with 1; the token stops with it and the rest
    // wait for a signal that will not come, until they are killed.
    EXPECT_TRUE(p.running());
    p.signal(SIGKILL);
    auto group = p.waitGroup(1s);
    EXPECT_EQ(std::count_if(group.rest.begin(), group.rest.end(), [](int s) { return exitedWith(s, 1); }), 1);
}

INSTANTIATE_TEST_SUITE_P(Relay, FailedCall, testing::ValuesIn(failures),
                         [](const auto &info) { return info.param.name; });

// Many runs in a row, also on a single CPU, where the first child often
// sends SIGUSR1 before the parent has installed its handlers.
class RelayStress : public testing::TestWithParam<int> {};

TEST_P(RelayStress, EveryRunCompletes)
{
    const int runs = 500;
    auto slowest = Duration::zero();
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        Process p(program("relay"), {.cpu = GetParam()});
        SCOPED_TRACE("run " + std::to_string(run));
        expectCompleteRun(p, 10s);
        if (HasFailure())
            return;
        slowest = std::max(slowest, std::chrono::duration_cast<Duration>(Clock::now() - start));
    }
    std::cout << runs << " runs, slowest " << slowest.count() << " ms\n";
}

INSTANTIATE_TEST_SUITE_P(Relay, RelayStress, testing::Values(-1, 0),
                         [](const auto &info) { return info.param < 0 ? "AnyCpu" : "OneCpu"; });

}  // namespace
