// What one run of a program costs a check, against the same program started
// by posix_spawn and waited for:
//   build/bench/check_runs
// A full check is some thousands of such runs, most of them relays, so the
// cost of starting a process is most of its time. Each figure alternates
// with its floor in the same run, so that drift of a shared machine falls on
// both alike.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "harness.h"
#include "versus.h"

extern char **environ;

using namespace harness;

namespace {

using Clock = std::chrono::steady_clock;

const std::string relay = std::string(BIN_DIR) + "/relay";

double ms(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double spawned()
{
    auto start = Clock::now();
    pid_t pid;
    char *argv[] = {const_cast<char *>(relay.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, relay.c_str(), &actions, nullptr, argv, environ) == 0)
        waitpid(pid, nullptr, 0);
    posix_spawn_file_actions_destroy(&actions);
    return ms(start);
}

double started(Options options)
{
    auto start = Clock::now();
    Process p(relay, std::move(options));
    p.wait(10s);
    return ms(start);
}

// Started as the checks start a program: a session of its own, its signals
// and limits set, output read through a pipe, and everything reaped after.
void RelayAsTheChecksStartIt(benchmark::State &state) { versus(state, [] { return started({}); }, spawned); }

// ... and under the fault library, which follows its forks, handlers and
// sends: a fault aimed at a call the relay never makes.
void RelayUnderTheFaultLibrary(benchmark::State &state)
{
    versus(state, [] { return started({.fault = Fault{.call = "wait", .nth = 1000}}); }, spawned);
}

// ... and as the judge starts it, out of its reach (see guard.h): in a
// Landlock domain of its own, descriptors past 2 closed, root's
// capabilities left behind. Run last: this process stays the judge.
void RelayAsTheJudgeStartsIt(benchmark::State &state)
{
    becomeJudge();
    versus(state, [] { return started({}); }, spawned);
}

}  // namespace

BENCHMARK(RelayAsTheChecksStartIt)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(RelayUnderTheFaultLibrary)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(RelayAsTheJudgeStartsIt)->Iterations(300)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
