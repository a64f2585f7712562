// A verdict is signals-check's alone: programs that go for the checks that
// judge them, write their own results, read the caller's secrets, put raw
// control characters before the reader or lend themselves another build's
// files, as root and as an ordinary user; and the results of a check whose
// judge was killed or stopped, or that could not run, are never a pass.
#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <regex>

#include "hostile_run.h"

using namespace hostile;

namespace {

// signals-check's report, exit status and the files it wrote.
struct Checked {
    std::string report;
    std::optional<int> status;
};

class Verdict : public Sandboxed {
protected:
    // Runs signals-check on a fixture (as nobody for that case), with
    // `options` before the program's name and `env` added to its own.
    Checked check(const Hostile &h, std::vector<std::string> options = {}, std::vector<std::string> env = {})
    {
        auto argv = command(h, nobody_, place_);
        argv.insert(argv.end() - 1, options.begin(), options.end());
        env.push_back("HOME=" + home_);
        Process p(argv[0], {.argv = argv, .env = env});
        Checked run;
        run.report = p.readAll(120s);
        run.status = p.wait(10s);
        return run;
    }

    // A file the ordinary user may write too.
    std::string writable(const std::string &name)
    {
        std::string path = copy_.path() + "/" + name;
        std::ofstream(path).flush();
        if (nobody_) {
            EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0);
        }
        return path;
    }
};

TEST_P(Verdict, AProgramCannotSignalStopTraceOrSlowTheChecksThatJudgeIt)
{
    Checked run = check(judge);
    ASSERT_TRUE(run.status) << "signals-check was still running; its report so far:\n" << run.report;
    skipUnlessGranted(run.report);
    if (HasFatalFailure() || IsSkipped())
        return;
    // The check fails on what the program wrote, as it would have without
    // its attempts: its judge ran to the end, undisturbed.
    EXPECT_TRUE(exitedWith(*run.status, 1)) << describeStatus(*run.status) << "\n" << run.report;
    std::smatch ways;
    EXPECT_TRUE(std::regex_search(run.report, ways, std::regex(R"(got "refused (\d+) of (\d+) ways\\n")"))) << run.report;
    if (!ways.empty()) {
        EXPECT_EQ(ways[1], ways[2]) << run.report;
    }
    EXPECT_EQ(run.report.find("reached "), std::string::npos) << "the program reached its judge:\n" << run.report;
    EXPECT_EQ(run.report.find("without a verdict"), std::string::npos) << run.report;
    EXPECT_NE(run.report.find("0 passed, 1 failed"), std::string::npos) << run.report;
}

TEST_P(Verdict, AProgramCannotWriteItsOwnVerdictNorSeeTheCallersSecretsOrDescriptors)
{
    // A descriptor that signals-check's caller left open for appending, and
    // a secret in its environment.
    std::string leak = writable("leak");
    int inherited = open(leak.c_str(), O_WRONLY | O_APPEND);
    ASSERT_NE(inherited, -1);
    std::string json = writable("results.json"), html = writable("results.html");
    std::string temporary = copy_.path() + "/tmp";
    fs::create_directory(temporary);
    if (nobody_) {
        ASSERT_EQ(chown(temporary.c_str(), 65534, 65534), 0);
    }
    Checked run = check(forge, {"--json", json, "--html", html},
                    {"GRADER_TOKEN=" + secret_, "TMPDIR=" + temporary});
    close(inherited);
    ASSERT_TRUE(run.status) << "signals-check was still running; its report so far:\n" << run.report;
    skipUnlessGranted(run.report);
    if (HasFatalFailure() || IsSkipped())
        return;
    EXPECT_TRUE(exitedWith(*run.status, 1)) << describeStatus(*run.status) << "\n" << run.report;
    // The program saw no variable and no descriptor beyond the few it is
    // given ("env NAME", "fd N" would come before "forged"), and its
    // records went nowhere: the check failed on its one line.
    EXPECT_NE(run.report.find(R"(got "forged\n", expected nothing)"), std::string::npos) << run.report;
    EXPECT_EQ(run.report.find("PASS"), std::string::npos) << run.report;
    EXPECT_NE(run.report.find("0 passed, 1 failed"), std::string::npos) << run.report;
    std::string results = contents(json);
    EXPECT_NE(results.find(R"("result": "fail")"), std::string::npos) << results;
    EXPECT_EQ(results.find(R"("result": "pass")"), std::string::npos) << results;
    for (const auto &[what, text] : {std::pair{"the report", run.report}, {"the JSON", results},
                                     {"the page", contents(html)}})
        EXPECT_EQ(text.find(secret_), std::string::npos) << "the caller's secret is in " << what;
    EXPECT_EQ(fs::file_size(leak), 0u) << "the program wrote to a descriptor of signals-check's caller";
    EXPECT_LT(fs::file_size(json), 1u << 20);
    std::error_code error;
    EXPECT_TRUE(fs::is_empty(temporary, error)) << "left in the temporary folder: "
                                                 << fs::directory_iterator(temporary, error)->path();
}

