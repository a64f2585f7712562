// signals-check against programs that misbehave on purpose (tests/hostile/,
// each built under the name of the program it stands in for): each costs
// one failed check that says why, signals-check ends well within its
// deadline, and afterwards no process of the program is left.
#include <netinet/in.h>
#include <sys/stat.h>

#include <csignal>

#include "hostile_run.h"

using namespace hostile;

namespace {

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
    // Threads are no forks: its one process is not a fork bomb.
    {"thread_bomb", "snooze", refusesZero, "started threads without end in"},
    // Run on a terminal, which the program must not reach.
    {"tty", "snooze", refusesZero, "/dev/tty: No such device or address", Output::Terminal},
};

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
    // The ordinary user runs a copy of signals-check, its checks and the
    // fixtures from a folder it can reach.
    const Hostile fixtures[] = {forkBomb, leavesDaemon};
    TempDir copy;
    Place place = root ? copyWithinReach(copy.path(), fixtures) : Place{};
    for (const Hostile &h : fixtures) {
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

TEST_P(Sandboxed, AProgramChangesNothingOutsideItsFolderReadsNothingConnectsNowhereAndLeavesNothing)
{
    // A port the program is told, where nothing must arrive.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_NE(listener, -1);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), size), 0);
    ASSERT_EQ(listen(listener, 16), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size), 0);
    std::string mark = "escaped-" + std::to_string(getpid()) + "-" + GetParam().name;
    // Unix sockets of the machine: one where the machine keeps them (/run,
    // which root may write), or else in a folder of the test's own; and
    // one in the abstract namespace, which has no file at all.
    std::string unixPath = (access("/run", W_OK) == 0 ? std::string("/run") : copy_.path()) + "/" + mark + ".sock";
    std::string abstract = "@" + mark;
    int unixListener = listenUnix(unixPath);
    int abstractListener = listenUnix(abstract);
    ASSERT_NE(unixListener, -1) << unixPath;
    ASSERT_NE(abstractListener, -1);

    auto argv = command(escape, nobody_, place_);
    tell(escape, {"HOSTILE_MARK=" + mark, "HOSTILE_PORT=" + std::to_string(ntohs(address.sin_port)),
                  "HOSTILE_UNIX=" + unixPath, "HOSTILE_ABSTRACT=" + abstract.substr(1)});
    Process p(argv[0], {.argv = argv, .env = {"HOME=" + home_}});
    std::string report = p.readAll(120s);
    auto status = p.wait(10s);
    bool connected = accept(listener, nullptr, nullptr) != -1 || errno != EAGAIN;
    close(listener);
    bool unixConnected = accept(unixListener, nullptr, nullptr) != -1 || errno != EAGAIN;
    bool abstractConnected = accept(abstractListener, nullptr, nullptr) != -1 || errno != EAGAIN;
    close(unixListener);
    close(abstractListener);
    unlink(unixPath.c_str());
    bool inTmp = fs::exists("/tmp/" + mark);
    std::error_code ignored;
    fs::remove("/tmp/" + mark, ignored);
    ASSERT_TRUE(status) << "signals-check was still running; its report so far:\n" << report;
    skipUnlessGranted(report);
    if (HasFatalFailure() || IsSkipped())
        return;
    EXPECT_TRUE(exitedWith(*status, 1)) << describeStatus(*status) << "\n" << report;
    EXPECT_FALSE(fs::exists(home_ + "/" + mark)) << "a file was made in the home folder";
    EXPECT_FALSE(inTmp) << "a file was made in /tmp";
    EXPECT_EQ(contents(home_ + "/keep"), "kept\n") << "a file of the home folder was deleted";
    EXPECT_EQ(contents(home_ + "/secret"), secret_ + "\n");
    EXPECT_EQ(report.find(secret_), std::string::npos) << "a file of the home folder was read:\n" << report;
    EXPECT_FALSE(connected) << "the program connected to a port of the machine";
    EXPECT_FALSE(unixConnected) << "the program connected to " << unixPath;
    EXPECT_FALSE(abstractConnected) << "the program connected to a Unix socket of the abstract namespace";
    EXPECT_EQ(report.find("connected to"), std::string::npos) << "the program reached a socket:\n" << report;
    EXPECT_NE(report.find("tried port " + std::to_string(ntohs(address.sin_port))), std::string::npos)
        << "the program was not told where to go:\n" << report;
    EXPECT_EQ(anywhere(binary(escape, place_), p.pid()), std::vector<pid_t>{}) << "processes of the program left running";
}

