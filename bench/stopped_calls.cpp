// What it costs to stop a statically linked program's calls in the kernel
// and answer them from the check (checker/harness/notify.h), against the
// same program left alone:
//   build/bench/stopped_calls
// Each figure is a whole run of mask_loop, whose calls are all stopped; the
// per-call cost is the difference from the run left alone, over the calls.
#include <benchmark/benchmark.h>

#include "explore.h"
#include "harness.h"

using namespace harness;

namespace {

constexpr int calls = 2000;
const std::string loop = std::string(BENCH_DIR) + "/mask_loop";

void run(benchmark::State &state, Options options)
{
    options.argv = {"mask_loop", std::to_string(calls)};
    for (auto _ : state) {
        Process p(loop, options);
        if (!p.wait(60s))
            state.SkipWithError("mask_loop did not end");
    }
}

// Left alone: nothing asked of it, no filter.
void LeftAlone(benchmark::State &state) { run(state, {}); }

// Every call stopped and let through at once: a fault aimed at another call.
void StoppedAndContinued(benchmark::State &state)
{
    run(state, {.fault = Fault{.call = "fork", .nth = 1000000}});
}

// ... and each counted in the log of hold points, as in an exploration.
void StoppedAndLogged(benchmark::State &state)
{
    run(state, {.holds = Schedule{}});
}

// One call held until the check lets it go, the rest stopped and logged:
// from the start to the end of the run, the hold's round trip included.
void OneHoldReleased(benchmark::State &state)
{
    for (auto _ : state) {
        Process p(loop, {.argv = {"mask_loop", "1"}, .holds = Schedule{{"parent", false, "sigprocmask", 1}}});
        waitUntil([&] { return p.holds() && p.holds()->heldAt(0); }, 10s);
        if (p.holds())
            p.holds()->release(0);
        if (!p.wait(10s))
            state.SkipWithError("mask_loop did not end");
    }
}

}  // namespace

BENCHMARK(LeftAlone)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(StoppedAndContinued)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(StoppedAndLogged)->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(OneHoldReleased)->Iterations(50)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