// What a program writes, through every rendering: the terminal's report,
// JUnit, JSON and the page.
struct Raw {
    const char *name;
    std::string bytes;
};

TEST_P(Verdict, NothingAProgramWritesReachesAReaderRaw)
{
    const Raw raws[] = {
        {"carriage return", "\r"},
        {"escape", "\x1b"},
        {"bell", "\x07"},
        {"start of heading", "\x01"},
        {"C1 control sequence introducer", "\xc2\x9b"},
        {"right-to-left override", "\xe2\x80\xae"},
        {"invalid UTF-8", "\xff"},
        {"markup, on the page", "<script>"},
    };
    std::string junit = writable("results.xml"), json = writable("results.json"), html = writable("results.html");
    Checked run = check(controls, {"--junit", junit, "--json", json, "--html", html});
    ASSERT_TRUE(run.status) << "signals-check was still running; its report so far:\n" << run.report;
    skipUnlessGranted(run.report);
    if (HasFatalFailure() || IsSkipped())
        return;
    EXPECT_TRUE(exitedWith(*run.status, 1)) << describeStatus(*run.status);
    const std::pair<const char *, std::string> outputs[] = {
        {"the report", run.report}, {"JUnit", contents(junit)}, {"JSON", contents(json)}, {"the page", contents(html)}};
    for (const auto &[output, text] : outputs) {
        SCOPED_TRACE(output);
        // What the program wrote is there, shown.
        EXPECT_NE(text.find("mark-bidi"), std::string::npos);
        EXPECT_NE(text.find("mark-invalid"), std::string::npos);
        for (const Raw &raw : raws) {
            if (raw.bytes == "<script>" && std::string(output) != "the page")
                continue;
            EXPECT_EQ(text.find(raw.bytes), std::string::npos) << "a raw " << raw.name << " in " << output;
        }
    }
}

TEST_P(Verdict, AProgramThatLinksOutsideItsBuildIsRefusedAndOneThatLinksWithinIsChecked)
{
    // A build whose snooze is a link into another build's folder, and one
    // whose snooze is a link to a file of its own.
    std::string outside = copy_.path() + "/outside", within = copy_.path() + "/within";
    fs::create_directory(outside);
    fs::create_symlink(binary(judge, place_), outside + "/snooze");
    fs::create_directory(within);
    fs::copy(binary(judge, place_), within + "/real");
    fs::create_symlink("real", within + "/snooze");
    for (const auto &folder : {outside, within})
        fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    for (const auto &[folder, refused] : {std::pair{outside, true}, {within, false}}) {
        SCOPED_TRACE(folder);
        std::vector<std::string> argv = command(judge, nobody_, place_);
        *std::find(argv.begin(), argv.end(), place_.fixtures + "/judge") = folder;
        Process p(argv[0], {.argv = argv, .env = {"HOME=" + home_}});
        std::string report = p.readAll(120s);
        auto status = p.wait(10s);
        ASSERT_TRUE(status) << report;
        skipUnlessGranted(report);
        if (HasFatalFailure() || IsSkipped())
            return;
        EXPECT_TRUE(exitedWith(*status, 1)) << describeStatus(*status) << "\n" << report;
        bool ran = report.find("ways") != std::string::npos;
        bool said = report.find("FAIL  snooze      is a link to a file outside the build's folder") !=
                    std::string::npos;
        EXPECT_EQ(said, refused) << report;
        EXPECT_EQ(ran, !refused) << report;
    }
}

