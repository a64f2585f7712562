// A figure measured against its floor in the same run: the two are run
// alternately, once per iteration each, so that drift of a shared machine
// falls on both alike. Each returns the milliseconds it took.
#pragma once

#include <benchmark/benchmark.h>

template <typename Program, typename Floor>
void versus(benchmark::State &state, Program program, Floor floor)
{
    double programMs = 0, floorMs = 0;
    for (auto _ : state) {
        programMs += program();
        floorMs += floor();
    }
    auto n = static_cast<double>(state.iterations());
    state.counters["program_ms"] = programMs / n;
    state.counters["floor_ms"] = floorMs / n;
    state.counters["ratio"] = programMs / floorMs;
}
