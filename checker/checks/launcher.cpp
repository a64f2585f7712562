// launcher: draws two numbers from a time seed and becomes ./worker, or
// says why it could not.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <tuple>

#include "harness.h"

using namespace harness;
namespace fs = std::filesystem;

namespace {

// A folder holding a copy of the stand-in worker under the name "worker".
fs::path withWorker(const TempDir &dir)
{
    fs::path worker = fs::path(dir.path()) / "worker";
    // copy_file throws if the target already exists, so this can be called once per folder.
    fs::copy_file(supportFile("worker_stub"), worker);
    return worker;
}

// Replays the launcher's draw inside the check, so both must use the same C library rand. It
// reseeds the generator of the whole process.
std::pair<int, int> pairFor(std::time_t seconds)
{
    std::srand(static_cast<std::uint32_t>(seconds));
    // Two separate statements fix which draw comes first; inside one expression the order could be
    // unspecified and the pair swapped.
    int first = std::rand() % 100;
    int second = std::rand() % 100;
    return {first, second};
}

// The parameter is the exit status the worker is told to give.
class HandOver : public testing::TestWithParam<int> {};

TEST_P(HandOver, BecomesWorkerWithTwoNumbersKeepingPidAndGivingItsStatus)
{
    hint("seed with srand(time(NULL)), draw rand() % 100 twice, then execl(\"./worker\", \"./worker\", first, "
         "second, NULL): no fork, no PATH; see execl(3), rand(3)");
    TempDir dir;
    withWorker(dir);
    const int workerStatus = GetParam();

    // Taken before the start, and again once the status is in, so the second the launcher seeds
    // with lies between the two.
    std::time_t before = std::time(nullptr);
    // The extra argument must not travel on: if it reached the worker, the check for more than
    // three arguments would see it.
    Process p(program("launcher"),
              {.argv = {"launcher", "ignored"}, .env = {"WORKER_STATUS=" + std::to_string(workerStatus)},
               .cwd = dir.path()});
    if (!endsWithStatus(p, workerStatus))
        return;
    std::time_t after = std::time(nullptr);

    expectEqual(p.readLine(5s), "pid " + std::to_string(p.pid()), "the worker's process ID (the launcher's own)");
    expectEqual(p.readLine(5s), "arg ./worker", "the worker's first argument");
    // Takes 0 to 99 without padding: "7" and "42" match, "07" and "100" do not.
    const std::regex number("arg (0|[1-9][0-9]?)");
    std::smatch first, second;
    // The match results point into these strings, so both stay named variables until the numbers
    // are read. A missing line becomes "", which the pattern rejects.
    auto firstLine = p.readLine(5s).value_or("");
    auto secondLine = p.readLine(5s).value_or("");
    for (auto [line, match, which] : {std::tuple{&firstLine, &first, "second"}, {&secondLine, &second, "third"}})
        if (!expect(std::regex_match(*line, *match, number), std::string("the worker's ") + which + " argument: got " +
                                                                 words(*line) + ", expected a number from 0 to 99"))
            return;
    expectEqual(p.readAll(1s), "", "more than three arguments");
    expectEqual(p.readStderr(0ms), "", "standard error");

    // The pair is what the C library's rand gives for the time in seconds.
    std::set<std::pair<int, int>> expected;
    // Usually one or two candidates: a run begun at second 100 and finished at 101 allows the
    // pairs of both.
    for (std::time_t t = before; t <= after; ++t)
        expected.insert(pairFor(t));
    expect(expected.contains({std::stoi(first[1]), std::stoi(second[1])}),
           "pair " + first[1].str() + " " + second[1].str() + " is not the one for the seed");
}

// Status 3 catches a launcher that ends with 0 whatever its worker returned.
INSTANTIATE_TEST_SUITE_P(Launcher, HandOver, testing::Values(0, 3));

TEST(Launcher, TwoRunsInTheSameSecondHandOverTheSamePair)
{
    hint("seed the generator with the time in whole seconds and nothing else; see srand(3), time(2)");
    TempDir dir;
    withWorker(dir);
    std::string outputs[2];
    std::time_t seconds[2];
    // Retry if the second changed between the runs.
    bool sameSecond = false;
    for (int attempt = 0; attempt < 3 && !sameSecond; ++attempt) {
        for (int run = 0; run < 2; ++run) {
            seconds[run] = std::time(nullptr);
            Process p(program("launcher"), {.cwd = dir.path()});
            if (!expect(p.wait(5s).has_value(), "still running after 5 s"))
                return;
            outputs[run] = p.readAll(1s);
            outputs[run].erase(0, outputs[run].find('\n'));  // the PIDs differ
        }
        // The stamps precede each run and the last reading follows both, so three equal values put
        // both seeds in one second. Comparing the stamps alone would miss a second run that
        // crossed into the next second.
        sameSecond = seconds[0] == seconds[1] && seconds[1] == std::time(nullptr);
    }
    if (!sameSecond) {
        // Runs this slow (a loaded machine) never fell within one second:
        // their pairs may rightly differ.
        notChecked("two runs within one second: in three tries, each pair of runs spanned two seconds");
        return;
    }
    expect(outputs[0] == outputs[1], "the two runs in the same second handed over different numbers: " +
                                         words(outputs[0]) + " and " + words(outputs[1]));
}

// One way for the hand-over to fail: the test's name, the errno expected, and a step that sets up
// the folder and environment. A plain function pointer holds that step, so its lambdas cannot
// capture.
struct Missing {
    const char *name;
    int error;
    void (*prepare)(const TempDir &dir, std::vector<std::string> &env);
};

void PrintTo(const Missing &m, std::ostream *out) { *out << m.name; }

const Missing missing[] = {
    {"NoWorker", ENOENT, [](const TempDir &, std::vector<std::string> &) {}},
    {"WorkerNotExecutable", EACCES,
     [](const TempDir &dir, std::vector<std::string> &) {
         // The copy comes first, then its mode is replaced by read and write for the owner. With
         // no execute bit left, exec gives EACCES, even for root.
         fs::permissions(withWorker(dir), fs::perms::owner_read | fs::perms::owner_write);
     }},
    {"WorkerOnlyInPath", ENOENT,
     [](const TempDir &dir, std::vector<std::string> &env) {
         fs::create_directory(fs::path(dir.path()) / "inpath");
         fs::copy_file(supportFile("worker_stub"), fs::path(dir.path()) / "inpath" / "worker");
         // The only worker is in a folder on PATH, not in the working directory. A launcher that
         // searched PATH would start it, and the expected ENOENT message would not appear.
         env.push_back("PATH=" + dir.path() + "/inpath:/usr/bin:/bin");
     }},
};

class CannotHandOver : public testing::TestWithParam<Missing> {};

TEST_P(CannotHandOver, AFailedHandOverSaysWhyAndEndsWithStatusOne)
{
    hint("execl() returns only on failure: then perror(\"Errore nell'esecuzione di exec\") and return 1; execl "
         "never searches PATH, execlp does; see execl(3), perror(3)");
    TempDir dir;
    std::vector<std::string> env;
    // Must run before the process is built, which takes the environment and starts in the prepared
    // folder.
    GetParam().prepare(dir, env);
    Process p(program("launcher"), {.env = env, .cwd = dir.path()});
    // perror appends the same text strerror gives, so for ENOENT the line ends in ": No such file
    // or directory" under the C locale.
    expectEqual(p.readStderr(5s), std::string("Errore nell'esecuzione di exec: ") + std::strerror(GetParam().error) + "\n",
                "standard error");
    expectEqual(p.readAll(1s), "", "standard output");
    endsWithStatus(p, 1);
}

// GoogleTest builds test names from these, so each must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Launcher, CannotHandOver, testing::ValuesIn(missing),
                         [](const auto &info) { return info.param.name; });

}  // namespace