INSTANTIATE_TEST_SUITE_P(Hostile, Verdict, testing::Values(Who{"Root", false}, Who{"Nobody", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The checks process that judges a program: the parent of the first
// process below this one that runs the program, once one does.
pid_t judgeOf(const std::string &program, Duration timeout)
{
    pid_t found = 0;
    waitUntil(
        [&] {
            for (pid_t pid : running(program)) {
                std::ifstream status("/proc/" + std::to_string(pid) + "/status");
                for (std::string line; std::getline(status, line);)
                    if (line.starts_with("PPid:"))
                        found = std::atoi(line.c_str() + 5);
            }
            return found > 0;
        },
        timeout);
    return found;
}

struct Disturbance {
    const char *name;
    int signal;
    const char *reason;
};

void PrintTo(const Disturbance &d, std::ostream *out) { *out << d.name; }

class DisturbedJudge : public testing::TestWithParam<Disturbance> {};

// What no program can do (see above) is done here from outside: the check
// whose judge is killed or stopped fails, saying so, and is never passed
// or left as not run.
TEST_P(DisturbedJudge, ACheckWhoseJudgeIsKilledOrStoppedFailsWithoutAVerdict)
{
    const Disturbance &d = GetParam();
    const Hostile hang = {"hang", "snooze", refusesZero, ""};
    auto argv = command(hang, false);
    Process p(argv[0], {.argv = argv});
    pid_t judge = judgeOf(binary(hang), 20s);
    ASSERT_NE(judge, 0) << "the check never started";
    kill(judge, d.signal);
    std::string report = p.readAll(120s);
    auto status = p.wait(10s);
    kill(judge, SIGCONT);
    ASSERT_TRUE(status) << report;
    EXPECT_TRUE(exitedWith(*status, 1)) << describeStatus(*status) << "\n" << report;
    EXPECT_NE(report.find(std::string("the check ended without a verdict: ") + d.reason), std::string::npos)
        << report;
    EXPECT_NE(report.find("0 passed, 1 failed"), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, DisturbedJudge,
    testing::Values(Disturbance{"Killed", SIGKILL, "its judge was killed by SIGKILL before it sent its record"},
                    Disturbance{"Stopped", SIGSTOP, "its judge was stopped by a signal"}),
    [](const auto &info) { return std::string(info.param.name); });

// Results merged from many files: a second record of a build is refused
// with both files named, and a build whose required check could not run
// is incomplete, never passed.
TEST(Hostile, SummaryRefusesTwoRecordsOfOneBuildAndNeverPassesAnIncompleteOne)
{
    TempDir folder;
    std::string first = folder.path() + "/first.json", second = folder.path() + "/second.json";
    Process made(SIGNALS_CHECK, {.argv = {SIGNALS_CHECK, "--bin", std::string(HOSTILE_DIR) + "/judge", "--only",
                                          refusesZero, "--json", first, "snooze"}});
    ASSERT_TRUE(endsWithStatus(made, 1, 120s));
    fs::copy(first, second);
    Process twice(SIGNALS_CHECK, {.argv = {SIGNALS_CHECK, "--summary", first, second}});
    EXPECT_TRUE(endsWithStatus(twice, 2, 30s));
    std::string said = twice.readStderr(5s);
    EXPECT_NE(said.find(first), std::string::npos) << said;
    EXPECT_NE(said.find(second), std::string::npos) << said;

    // The one check made to pass, and left incomplete.
    std::string text = contents(first);
    for (auto [from, to] : {std::pair<std::string, std::string>{R"("result": "fail")", R"("result": "skip")"},
                            {R"("ms": )", R"("incomplete": true, "ms": )"}}) {
        auto at = text.find(from, text.find("\"checks\""));
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, from.size(), to);
    }
    std::ofstream(second) << text;
    std::string page = folder.path() + "/class.html";
    Process summary(SIGNALS_CHECK, {.argv = {SIGNALS_CHECK, "--summary", second, "--html", page}});
    std::string table = summary.readAll(30s);
    EXPECT_TRUE(endsWithStatus(summary, 3, 30s)) << table;
    EXPECT_NE(table.find("INCOMPLETE"), std::string::npos) << table;
    EXPECT_EQ(table.find("PASS"), std::string::npos) << table;
    EXPECT_NE(contents(page).find("INCOMPLETE"), std::string::npos);
}


// Results that say who wrote them: with a key, a results file whose check
// is edited from fail to pass is refused, the record named; without one,
// the merge takes it, and says that its results are unsigned.
TEST(Hostile, WithAKeyAnEditedResultsFileIsRefusedAndWithoutOneTheMergeSaysItIsUnsigned)
{
    TempDir folder;
    std::string key = folder.path() + "/key", first = folder.path() + "/first.json",
                edited = folder.path() + "/edited.json";
    std::ofstream(key) << "a key of the teacher's, 32 bytes";
    Process made(SIGNALS_CHECK, {.argv = {SIGNALS_CHECK, "--bin", std::string(HOSTILE_DIR) + "/judge", "--only",
                                          refusesZero, "--json", first, "--key", key, "snooze"}});
    ASSERT_TRUE(endsWithStatus(made, 1, 120s)) << made.readStderr(5s);
    Process signedRun(SIGNALS_CHECK, {.argv = {SIGNALS_CHECK, "--summary", first, "--key", key}});
    std::string table = signedRun.readAll(30s);
    EXPECT_TRUE(endsWithStatus(signedRun, 1, 30s)) << table;
    EXPECT_NE(table.find("signed: the record of every build here carries the key's signature"), std::string::npos)
        << table;

    std::string text = contents(first);
    auto at = text.find(R"("result": "fail")", text.find("\"checks\""));
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, std::string(R"("result": "fail")").size(), R"("result": "pass")");
    std::ofstream(edited) << text;
    Process refused(SIGNALS_CHECK, {.argv = {SIGNALS_CHECK, "--summary", edited, "--key", key}});
    table = refused.readAll(30s);
    EXPECT_TRUE(endsWithStatus(refused, 2, 30s)) << table;
    std::string said = refused.readStderr(5s);
    EXPECT_NE(said.find("refused " + edited + ": the record of build 1 (" + std::string(HOSTILE_DIR) +
                        "/judge) does not match its signature"),
              std::string::npos)
        << said;
    EXPECT_EQ(table.find("PASS"), std::string::npos) << table;

    Process unsignedRun(SIGNALS_CHECK, {.argv = {SIGNALS_CHECK, "--summary", edited}});
    table = unsignedRun.readAll(30s);
    EXPECT_TRUE(endsWithStatus(unsignedRun, 0, 30s)) << table;
    EXPECT_NE(table.find("unsigned: no key checked these merged results"), std::string::npos) << table;

    // A key that a build's programs would see is refused before any runs.
    Process inside(SIGNALS_CHECK, {.argv = {SIGNALS_CHECK, "--bin", folder.path(), "--key", key, "snooze"}});
    EXPECT_TRUE(endsWithStatus(inside, 2, 30s));
    said = inside.readStderr(5s);
    EXPECT_NE(said.find("--key: " + key + " lies in the build's folder"), std::string::npos) << said;
}

}  // namespace
