// The stages of a relay run at which one of its three processes is
// killed, for the advice that whichever dies, the rest of the run ends at
// once and nothing is left behind (the check is in relay.cpp).
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

namespace relay {

// One of the three processes killed while the run is held at one stage:
// another process (or the victim itself) is held back at one call for far
// longer than the run may take to end, so only the way the relay reacts to
// the death can end it in time.
enum class Victim { Parent, Child1, Child2 };

// Waits until the run has reached the stage where the victim is to die;
// if it never does, says so.
using Missed = std::optional<std::string>;
using Stage = Missed (*)(harness::Process &);

struct Death {
    const char *name;
    harness::Fault hold;
    Stage stage;
    Victim victim;
    std::size_t children;  // started before the victim dies
};

inline void PrintTo(const Death &death, std::ostream *out) { *out << death.name; }

// Each stage, the hold that keeps the run there, and the process killed.
const std::vector<Death> &deaths();

}  // namespace relay
