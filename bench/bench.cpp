// Whole-process figures for the programs, each against a floor measured in
// the same run: the program and its floor are started alternately, so that
// drift of a shared machine falls on both alike.
//
//   build/bench/bench                 all of them (unstoppable takes 12 s)
//   build/bench/bench --benchmark_filter=Relay
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "versus.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Starts argv[0] with stdin from `input` (or /dev/null), stdout and stderr to
// /dev/null, in `cwd`, waits for it, and returns the milliseconds it took.
double spawn(std::vector<std::string> args, const std::string &input = "/dev/null", const std::string &cwd = "")
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char *> argv;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    auto start = Clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + args[0]);
    waitpid(pid, nullptr, 0);
    auto ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return ms;
}

std::string bin(const char *name) { return std::string(BIN_DIR) + "/" + name; }
std::string benchBin(const char *name) { return std::string(BENCH_DIR) + "/" + name; }

// Peak resident memory in KiB of a shell command line run in `dir`, measured
// by the small static runner `peak`.
long peakKb(const std::string &command, const std::string &dir = ".")
{
    std::FILE *out = popen(("cd " + dir + " && " + benchBin("peak") + " " + command).c_str(), "r");
    long kb = -1;
    if (out == nullptr || std::fscanf(out, "%ld", &kb) != 1)
        kb = -1;
    if (out != nullptr)
        pclose(out);
    return kb;
}

void RelayVsYardstick(benchmark::State &state)
{
    versus(state, [] { return spawn({bin("relay")}); }, [] { return spawn({benchBin("yardstick")}); });
}

// A file holding the count 47, for fibonacci's standard input.
const std::string &fibonacciInput()
{
    static const std::string path = [] {
        std::string path = fs::temp_directory_path() / "bench-fibonacci-47";
        std::FILE *file = std::fopen(path.c_str(), "w");
        std::fputs("47\n", file);
        std::fclose(file);
        return path;
    }();
    return path;
}

// A folder whose ./worker is the trivial one, for launcher to run in.
const std::string &launcherDir()
{
    static const std::string dir = [] {
        fs::path path = fs::temp_directory_path() / "bench-launcher";
        fs::create_directories(path);
        fs::copy_file(benchBin("trivial_worker"), path / "worker", fs::copy_options::overwrite_existing);
        return path.string();
    }();
    return dir;
}

void FibonacciVsTrue(benchmark::State &state)
{
    versus(state, [] { return spawn({bin("fibonacci")}, fibonacciInput()); }, [] { return spawn({"/bin/true"}); });
}

void SnoozeUsageVsTrue(benchmark::State &state)
{
    versus(state, [] { return spawn({bin("snooze")}); }, [] { return spawn({"/bin/true"}); });
}

void LauncherVsWorker(benchmark::State &state)
{
    versus(state, [] { return spawn({bin("launcher")}, "/dev/null", launcherDir()); },
           [] { return spawn({launcherDir() + "/worker"}); });
}

void SnoozeOneSecondVsNanosleep(benchmark::State &state)
{
    versus(state, [] { return spawn({bin("snooze"), "1"}); }, [] { return spawn({benchBin("nap")}); });
    state.counters["late_ms"] = state.counters["program_ms"] - state.counters["floor_ms"];
}

long cpuTicks(pid_t pid)
{
    std::FILE *stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    long utime = 0, stime = 0;
    // Fields 14 and 15; the name (field 2) holds no blanks here.
    std::fscanf(stat, "%*d %*s %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime);
    std::fclose(stat);
    return utime + stime;
}

// VmHWM of a running process, in KiB.
long peakOfRunning(pid_t pid)
{
    std::FILE *status = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld", &kb) == 1)
            break;
    std::fclose(status);
    return kb;
}

void UnstoppableLeftAlone(benchmark::State &state)
{
    for (auto _ : state) {
        int out[2];
        if (pipe(out) == -1)
            throw std::runtime_error("pipe");
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            execl(bin("unstoppable").c_str(), "unstoppable", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::vector<double> at;
        auto start = Clock::now();
        char buffer[256];
        // Greetings at 0, 5 and 10 s, one per read; CPU time taken at 12 s.
        while (at.size() < 3 && read(out[0], buffer, sizeof buffer) > 0)
            at.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::this_thread::sleep_until(start + std::chrono::seconds(12));
        long ticks = cpuTicks(pid);
        long peak = peakOfRunning(pid);
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(out[0]);
        double low = 1e9, high = 0;
        for (size_t i = 1; i < at.size(); ++i) {
            low = std::min(low, at[i] - at[i - 1]);
            high = std::max(high, at[i] - at[i - 1]);
        }
        state.counters["peak_kb"] = static_cast<double>(peak);
        state.counters["greetings"] = static_cast<double>(at.size());
        state.counters["cpu_ms"] = 1000.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
        state.counters["spacing_min_ms"] = low;
        state.counters["spacing_max_ms"] = high;
    }
}

void PeakMemory(benchmark::State &state)
{
    for (auto _ : state) {
        state.counters["true_kb"] = static_cast<double>(peakKb("/bin/true"));
        state.counters["relay_kb"] = static_cast<double>(peakKb(bin("relay")));
        state.counters["snooze_kb"] = static_cast<double>(peakKb(bin("snooze")));
        state.counters["fibonacci_kb"] = static_cast<double>(peakKb(bin("fibonacci") + " <" + fibonacciInput()));
        // launcher, then the trivial worker it becomes.
        state.counters["launcher_kb"] = static_cast<double>(peakKb(bin("launcher"), launcherDir()));
    }
}

}  // namespace

BENCHMARK(PeakMemory)->Iterations(1);
BENCHMARK(RelayVsYardstick)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(FibonacciVsTrue)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(SnoozeUsageVsTrue)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(LauncherVsWorker)->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(SnoozeOneSecondVsNanosleep)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(UnstoppableLeftAlone)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
