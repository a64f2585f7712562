// snooze: checks its command line, sleeps through the alarm timer for the
// given seconds, then says so.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <thread>

#include "explore.h"
#include "handler_failure.h"
#include "harness.h"
#include "snooze_lines.h"

using namespace harness;

namespace {

const std::string &done = snooze::sleptLine;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class Usage : public testing::TestWithParam<std::vector<std::string>> {};

// A program started by "#!" never sees the name it was typed as: the
// kernel hands its interpreter the script's own path in its place. Its
// usage line is judged on that path, and says so.
const char *const scriptName =
    "the name as typed: a program started by #! is given its own path by the kernel in place of the name it was "
    "typed as (its interpreter never sees that name), so its usage line shows that path";

// The usage line with the name the program can see, or, for a script, its
// path.
bool isUsageLine(const std::string &output, const std::string &name)
{
    const std::string path = program("snooze");
    if (output == "Usage: " + name + " seconds\n")
        return true;
    if (isScript(path) && output == "Usage: " + path + " seconds\n") {
        notChecked(scriptName);
        return true;
    }
    return false;
}

// The check fails unless the output is the usage line (isUsageLine).
void expectUsageLine(const std::string &output, const std::string &name)
{
    expect(isUsageLine(output, name),
           "it wrote " + words(output) + ", expected " + words("Usage: " + name + " seconds\n"));
}

TEST_P(Usage, TheUsageLineIsPrintedWithTheNameAsTypedAndStatusOne)
{
    hint("with other than one argument print \"Usage: %s seconds\" with argv[0] as given, and return 1; see "
         "printf(3)");
    const auto &argv = GetParam();
    Process p(program("snooze"), {.argv = argv});
    expectUsageLine(p.readAll(5s), argv[0]);
    expectEqual(p.readStderr(0ms), "", "standard error");
    endsWithStatus(p, 1);
}

INSTANTIATE_TEST_SUITE_P(Snooze, Usage,
                         testing::Values(std::vector<std::string>{"snooze"},
                                         std::vector<std::string>{"./build/bin/snooze"},
                                         std::vector<std::string>{"snooze", "1", "2"},
                                         std::vector<std::string>{"zz", "1", "2", "3"}));

void expectRefused(const std::string &argument)
{
    auto start = Clock::now();
    Process p(program("snooze"), {.argv = {"snooze", argument}});
    endsWithStatus(p, 1);
    expect(secondsSince(start) < 3.0, "it took " + inSeconds(secondsSince(start)) + " to refuse, expected it at once");
    expectEqual(p.readAll(1s), "", "standard output");
    expectEqual(p.readStderr(0ms), "", "standard error");
}

class Unusable : public testing::TestWithParam<std::string> {};

TEST_P(Unusable, AnUnusableNumberEndsItAtOnceWithStatusOneAndNoOutput)
{
    hint("atoi() reads these as 0 or less: return 1 before arming the alarm, writing nothing; see atoi(3)");
    expectRefused(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Snooze, Unusable, testing::Values("0", "-5", "abc", "", "  ", "-0"));

class BeyondInt : public testing::TestWithParam<std::string> {};

TEST_P(BeyondInt, ANumberBeyondIntIsRefusedWithStatusOneAndNoOutput)
{
    advice("atoi() has no defined result for a number beyond int, so it may sleep for a time nobody asked "
           "for; strtol() tells, and such a number is refused like any other unusable one");
    expectRefused(GetParam());
}

INSTANTIATE_TEST_SUITE_P(SnoozeAdvice, BeyondInt, testing::Values("2147483648", "99999999999999999999", "-2147483649"));

struct Sleep {
    std::string argument;
    double seconds;
};

void PrintTo(const Sleep &s, std::ostream *out) { *out << '"' << s.argument << '"'; }

class Sleeps : public testing::TestWithParam<Sleep> {};

TEST_P(Sleeps, SleepsForTheGivenSecondsThenSaysSo)
{
    hint("arm alarm() with the number as atoi() reads it (\"2x\" and \" 2\" are 2), wait for SIGALRM, then "
         "print the line; see alarm(2), atoi(3)");
    auto start = Clock::now();
    Process p(program("snooze"), {.argv = {"snooze", GetParam().argument}});
    // The sleep is timed from the moment the program is seen to handle
    // SIGALRM (caught or blocked, just before it arms the alarm), however
    // long it took to start; it cannot have begun before the start.
    auto armed = p.setUp(bit(SIGALRM)).value_or(start);
    expectEqual(p.readLine(10s), done, "the line after the sleep");
    double slept = secondsSince(start);
    double sinceArmed = secondsSince(armed);
    std::string expected = std::to_string(static_cast<int>(GetParam().seconds)) + " s";
    expect(slept > GetParam().seconds - 0.1, "it slept " + inSeconds(slept) + ", expected " + expected);
    expect(sinceArmed < GetParam().seconds + 1.5, "it slept " + inSeconds(sinceArmed) +
                                                       " from the moment it handled SIGALRM, expected " + expected);
    endsWithStatus(p, 0);
    expectEqual(p.readStderr(0ms), "", "standard error");
}

// Read as atoi reads: blanks first, a sign, digits up to the first other
// character.
INSTANTIATE_TEST_SUITE_P(Snooze, Sleeps,
                         testing::Values(Sleep{"1", 1}, Sleep{"2x", 2}, Sleep{"  2", 2}, Sleep{"+2", 2}));

TEST(Snooze, SigchldDuringTheWaitDoesNotEndIt)
{
    hint("only SIGALRM's handler may end the wait; a signal ignored by default does not; see pause(2), "
         "signal(7)");
    auto start = Clock::now();
    Process p(program("snooze"), {.argv = {"snooze", "2"}});
    p.setUp(bit(SIGALRM));
    std::this_thread::sleep_for(300ms);
    p.signal(SIGCHLD);
    expectEqual(p.readLine(10s), done, "the line after the sleep");
    expect(secondsSince(start) > 1.9, "it ended after " + inSeconds(secondsSince(start)) + ", before its 2 s");
    endsWithStatus(p, 0);
}

TEST(Snooze, CtrlCEndsTheWaitWithoutTheLine)
{
    hint("leave SIGINT at its default handling, which ends the process; see signal(7)");
    Process p(program("snooze"), {.argv = {"snooze", "5"}, .output = Output::Terminal});
    p.setUp(bit(SIGALRM));
    std::this_thread::sleep_for(300ms);
    p.press(ctrlC);
    endsBySignal(p, SIGINT, 3s);
    expectEqual(p.readAll(1s), "", "standard output");
}

TEST(SnoozeAdvice, WakesOnTimeEvenIfStartedWithSigalrmBlocked)
{
    advice("a program that keeps the mask it inherited never gets a SIGALRM that its starter blocked, and "
           "waits for ever; letting SIGALRM in for the wait alone (sigsuspend) changes nothing else");
    auto start = Clock::now();
    Process p(program("snooze"), {.argv = {"snooze", "1"}, .blocked = {SIGALRM}});
    expectEqual(p.readLine(5s), done, "the line after the sleep");
    expect(secondsSince(start) < 2.5, "it slept " + inSeconds(secondsSince(start)) + ", expected 1 s");
    endsWithStatus(p, 0);
}

TEST(Snooze, AnAlarmThatRingsBeforeTheWaitBeginsStillEndsIt)
{
    hint("an alarm that rings between alarm() and pause() is lost and pause() waits for ever: block SIGALRM "
         "before alarm() and wait with sigsuspend(); see sigsuspend(2)");
    // Held back for 1.5 s just before it starts to wait for a 1 s alarm.
    std::string missed;
    {
        Process p(program("snooze"), {.argv = {"snooze", "1"}, .fault = Fault{.call = "wait", .delayMs = 1500}});
        During during("held 1.5 s just before its wait for a 1 s alarm");
        expectEqual(p.readLine(5s), done, "the line after the sleep");
        endsWithStatus(p, 0, 2s);
        if (HasFailure() || p.faultReached())
            return;
        missed = p.faultMissed();
    }
    // A program that waits in no call of its own for it (select on a
    // wake-up pipe, say) is held just after alarm() instead, until the
    // alarm has rung: the same order of events.
    HeldRun run(program("snooze"), {.argv = {"snooze", "1"}}, {HoldPoint{"parent", true, "alarm", 1}});
    run.drive(5s);
    if (run.met() == 0)
        NOT_RUN(missed + "; nor did it call alarm() where it could be held");
    Process &p = run.process();
    During during("held just after alarm() until the alarm had rung");
    expectEqual(p.readLine(2s), done, "the line after the sleep");
    endsWithStatus(p, 0, 2s);
}

TEST(Snooze, StoppedAcrossTheAlarmItEndsOnceContinued)
{
    hint("an alarm that rings while the process is stopped is delivered when it continues, and must still "
         "end the wait; see sigsuspend(2)");
    Process p(program("snooze"), {.argv = {"snooze", "1"}});
    p.setUp(bit(SIGALRM));
    std::this_thread::sleep_for(50ms);  // past alarm(), which comes right after
    p.signal(SIGSTOP);
    std::this_thread::sleep_for(1500ms);  // the alarm rings while it is stopped
    p.signal(SIGCONT);
    expectEqual(p.readLine(3s), done, "the line once continued");
    endsWithStatus(p, 0);
}

TEST(Snooze, WithAnEmptyArgumentVectorPrintsTheUsageLine)
{
    hint("argc can be 0 or argv[0] empty: the usage line must not crash; see execve(2)");
    Process p(program("snooze"), {.emptyArgv = true});
    // Older kernels start it with no arguments at all, newer ones with one
    // empty argument: the name shown is then "snooze" or empty. A script's
    // interpreter is given the script's path all the same, and sees one
    // argument, that path.
    std::string output = p.readAll(5s);
    if (output != "Usage:  seconds\n")
        expectUsageLine(output, "snooze");
    endsWithStatus(p, 1);
}

TEST(Snooze, FailedHandlerInstallationIsReported)
{
    // The program's own handler: a runtime may set other signals' handling
    // before the program's code runs.
    checks::expectHandlerFailureReported(
        "snooze", {.argv = {"snooze", "1"}, .fault = Fault{.call = "signal", .error = EINVAL, .sig = SIGALRM}}, 1s);
}

// Started with a signal's handling set by its starter: SIGINT ignored, as
// a shell leaves it for a program started in the background, or a signal
// other than SIGALRM blocked. Every signal but SIGALRM is left as the
// program inherited it, so through the wait the ignored one stays ignored
// and a blocked one sent meanwhile stays pending, and neither ends it.
struct Inherited {
    const char *name;
    int sig;
    bool blocked;  // blocked, not ignored
};

void PrintTo(const Inherited &i, std::ostream *out) { *out << i.name; }

const Inherited inheritances[] = {{"SigintIgnored", SIGINT, false}, {"Sigusr1Blocked", SIGUSR1, true}};

class Inheritance : public testing::TestWithParam<Inherited> {};

TEST_P(Inheritance, KeepsTheHandlingItInheritedOfEveryOtherSignal)
{
    hint("change nothing but SIGALRM's handling: no signal() or sigaction() for other signals, and a mask taken "
         "from the one inherited (sigprocmask's old set, less SIGALRM, for sigsuspend); see sigsuspend(2), "
         "signal(7)");
    const Inherited &given = GetParam();
    const std::string name = signalNames(bit(given.sig));
    const std::string how = given.blocked ? "blocked" : "ignored";
    Process p(program("snooze"), {.argv = {"snooze", "2"},
                                  .blocked = given.blocked ? std::vector<int>{given.sig} : std::vector<int>{},
                                  .ignored = given.blocked ? std::vector<int>{} : std::vector<int>{given.sig}});
    During during("started with " + name + " " + how);
    if (!p.setUp(bit(SIGALRM)))
        return;
    std::this_thread::sleep_for(300ms);  // past alarm(), into the wait
    bool kept = given.blocked ? (blockedSignals(p.pid()).byAll & bit(given.sig)) != 0
                              : (procSignals(p.pid(), "SigIgn") & bit(given.sig)) != 0;
    expect(kept, "while it waited for its alarm, " + name + " was no longer " + how + " (/proc/PID/status)");
    p.signal(given.sig);
    if (given.blocked) {
        auto deadline = Clock::now() + 200ms;
        while ((procSignals(p.pid(), "ShdPnd") & bit(given.sig)) == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        expect((procSignals(p.pid(), "ShdPnd") & bit(given.sig)) != 0,
               "a " + name + " sent while it waited was not left pending");
    }
    expectEqual(p.readLine(5s), done, "the line after the sleep, a " + name + " sent during it");
    endsWithStatus(p, 0);
}

INSTANTIATE_TEST_SUITE_P(Snooze, Inheritance, testing::ValuesIn(inheritances),
                         [](const auto &info) { return info.param.name; });

}  // namespace
