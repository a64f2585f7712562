// snooze: checks its command line, sleeps through the alarm timer for the
// given seconds, then says so.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <thread>

#include "harness.h"

using namespace harness;

namespace {

const std::string done = "Che bella dormita!";

// Callers take `start` before they create the process, so the result includes its start-up. It can
// exceed the sleep itself but not fall short of it, which is why upper bounds leave more slack
// than lower ones.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class Usage : public testing::TestWithParam<std::vector<std::string>> {};

// The file run stays the same while argv[0] varies: with "zz", "1", "2", "3" the line must read
// "Usage: zz seconds". Both no argument and more than one are refused.
TEST_P(Usage, IsPrintedWithTheNameAsTypedAndStatusOne)
{
    const auto &argv = GetParam();
    Process p(program("snooze"), {.argv = argv});
    EXPECT_EQ(p.readAll(5s), "Usage: " + argv[0] + " seconds\n");
    EXPECT_EQ(p.readStderr(0ms), "");
    EXPECT_TRUE(endsWithStatus(p, 1));
}

INSTANTIATE_TEST_SUITE_P(Snooze, Usage,
                         testing::Values(std::vector<std::string>{"snooze"},
                                         std::vector<std::string>{"./build/bin/snooze"},
                                         std::vector<std::string>{"snooze", "1", "2"},
                                         std::vector<std::string>{"zz", "1", "2", "3"}));

class Unusable : public testing::TestWithParam<std::string> {};

TEST_P(Unusable, EndsAtOnceWithStatusOneAndNoOutput)
{
    auto start = Clock::now();
    Process p(program("snooze"), {.argv = {"snooze", GetParam()}});
    EXPECT_TRUE(endsWithStatus(p, 1));
    // Tells a refusal from a short sleep, which would also end but later.
    EXPECT_LT(secondsSince(start), 2.0);
    EXPECT_EQ(p.readAll(1s), "");
    EXPECT_EQ(p.readStderr(0ms), "");
}

// Zero, negatives, text without digits and numbers an int cannot hold. 2147483648 is one above the
// largest 32-bit int; -2147483649 is one below the smallest and, if wrapped, would become
// 2147483647, a sleep of decades.
INSTANTIATE_TEST_SUITE_P(Snooze, Unusable,
                         testing::Values("0", "-5", "abc", "", "  ", "-0", "2147483648", "99999999999999999999",
                                         "-2147483649"));

struct Sleep {
    std::string argument;
    double seconds;
};

// Must stay in the namespace of Sleep, where GoogleTest finds it by argument type. The quotes make
// leading blanks visible in a failure.
void PrintTo(const Sleep &s, std::ostream *out) { *out << '"' << s.argument << '"'; }

class Sleeps : public testing::TestWithParam<Sleep> {};

TEST_P(Sleeps, ForTheGivenSecondsThenSaysSo)
{
    auto start = Clock::now();
    Process p(program("snooze"), {.argv = {"snooze", GetParam().argument}});
    EXPECT_EQ(p.readLine(10s), done);
    double slept = secondsSince(start);
    // For "2x" the line must come between 1.9 and 3.5 seconds after the start.
    EXPECT_GT(slept, GetParam().seconds - 0.1);
    EXPECT_LT(slept, GetParam().seconds + 1.5);
    EXPECT_TRUE(endsWithStatus(p, 0));
    EXPECT_EQ(p.readStderr(0ms), "");
}

// Read as atoi reads: blanks first, a sign, digits up to the first other
// character.
INSTANTIATE_TEST_SUITE_P(Snooze, Sleeps,
                         testing::Values(Sleep{"1", 1}, Sleep{"2x", 2}, Sleep{"  2", 2}, Sleep{"+2", 2}));

TEST(Snooze, SigchldDuringTheWaitDoesNotEndIt)
{
    auto start = Clock::now();
    Process p(program("snooze"), {.argv = {"snooze", "2"}});
    std::this_thread::sleep_for(500ms);
    p.signal(SIGCHLD);
    EXPECT_EQ(p.readLine(10s), done);
    // A wait ended by SIGCHLD would give the line after about 0.5 s.
    EXPECT_GT(secondsSince(start), 1.9);
    EXPECT_TRUE(endsWithStatus(p, 0));
}

TEST(Snooze, CtrlCEndsTheWaitWithoutTheLine)
{
    // Ctrl+C becomes SIGINT only through a terminal, so a pipe would not do here.
    Process p(program("snooze"), {.argv = {"snooze", "5"}, .output = Output::Terminal});
    std::this_thread::sleep_for(500ms);
    p.press(ctrlC);
    EXPECT_TRUE(endsBySignal(p, SIGINT, 3s)) << "Ctrl+C did not end it";
    EXPECT_EQ(p.readAll(1s), "");
}

TEST(Snooze, WakesOnTimeEvenIfStartedWithSigalrmBlocked)
{
    auto start = Clock::now();
    // A blocked signal stays blocked across exec: unless snooze unblocks SIGALRM, its alarm stays
    // pending and the line never comes.
    Process p(program("snooze"), {.argv = {"snooze", "1"}, .blocked = {SIGALRM}});
    EXPECT_EQ(p.readLine(5s), done);
    EXPECT_LT(secondsSince(start), 2.5);
    EXPECT_TRUE(endsWithStatus(p, 0));
}

TEST(Snooze, AnAlarmThatRingsBeforeTheWaitBeginsStillEndsIt)
{
    // Held back for 1.5 s just before it starts to wait for a 1 s alarm.
    Process p(program("snooze"), {.argv = {"snooze", "1"}, .fault = Fault{.call = "wait", .delayMs = 1500}});
    // The alarm rings about 0.5 s before the wait begins. A wait that needed a fresh signal would
    // sleep on and leave this read without its line.
    EXPECT_EQ(p.readLine(5s), done);
    EXPECT_TRUE(endsWithStatus(p, 0, 2s)) << "the wait missed the alarm";
}

TEST(Snooze, StoppedAcrossTheAlarmItEndsOnceContinued)
{
    Process p(program("snooze"), {.argv = {"snooze", "1"}});
    // If this lands before the alarm is set, the whole second runs after SIGCONT, still within the
    // 2 s allowed below.
    p.signal(SIGSTOP);
    std::this_thread::sleep_for(1500ms);  // the alarm rings while it is stopped
    p.signal(SIGCONT);
    EXPECT_EQ(p.readLine(2s), done);
    EXPECT_TRUE(endsWithStatus(p, 0));
}

TEST(Snooze, WithAnEmptyArgumentVectorPrintsTheUsageLine)
{
    Process p(program("snooze"), {.emptyArgv = true});
    // Older kernels start it with no arguments at all, newer ones with one
    // empty argument: the name shown is then "snooze" or empty.
    std::string output = p.readAll(5s);
    EXPECT_TRUE(output == "Usage: snooze seconds\n" || output == "Usage:  seconds\n") << output;
    EXPECT_TRUE(endsWithStatus(p, 1));
}

TEST(Snooze, FailedHandlerInstallationIsReported)
{
    Process p(program("snooze"), {.argv = {"snooze", "1"}, .fault = Fault{.call = "signal", .error = EINVAL}});
    // strerror supplies the text because its wording depends on the C library.
    EXPECT_EQ(p.readStderr(5s), std::string("change signal handler failed: ") + std::strerror(EINVAL) + "\n");
    EXPECT_EQ(p.readAll(1s), "");
    EXPECT_TRUE(endsWithStatus(p, 1));
}

}  // namespace
