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
#include <thread>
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

// "1798891743 (12:09:03 UTC)": a second as the seed and as a person reads it.
std::string secondWords(std::time_t t)
{
    std::tm utc{};
    gmtime_r(&t, &utc);
    char clock[16];
    std::strftime(clock, sizeof clock, "%H:%M:%S", &utc);
    return std::to_string(t) + " (" + clock + " UTC)";
}

// "7 42"
std::string pairWords(std::pair<int, int> pair)
{
    return std::to_string(pair.first) + " " + std::to_string(pair.second);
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

    std::time_t before = std::time(nullptr);
    Process p(program("launcher"),
              {.argv = {"launcher", "ignored"}, .env = {"WORKER_STATUS=" + std::to_string(workerStatus)},
               .cwd = dir.path()});
    if (!endsWithStatus(p, workerStatus))
        return;
    std::time_t after = std::time(nullptr);

    expectEqual(p.readLine(5s), "pid " + std::to_string(p.pid()), "the worker's process ID (the launcher's own)");
    expectEqual(p.readLine(5s), "arg ./worker", "the worker's first argument");
    const std::regex number("arg (0|[1-9][0-9]?)");
    std::smatch first, second;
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
    std::string pairs;
    for (std::time_t t = before; t <= after; ++t) {
        expected.insert(pairFor(t));
        pairs += (pairs.empty() ? "" : ", or ") + pairWords(pairFor(t)) + " for the second " + secondWords(t);
    }
    expect(expected.contains({std::stoi(first[1]), std::stoi(second[1])}),
           "pair " + first[1].str() + " " + second[1].str() + " is not the one for the seed: the C library's "
           "rand() % 100 gives " + pairs);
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

// A pair that shows how a launcher writes its numbers: one a run must have
// drawn for its writing of them to be seen ("07" for 7, say).
struct Telling {
    const char *name;
    const char *words;  // what its pair has
    bool (*holds)(std::pair<int, int> pair);
    int lookAhead;  // how many seconds ahead such a pair is looked for
};

void PrintTo(const Telling &t, std::ostream *out) { *out << t.name; }

// A one-digit number comes in about one second of five: within 30 s all
// but once in 500 runs. A 0 or a 99 in about one of 25: looked for only a
// little ahead, and not checked when none comes.
const Telling tellings[] = {
    {"OneDigitNumber", "a one-digit number", [](std::pair<int, int> p) { return p.first < 10 || p.second < 10; }, 30},
    {"Zero", "a 0", [](std::pair<int, int> p) { return p.first == 0 || p.second == 0; }, 6},
    {"NinetyNine", "a 99", [](std::pair<int, int> p) { return p.first == 99 || p.second == 99; }, 6},
};

// The first second from `from` on, within the look-ahead, whose pair tells.
std::optional<std::time_t> tellingSecond(const Telling &telling, std::time_t from)
{
    for (std::time_t t = from; t <= from + telling.lookAhead; ++t)
        if (telling.holds(pairFor(t)))
            return t;
    return std::nullopt;
}

// Runs the launcher once, just after `second` begins, and judges the two
// numbers it handed over against the C library's pair for each second the
// run spanned. Returns whether the run's own second was one whose pair
// tells, and so showed how the numbers are written.
bool runInSecond(const TempDir &dir, const Telling &telling, std::time_t second)
{
    std::this_thread::sleep_until(std::max(std::chrono::system_clock::from_time_t(second) + 20ms,
                                           std::chrono::system_clock::now()));
    std::time_t before = std::time(nullptr);
    Process p(program("launcher"), {.cwd = dir.path()});
    if (!endsWithStatus(p, 0))
        return true;
    std::time_t after = std::time(nullptr);
    p.readLine(5s);
    p.readLine(5s);
    // "arg 7": the stand-in worker's line for an argument.
    auto argument = [&p] {
        std::string line = p.readLine(5s).value_or("");
        return line.starts_with("arg ") ? line.substr(4) : line;
    };
    std::string first = argument();
    std::string last = argument();
    std::string pairs;
    for (std::time_t t = before; t <= after; ++t) {
        std::pair<int, int> expected = pairFor(t);
        if (first == std::to_string(expected.first) && last == std::to_string(expected.second))
            return telling.holds(expected);
        pairs += (pairs.empty() ? "" : ", or ") + pairWords(expected) + " for the second " + secondWords(t);
    }
    failure("it handed over " + inQuotes(first) + " and " + inQuotes(last) + ", but the C library's rand() % 100 "
            "gives " + pairs + " (the time in seconds it ran in, as srand(time(NULL)) seeds it), written with "
            "\"%d\"");
    return true;
}

class Seeds : public testing::TestWithParam<Telling> {};

TEST_P(Seeds, HandsOverTheRandPairOfItsSecondInDecimal)
{
    hint("seed with srand(time(NULL)), draw rand() % 100 twice and write each with sprintf(buffer, \"%d\", "
         "number): no leading zero, no sign, no blank; see sprintf(3), rand(3)");
    TempDir dir;
    withWorker(dir);
    const Telling &telling = GetParam();
    // A run takes a few milliseconds: the second now running will do while
    // a tenth of it is left.
    auto clock = std::chrono::system_clock::now();
    std::time_t now = std::chrono::system_clock::to_time_t(clock);
    bool timeLeft = std::chrono::system_clock::from_time_t(now) + 900ms > clock;
    for (std::time_t from = timeLeft ? now : now + 1; !HasFailure();) {
        auto second = tellingSecond(telling, from);
        if (!second || *second > now + telling.lookAhead) {
            notChecked("a run in a second whose pair has " + std::string(telling.words) + ": none came in the " +
                       "seconds from " + secondWords(now) + " to " + secondWords(now + telling.lookAhead));
            return;
        }
        During during("started in the second " + secondWords(*second) + ", whose pair is " +
                      pairWords(pairFor(*second)));
        if (runInSecond(dir, telling, *second))
            return;
        from = *second + 1;  // it ran into the next second: try the next that tells
    }
}

INSTANTIATE_TEST_SUITE_P(Launcher, Seeds, testing::ValuesIn(tellings),
                         [](const auto &info) { return info.param.name; });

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