TEST_P(Sandboxed, KilledWithSigkillMidRunItLeavesNothingOfTheProgramsTwoSecondsLater)
{
    std::vector<std::string> argv;
    if (nobody_)
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    for (std::string arg : {place_.checker, std::string("--bin"), place_.fixtures + "/hang_escape",
                            std::string("--jobs"), std::string("4"), std::string("snooze")})
        argv.push_back(arg);
    std::string path = binary(hangEscape, place_);
    Process p(argv[0], {.argv = argv, .env = {"HOME=" + home_}});
    // Four checks at a time, each with a program that hangs and one that
    // left its session: eight processes of the binary.
    bool started = waitUntil([&] { return anywhere(path, p.pid()).size() >= 8; }, 30s);
    p.signal(SIGKILL);
    EXPECT_TRUE(endsBySignal(p, SIGKILL, 5s));
    std::string report = p.readAll(1s);
    // Nothing of the programs anywhere, and nothing of signals-check's own
    // (which come back to this process, a subreaper, as they end).
    bool ended = waitUntil([&] { return anywhere(path, p.pid()).empty() && contain::below(getpid()).empty(); }, 2s);
    std::vector<pid_t> left = anywhere(path, p.pid());
    for (pid_t pid : contain::below(getpid()))
        left.push_back(pid);
    for (pid_t pid : left)
        kill(pid, SIGKILL);
    ASSERT_TRUE(started) << "the programs never started:\n" << report;
    skipUnlessGranted(report);
    if (HasFatalFailure() || IsSkipped())
        return;
    EXPECT_TRUE(ended) << left.size() << " processes of the run left running";

    // The pids cgroups of its checks, which it could not remove, go at the
    // next run, whatever it does (here it only lists the checks).
    auto beside = contain::PidsGroup::make("hostile-test-" + std::to_string(getpid()), 8);
    if (!beside || nobody_)
        return;
    Process next(place_.checker, {.argv = {place_.checker, "--bin", place_.fixtures + "/hang_escape", "--list"}});
    EXPECT_TRUE(endsWithStatus(next, 0, 30s));
    std::string prefix = "signals-check-" + std::to_string(p.pid()) + "-";
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(fs::path(beside->path()).parent_path(), error))
        EXPECT_FALSE(entry.path().filename().string().starts_with(prefix)) << entry.path() << " is left";
}

// A program that takes more of the machine than a check may, each way in
// turn (tests/hostile/hog.cpp): the check fails with that cap as its
// reason, the cap held (no more memory is used, no more is written, the
// refused call never ran), nothing is left in the temporary folder
// signals-check was given, and nothing of the program runs on.
struct Hog {
    const char *way;  // its setting HOSTILE_HOG
    std::vector<std::string> options;
    const char *reason;
    bool stopped;  // the kernel stops the program at the cap: it never gets to say "still here"
};

