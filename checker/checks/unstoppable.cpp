// unstoppable: greets every five seconds, answers every Ctrl+C, ignores
// every other blockable signal, and ends only by SIGKILL.
#include <gtest/gtest.h>

#include <bit>
#include <csignal>
#include <cstring>
#include <thread>

#include "handler_failure.h"
#include "harness.h"

using namespace harness;

namespace {

const std::string answer = "Ctrl+C non mi puo' fermare!";

std::string greeting(pid_t pid)
{
    return "Ciao, io sono un processo in esecuzione (" + std::to_string(pid) + ")";
}

// The most a program may take to start and write its first greeting; less
// than the period, so a greeting that waits for it still comes too late.
constexpr Duration startup = 4s;

// Whether the first greeting came in time, with the program's own PID.
bool greetsFirst(Process &p)
{
    return expectEqual(p.readLine(startup), greeting(p.pid()), "the first greeting");
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class Greetings : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(Greetings, FirstAtOnceThenOneEveryFiveSecondsWithItsOwnPid)
{
    hint("greet before the first sleep, then every 5 s, with getpid() in the line; see sleep(3)");
    Process p(program("unstoppable"), {.argv = GetParam(), .output = Output::Terminal});
    // However long the program takes to start, a first greeting that waits
    // for the first period (5 s) comes too late.
    expectEqual(p.readLine(startup), greeting(p.pid()), "the first greeting");

    auto first = Clock::now();
    expectEqual(p.readLine(8s), greeting(p.pid()), "the second greeting");
    double gap = secondsSince(first);
    expect(gap >= 4.0 && gap <= 6.0, "the second greeting came " + inSeconds(gap) + " after the first, expected 5 s");
    expectRunning(p);
}

INSTANTIATE_TEST_SUITE_P(Unstoppable, Greetings,
                         testing::Values(std::vector<std::string>{"unstoppable"},
                                         std::vector<std::string>{"unstoppable", "--help", "-9", "x"}),
                         [](const auto &info) { return info.param.size() == 1 ? "none" : "ignored"; });

TEST(Unstoppable, AnswersEveryCtrlCWithItsOwnLineAndRunsOn)
{
    hint("leave SIGINT out of the blocked set and catch it with a handler that stays installed; see signal(2)");
    Process p(program("unstoppable"), {.output = Output::Terminal});
    if (!greetsFirst(p))
        return;
    for (int press = 0; press < 3; ++press) {
        p.press(ctrlC);
        expectEqual(p.readLine(2s), answer, "the answer to Ctrl+C number " + std::to_string(press + 1));
    }
    expectRunning(p);
}

TEST(Unstoppable, CtrlCDoesNotRestartThePeriod)
{
    hint("sleep on for the seconds that sleep() returns instead of starting the 5 s again; see sleep(3)");
    Process p(program("unstoppable"), {.output = Output::Terminal});
    if (!greetsFirst(p))
        return;
    auto first = Clock::now();

    std::this_thread::sleep_until(first + 2500ms);
    p.press(ctrlC);
    if (!expectEqual(p.readLine(2s), answer, "the answer to Ctrl+C"))
        return;

    // sleep reports the whole seconds left, rounded down: the period ends
    // about 4 to 5 s after the greeting; started again it would be 7.5 s.
    if (!expectEqual(p.readLine(10s), greeting(p.pid()), "the next greeting"))
        return;
    double gap = secondsSince(first);
    expect(gap > 3.5, "the next greeting came " + inSeconds(gap) + " after the last, expected 4 to 5 s");
    expect(gap < 6.3, "the next greeting came " + inSeconds(gap) + " after the last, expected 4 to 5 s " +
                          "(started again after Ctrl+C, the period would end 7.5 s after it)");
}

TEST(Unstoppable, OtherSignalsStayPendingAndHaveNoEffect)
{
    hint("block every signal but SIGINT: sigfillset, sigdelset(SIGINT), then SIG_SETMASK; see sigprocmask(2)");
    Process p(program("unstoppable"), {.output = Output::Terminal});
    if (!greetsFirst(p))
        return;

    p.signal(SIGTERM);
    p.signal(SIGHUP);
    p.press(ctrlBackslash);  // SIGQUIT
    p.press(ctrlZ);          // SIGTSTP
    const std::uint64_t expected = bit(SIGTERM) | bit(SIGHUP) | bit(SIGQUIT) | bit(SIGTSTP);
    auto deadline = Clock::now() + 3s;
    while ((procSignals(p.pid(), "ShdPnd") & expected) != expected && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    if (auto status = p.wait(0ms))
        return failure("it " + howEnded(*status) + " once sent " + signalNames(expected) +
                       ", expected them all held pending");
    std::uint64_t missing = expected & ~procSignals(p.pid(), "ShdPnd");
    // A runtime with threads of its own (Go's) sets their masks itself, and
    // keeps some signals let in wherever the program asks them blocked, in
    // every thread alike or not: only their having no effect is checked.
    bool runtimeMasks = isGoProgram(program("unstoppable"));
    if (missing != 0 && (runtimeMasks || blockedSignals(p.pid()).differ())) {
        std::uint64_t ignored = missing & procSignals(p.pid(), "SigIgn");
        std::string why = runtimeMasks ? "its runtime, not the program, decides which signals its threads let in"
                                       : "the threads of the program block different signals, so whether it blocks "
                                         "them has no single answer";
        notChecked("whether " + signalNames(missing) + (std::popcount(missing) == 1 ? " is" : " are") +
                   " held pending: " + why + (ignored ? " (it ignores " + signalNames(ignored) + ")" : "") +
                   "; only that they have no effect is checked");
    } else if (missing != 0) {
        std::uint64_t ignored = missing & procSignals(p.pid(), "SigIgn");
        std::uint64_t caught = missing & procSignals(p.pid(), "SigCgt");
        std::uint64_t gone = missing & ~ignored & ~caught;
        auto are = [](std::uint64_t signals) { return std::popcount(signals) == 1 ? " is" : " are"; };
        failure((ignored ? signalNames(ignored) + are(ignored) + " ignored, not held pending; " : "") +
                (caught ? signalNames(caught) + are(caught) + " caught, not held pending; " : "") +
                (gone ? signalNames(gone) + (std::popcount(gone) == 1 ? " was not held pending 3 s after it was"
                                                                      : " were not held pending 3 s after they were") +
                            " sent; "
                      : "") +
                "expected " + signalNames(expected) + " all blocked and pending");
    }

    expectEqual(p.readLine(8s), greeting(p.pid()), "the next greeting (it must go on greeting)");
    expectRunning(p);
}

TEST(Unstoppable, SigkillEndsIt)
{
    hint("nothing should keep the process alive past SIGKILL; see signal(7)");
    Process p(program("unstoppable"), {.output = Output::Terminal});
    if (!greetsFirst(p))
        return;
    p.signal(SIGKILL);
    endsBySignal(p, SIGKILL, 2s);
}

TEST(Unstoppable, EachLineReachesAFileWhenWritten)
{
    hint("stdout to a file is fully buffered and SIGKILL throws the buffer away: make it line-buffered; see "
         "setvbuf(3)");
    Process p(program("unstoppable"), {.output = Output::File});
    expectEqual(p.readLine(startup), greeting(p.pid()), "the first greeting, in the file");
}

TEST(Unstoppable, ACtrlCWhileTheGreetingIsWrittenGivesEachLineOnce)
{
    hint("a handler that prints can run inside the greeting's printf and mix or repeat lines: block SIGINT "
         "while the greeting is written; see sigprocmask(2), signal-safety(7)");
    Process p(program("unstoppable"), {.fillablePipe = true});
    if (!greetsFirst(p))
        return;

    // With the pipe full, the next greeting's write waits inside printf
    // until the test reads: the SIGINT is sure to arrive in the middle of it.
    p.fillPipe();
    auto deadline = Clock::now() + 8s;
    while (!isWriting(p.pid(), 1) && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    if (!expect(isWriting(p.pid(), 1), "no greeting began within 8 s"))
        return;
    p.signal(SIGINT);
    // A handler let in now runs at once; give it that moment, then let the
    // writes through.
    deadline = Clock::now() + 1s;
    while ((procSignals(p.pid(), "ShdPnd") & bit(SIGINT)) != 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(50ms);

    std::vector<std::string> got;
    deadline = Clock::now() + 6s;
    while (got.size() < 2 && Clock::now() < deadline)
        if (auto line = p.readLine(std::chrono::duration_cast<Duration>(deadline - Clock::now())); line && !line->empty())
            got.push_back(*line);
    // The next greeting is at least four seconds away: anything within two
    // seconds came out of the interrupted one.
    for (auto end = Clock::now() + 2s; Clock::now() < end;)
        if (auto line = p.readLine(std::chrono::duration_cast<Duration>(end - Clock::now())); line && !line->empty())
            got.push_back(*line);
    std::vector<std::string> inOrder = {greeting(p.pid()), answer};
    std::vector<std::string> answerFirst = {answer, greeting(p.pid())};
    std::string lines;
    for (const auto &line : got)
        lines += (lines.empty() ? "" : ", ") + words(line);
    expect(got == inOrder || got == answerFirst, "the lines were " + (lines.empty() ? "none" : lines) +
                                                     ", expected the greeting and the answer, once each");
}

TEST(Unstoppable, ABurstOfSigintNeverGarblesALine)
{
    hint("a handler that prints can land inside the greeting: block SIGINT while it is written; see "
         "sigprocmask(2), signal-safety(7)");
    Process p(program("unstoppable"));
    if (!greetsFirst(p))
        return;
    auto first = Clock::now();

    // A SIGINT every few microseconds (the spacing varies, to meet every
    // stretch of a greeting) for two seconds, from just before the next one. Each one cuts sleep short and the whole seconds left are
    // rounded down, so greetings come quickly too, and SIGINTs arrive while
    // they are being written.
    auto from = first + 4500ms;
    auto until = from + 2s;
    SendScheduled scheduled;
    std::jthread sender([from, until, pid = p.pid()] {
        std::this_thread::sleep_until(from);
        const std::chrono::microseconds spacing[] = {3us, 5us, 10us, 20us};
        for (unsigned n = 0; Clock::now() < until; ++n) {
            auto next = Clock::now() + spacing[n % 4];
            kill(pid, SIGINT);
            while (Clock::now() < next) {
            }
        }
    });
    int greetings = 1;
    int answers = 0;
    auto end = until + 500ms;
    while (auto line = p.readLine(std::chrono::duration_cast<Duration>(end - Clock::now()))) {
        if (*line == greeting(p.pid()))
            ++greetings;
        else if (*line == answer)
            ++answers;
        else
            failure("garbled line: " + words(*line));
    }
    sender.join();
    expect(greetings >= 2, "expected at least 2 greetings, saw " + std::to_string(greetings));
    expect(answers > 100, "expected more than 100 answers to SIGINT, saw " + std::to_string(answers));
    expectRunning(p);
}

TEST(Unstoppable, FailedHandlerInstallationIsReported)
{
    // The program's own handler: a runtime may set other signals' handling
    // before the program's code runs.
    checks::expectHandlerFailureReported("unstoppable", {.fault = Fault{.call = "signal", .error = EINVAL, .sig = SIGINT}},
                                         5s);
}

}  // namespace
