// The fault library: each call that installs a handler, sends a signal or
// waits for one fails as the check asked, whichever way the program makes
// it, counted once, with the reason the program then reports.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "harness.h"
#include "interpreter.h"
#include "notify.h"

using namespace harness;

namespace {

std::string fixture(const std::string &name) { return std::string(FIXTURE_DIR) + "/" + name; }

struct Way {
    const char *name;  // the fixture's argument
    Fault fault;
    const char *failed;  // the call that must fail, as the fixture names it
};

void PrintTo(const Way &way, std::ostream *out) { *out << way.name; }

const Way ways[] = {
    {"signal", {.call = "signal", .sig = SIGUSR1}, "signal"},
    {"sigaction", {.call = "signal", .sig = SIGUSR1}, "sigaction"},
    {"bsd_signal", {.call = "signal", .sig = SIGUSR1}, "bsd_signal"},
    {"sysv_signal", {.call = "signal", .sig = SIGUSR1}, "sysv_signal"},
    {"__sysv_signal", {.call = "signal", .sig = SIGUSR1}, "__sysv_signal"},
    {"sigset", {.call = "signal", .sig = SIGUSR1}, "sigset"},
    // Another signal's handler and a call that only reads are not counted,
    // and signal() is counted once: glibc's goes through a sigaction of its
    // own, not the one the library stands in front of.
    {"mixed", {.call = "signal", .nth = 2, .sig = SIGUSR1}, "sigaction"},
    {"kill", {.call = "kill", .error = EPERM, .sig = SIGUSR1}, "kill"},
    {"sigqueue", {.call = "kill", .error = EPERM, .sig = SIGUSR1}, "sigqueue"},
    {"raise", {.call = "kill", .error = EPERM, .sig = SIGUSR1}, "raise"},
    {"killpg", {.call = "kill", .error = EPERM, .sig = SIGUSR1}, "killpg"},
    {"sigwait", {.call = "wait", .error = EINTR}, "sigwait"},  // the error returned, errno untouched
    {"sigwaitinfo", {.call = "wait", .error = EINTR}, "sigwaitinfo"},
    {"sigtimedwait", {.call = "wait", .error = EINTR}, "sigtimedwait"},
    // A read of a signalfd is a wait, once; a read of a pipe is not.
    {"signalfd", {.call = "wait", .error = EINTR}, "read"},
    {"signalfd_readv", {.call = "wait", .error = EAGAIN, .nth = 2}, "readv"},
};

// The library's own tests ask it for faults, as where the kernel cannot
// stop a program's calls; the kernel's faults are tested beside them.
class Environment : public testing::Environment {
public:
    void SetUp() override { notify::preferFaultLibrary(true); }
};
const auto *const environment = testing::AddGlobalTestEnvironment(new Environment);

void failsWithTheErrorAsked(const Way &way)
{
    Process p(fixture("signal_ways"), {.argv = {"signal_ways", way.name}, .fault = way.fault});
    EXPECT_EQ(p.readStderr(5s), std::string(way.failed) + " failed: " + std::strerror(way.fault.error) + "\n");
    EXPECT_TRUE(endsWithStatus(p, 1));
    EXPECT_TRUE(p.faultReached());
}

class FailedCall : public testing::TestWithParam<Way> {};

TEST_P(FailedCall, FailsWithTheErrorAsked) { failsWithTheErrorAsked(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Fault, FailedCall, testing::ValuesIn(ways),
                         [](const auto &info) { return std::string(info.param.name); });

// The same ways failed by the kernel, at the system call, all but those it
// does not stop or that the C library makes again: a signalfd's read, and
// sigwait() with EINTR, which it tries again (failed otherwise, it leaves
// errno as the system call set it).
const Way kernelWays[] = {
    ways[0], ways[1], ways[2], ways[3], ways[4], ways[5], ways[6], ways[7], ways[8], ways[9], ways[10],
    {"sigwait", {.call = "wait", .error = EAGAIN}, "sigwait (and errno set)"},
    ways[12], ways[13],
    // A process made with a raw clone3(), a thread's start let through.
    {"clone3", {.call = "fork", .error = EAGAIN}, "clone3"},
};

class FailedSystemCall : public testing::TestWithParam<Way> {};

TEST_P(FailedSystemCall, FailsWithTheErrorAsked)
{
    notify::preferFaultLibrary(false);
    failsWithTheErrorAsked(GetParam());
    notify::preferFaultLibrary(true);
}

INSTANTIATE_TEST_SUITE_P(Kernel, FailedSystemCall, testing::ValuesIn(kernelWays),
                         [](const auto &info) { return std::string(info.param.name); });

// Held back instead of failing, each goes through after the delay.
TEST(Fault, ADelayedSigactionGoesThroughAfterTheDelay)
{
    auto start = Clock::now();
    Process p(fixture("signal_ways"),
              {.argv = {"signal_ways", "sigaction"}, .fault = Fault{.call = "signal", .sig = SIGUSR1, .delayMs = 300}});
    EXPECT_EQ(p.readAll(5s), "done\n");
    EXPECT_TRUE(endsWithStatus(p, 0));
    EXPECT_TRUE(p.faultReached());
    EXPECT_GE(Clock::now() - start, 300ms);
}

// A correct relay that installs its handlers with sigaction: the parent's
// SIGUSR1 handler failing gives its own error line, as errExit words it.
TEST(Fault, AFailedSigactionGivesTheRelaysOwnErrorLine)
{
    Process p(RELAY_SIGACTION, {.fault = Fault{.call = "signal", .sig = SIGUSR1}, .watchEnds = true});
    EXPECT_EQ(p.readStderrLine(5s), std::string("change signal handler 1 failed: ") + std::strerror(EINVAL));
    auto group = p.waitGroup(5s);
    ASSERT_TRUE(group.ended) << "the run was still going 5 s after the failure";
    ASSERT_TRUE(group.program);
    EXPECT_TRUE(exitedWith(*group.program, 1)) << howEnded(*group.program);
}

// A script's interpreter installs handlers of its own before the script
// runs (Python its SIGINT handler): those go through, and the script's own
// installation of the same signal is the one that fails.
TEST(Fault, AScriptsOwnHandlerFailsAndItsInterpretersGoesThrough)
{
    TempDir dir;
    std::string script = dir.path() + "/handler";
    std::ofstream(script) << "#!/usr/bin/python3\nimport signal\n"
                             "try:\n    signal.signal(signal.SIGINT, lambda *a: None)\n    print('installed')\n"
                             "except OSError as e:\n    print('failed:', e.strerror)\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    Process p(script, {.fault = Fault{.call = "signal", .sig = SIGINT}});
    EXPECT_EQ(p.readAll(5s), std::string("failed: ") + std::strerror(EINVAL) + "\n");
    EXPECT_TRUE(endsWithStatus(p, 0));
    EXPECT_TRUE(p.faultReached());
}

// What an interpreter does for itself is learnt, and spared, only where it
// is the system's: an interpreter in the programs' own folder is the
// build's, and would be the build's word on which of its calls to spare.
TEST(Fault, OnlyTheSystemsInterpreterIsSparedItsOwnCalls)
{
    TempDir dir;
    const char *before = std::getenv("SIGNALS_CHECK_BIN");
    std::string kept = before != nullptr ? before : "";
    for (const auto &[programs, spared] : {std::pair{dir.path(), true}, {std::string("/usr/bin"), false}}) {
        SCOPED_TRACE("programs in " + programs);
        setenv("SIGNALS_CHECK_BIN", programs.c_str(), 1);
        std::string script = dir.path() + "/script-" + std::to_string(spared);
        std::ofstream(script) << "#!/usr/bin/python3\n";
        EXPECT_EQ(!interpreterStartup(script).empty(), spared) << interpreterStartup(script);
    }
    if (before != nullptr)
        setenv("SIGNALS_CHECK_BIN", kept.c_str(), 1);
    else
        unsetenv("SIGNALS_CHECK_BIN");
}

// A handler that cannot be installed fails however often the program tries:
// one that retries sees the failure every time.
TEST(Fault, AFailedHandlerFailsEveryTryForThatSignal)
{
    TempDir dir;
    std::string script = dir.path() + "/retries";
    std::ofstream(script) << "#!/usr/bin/python3\nimport signal\nfailed = 0\nfor _ in range(3):\n"
                             "    try:\n        signal.signal(signal.SIGUSR1, lambda *a: None)\n"
                             "    except OSError:\n        failed += 1\n"
                             "signal.signal(signal.SIGUSR2, lambda *a: None)\nprint(failed)\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    Process p(script, {.fault = Fault{.call = "signal", .sig = SIGUSR1}});
    EXPECT_EQ(p.readAll(5s), "3\n") << "expected all three tries for SIGUSR1 to fail, and SIGUSR2's to go through";
    EXPECT_TRUE(endsWithStatus(p, 0));
}

}  // namespace