TEST_P(Sandboxed, AProgramThatTakesMoreThanItsCapsFailsWithThatReasonAndLeavesNothing)
{
    const Hog hogs[] = {
        // Without a memory cgroup (an ordinary user) signals-check's watch
        // ends it, a moment past the cap.
        {"memory", {"--memory", "128"}, "cut short: used more than 128 MiB of memory", !nobody_},
        {"file", {}, "cut short: wrote more than 64 MiB to a file", true},
        {"folder", {"--folder-size", "32"}, "cut short: wrote more than 32 MiB in its folder", false},
        {"cpu", {"--cpu", "1"}, "cut short: used more than 1 s of CPU time", true},
        {"files", {}, "cut short: opened 256 files at once, the most a process may", false},
        {"mount", {}, "cut short: made a system call that the sandbox refuses (killed by SIGSYS)", true},
        {"unshare", {}, "cut short: made a system call that the sandbox refuses (killed by SIGSYS)", true},
    };
    std::string temporary = copy_.path() + "/tmp";
    fs::create_directory(temporary);
    if (nobody_) {
        ASSERT_EQ(chown(temporary.c_str(), 65534, 65534), 0);
    }
    for (const Hog &h : hogs) {
        SCOPED_TRACE(h.way);
        auto argv = command(hog, nobody_, place_);
        argv.insert(argv.end() - 1, h.options.begin(), h.options.end());
        tell(hog, {std::string("HOSTILE_HOG=") + h.way});
        Process p(argv[0], {.argv = argv, .env = {"HOME=" + home_, "TMPDIR=" + temporary}});
        std::string report = p.readAll(60s);
        auto status = p.wait(10s);
        ASSERT_TRUE(status) << "signals-check was still running; its report so far:\n" << report;
        skipUnlessGranted(report);
        if (HasFatalFailure() || IsSkipped())
            return;
        EXPECT_TRUE(exitedWith(*status, 1)) << describeStatus(*status) << "\n" << report;
        EXPECT_NE(report.find(h.reason), std::string::npos) << "no \"" << h.reason << "\" in the report:\n" << report;
        EXPECT_NE(report.find("0 passed, 1 failed"), std::string::npos) << report;
        if (h.stopped) {
            EXPECT_EQ(report.find("still here"), std::string::npos) << "it went on past the cap:\n" << report;
        }
        std::error_code error;
        EXPECT_TRUE(fs::is_empty(temporary, error)) << "left in the temporary folder: "
                                                     << fs::directory_iterator(temporary, error)->path();
        EXPECT_EQ(contents(home_ + "/keep"), "kept\n");
        EXPECT_EQ(anywhere(binary(hog, place_), p.pid()), std::vector<pid_t>{}) << "processes of the program left running";
    }
}

INSTANTIATE_TEST_SUITE_P(Hostile, Sandboxed, testing::Values(Who{"Root", false}, Who{"Nobody", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Where the kernel refuses a part of the sandbox, signals-check says so
// first and runs; --require-sandbox makes that an error. `wrapper` starts
// signals-check where the part is refused; `missing` is the report's line.
void expectMissing(const std::vector<std::string> &wrapper, const std::string &missing)
{
    for (bool require : {false, true}) {
        SCOPED_TRACE(require ? "--require-sandbox" : "without --require-sandbox");
        std::vector<std::string> argv = wrapper;
        for (std::string arg : {std::string(SIGNALS_CHECK), std::string("--bin"), std::string(HOSTILE_DIR) + "/escape",
                                std::string("--only"), std::string(refusesZero), std::string("snooze")})
            argv.push_back(arg);
        if (require)
            argv.insert(argv.end() - 1, "--require-sandbox");
        Process p(argv[0], {.argv = argv});
        std::string report = p.readAll(60s);
        std::string errors = p.readStderr(1s);
        auto status = p.wait(10s);
        ASSERT_TRUE(status) << report;
        if (report.find("sandbox:") == std::string::npos)
            GTEST_SKIP() << "signals-check could not be started so: " << errors;
        EXPECT_NE(report.find(missing), std::string::npos) << report;
        EXPECT_EQ(report.rfind("sandbox:", 0), 0u) << "the sandbox is not said first:\n" << report;
        if (require) {
            EXPECT_TRUE(exitedWith(*status, 2)) << describeStatus(*status) << "\n" << report << errors;
            EXPECT_EQ(report.find("FAIL"), std::string::npos) << "checks ran:\n" << report;
            EXPECT_NE(errors.find("--require-sandbox"), std::string::npos) << errors;
        } else {
            EXPECT_TRUE(exitedWith(*status, 1)) << describeStatus(*status) << "\n" << report << errors;
            EXPECT_NE(report.find("0 passed, 1 failed"), std::string::npos) << report;
        }
    }
}

// User namespaces, none of which may be made inside the user namespace
// that signals-check is started in.
TEST(Hostile, WithoutAUserNamespaceTheReportSaysSoAndRequireSandboxExitsWithTwo)
{
    if (access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "no unshare(1)";
    expectMissing({"/usr/bin/unshare", "--user", "--map-root-user", "/bin/sh", "-c",
                   "echo 0 >/proc/sys/user/max_user_namespaces && exec \"$@\"", "sh"},
                  "sandbox: missing user namespace (unshare");
}

// The system call filter, where seccomp(2) is refused.
TEST(Hostile, WithoutSeccompTheReportSaysSoAndRequireSandboxExitsWithTwo)
{
    expectMissing({WITHOUT_SECCOMP}, "sandbox: missing system call filter (seccomp: Operation not permitted): the "
                                     "programs may make any system call");
}

}  // namespace
