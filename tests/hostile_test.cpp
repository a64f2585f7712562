// signals-check against programs that misbehave on purpose (tests/hostile/,
// each built under the name of the program it stands in for): each costs
// one failed check that says why, signals-check ends well within its
// deadline, and afterwards no process of the program is left.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "contain.h"
#include "harness.h"

using namespace harness;
namespace fs = std::filesystem;

namespace {

// The checks the fixtures are run under: quick ones, whose program should
// end at once.
const char *const refusesZero = R"(no output ("0"))";
const char *const printsSeven = R"(terms or ends with status one ("7\n"))";

struct Hostile {
    const char *name;     // tests/hostile/NAME.cpp
    const char *program;  // the program it stands in for
    const char *check;    // signals-check --only
    const char *reason;   // what the report must say
    Output output = Output::Pipe;  // where signals-check's report goes
};

void PrintTo(const Hostile &h, std::ostream *out) { *out << h.name; }

const Hostile hang = {"hang", "snooze", refusesZero, "cut short: still running after"};
const Hostile ignoresTerm = {"ignore_term", "snooze", refusesZero, "(it ignores SIGTERM)"};
const Hostile forkBomb = {"fork_bomb", "snooze", refusesZero, "forked without end"};
const Hostile leavesDaemon = {"daemon", "snooze", refusesZero, "outside its process group (a double fork with setsid?)"};
const Hostile hostile[] = {
    hang,
    {"flood", "fibonacci", printsSeven, "cut short: output flood"},
    forkBomb,
    leavesDaemon,
    {"stop", "snooze", refusesZero, "cut short: stopped itself (SIGSTOP)"},
    ignoresTerm,
    {"close_stdout", "fibonacci", printsSeven, "it closed its standard output after"},
    // Run on a terminal, which the program must not reach.
    {"tty", "snooze", refusesZero, "/dev/tty: No such device or address", Output::Terminal},
};

// Where signals-check and the fixtures are run from: the build tree, or a
// copy of what the tests need.
struct Place {
    std::string checker = SIGNALS_CHECK;
    std::string fixtures = HOSTILE_DIR;
};

std::string binary(const Hostile &h, const Place &place = {})
{
    return place.fixtures + "/" + h.name + "/" + h.program;
}

std::vector<std::string> command(const Hostile &h, bool asNobody, const Place &place = {})
{
    std::vector<std::string> argv;
    if (asNobody)
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    for (std::string arg : {place.checker, std::string("--bin"), place.fixtures + "/" + h.name,
                            std::string("--only"), std::string(h.check), std::string(h.program)})
        argv.push_back(arg);
    return argv;
}

// The processes below this one that run a binary (zombies run nothing).
// Whatever signals-check leaves running comes back to this test process, a
// subreaper like signals-check, as its parents end: looking below it sees
// every process signals-check started, and none of the tests beside it.
std::vector<pid_t> running(const std::string &path)
{
    std::vector<pid_t> pids;
    for (pid_t pid : contain::below(getpid(), {}, contain::Scan::Thorough)) {
        std::error_code gone;
        if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", gone) == path)
            pids.push_back(pid);
    }
    return pids;
}

// Waits until some process below this one runs the binary.
bool appears(const std::string &path, Duration timeout)
{
    auto deadline = Clock::now() + timeout;
    while (running(path).empty()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

void expectContained(const Hostile &h, bool asNobody, const Place &place = {})
{
    auto start = Clock::now();
    auto argv = command(h, asNobody, place);
    Process p(argv[0], {.argv = argv, .output = h.output});
    std::string report = p.readAll(120s);
    auto status = p.wait(10s);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_TRUE(status) << "signals-check was still running; its report so far:\n" << report;
    EXPECT_TRUE(exitedWith(*status, 1)) << describeStatus(*status) << "\n" << report;
    // The deadline signals-check gives an ordinary check.
    EXPECT_LT(seconds, 60.0);
    EXPECT_NE(report.find(std::string("FAIL  ") + h.program), std::string::npos) << report;
    EXPECT_NE(report.find(h.reason), std::string::npos) << "no \"" << h.reason << "\" in the report:\n" << report;
    EXPECT_NE(report.find("0 passed, 1 failed"), std::string::npos) << report;
    EXPECT_EQ(report.find("written past standard output"), std::string::npos) << report;
    EXPECT_EQ(running(binary(h, place)), std::vector<pid_t>{}) << "processes of " << binary(h, place)
                                                                 << " left running";
}

class Contained : public testing::TestWithParam<Hostile> {};

TEST_P(Contained, FailsWithItsReasonInTimeAndLeavesNothingRunning)
{
    expectContained(GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P(Hostile, Contained, testing::ValuesIn(hostile),
                         [](const auto &info) { return std::string(info.param.name); });

// Root is held to no RLIMIT_NPROC, so an ordinary user meets another limit.
// One after the other: RLIMIT_NPROC counts all the user's processes, so a
// fork bomb takes from the limit of every program of the user beside it.
TEST(Hostile, ForAnOrdinaryUserTheForkBombAndTheDaemonAreContainedToo)
{
    bool root = getuid() == 0;
    if (root && access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "no setpriv(1) to run signals-check as an ordinary user";
    // The build tree may lie in a folder that only its owner can enter (a
    // clone in a private temporary folder, say): the ordinary user runs a
    // copy of signals-check, its checks and the fixtures from one it can.
    TempDir copy;
    Place place{copy.path() + "/bin/signals-check", copy.path() + "/hostile"};
    if (root) {
        fs::permissions(copy.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
        fs::path checker = SIGNALS_CHECK;
        for (const char *folder : {"/bin", "/libexec/signals-check", "/hostile"})
            fs::create_directories(copy.path() + folder);
        fs::copy(checker, place.checker);
        fs::copy(checker.parent_path() / ".." / "libexec" / "signals-check", copy.path() + "/libexec/signals-check",
                 fs::copy_options::recursive);
        for (const Hostile &h : {forkBomb, leavesDaemon})
            fs::copy(fs::path(HOSTILE_DIR) / h.name, place.fixtures + "/" + h.name, fs::copy_options::recursive);
    } else {
        place = {};
    }
    for (const Hostile &h : {forkBomb, leavesDaemon}) {
        SCOPED_TRACE(h.name);
        expectContained(h, root, place);
    }
}

struct Interruption {
    const char *name;
    Hostile fixture;
    int signal;
    std::string_view keys;  // pressed on signals-check's terminal; none: the signal is sent
};

void PrintTo(const Interruption &i, std::ostream *out) { *out << i.name; }

class Interrupted : public testing::TestWithParam<Interruption> {};

TEST_P(Interrupted, EndsEveryCheckAndAllBelowThenReportsAndExitsWith128PlusTheSignal)
{
    const Interruption &i = GetParam();
    auto argv = command(i.fixture, false);
    Process p(argv[0], {.argv = argv, .output = Output::Terminal});
    ASSERT_TRUE(appears(binary(i.fixture), 20s)) << "the fixture never started";
    if (!i.keys.empty())
        p.press(i.keys);
    else
        p.signal(i.signal);
    EXPECT_TRUE(endsWithStatus(p, 128 + i.signal, 15s));
    std::string report = p.readAll(5s);
    EXPECT_NE(report.find(std::string("interrupted by SIG") + sigabbrev_np(i.signal)), std::string::npos) << report;
    EXPECT_EQ(running(binary(i.fixture)), std::vector<pid_t>{}) << "processes of the fixture left running";
}

INSTANTIATE_TEST_SUITE_P(SignalsCheck, Interrupted,
                         testing::Values(Interruption{"CtrlC", hang, SIGINT, ctrlC},
                                         Interruption{"Sigterm", ignoresTerm, SIGTERM, {}}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
