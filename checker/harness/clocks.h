// The one clock of the harness, and its unit: checks, the kernel's holds
// and the exploration measure their deadlines in these.
#pragma once

#include <chrono>

namespace harness {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::milliseconds;
using namespace std::chrono_literals;

}  // namespace harness
