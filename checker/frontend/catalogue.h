// The checks that signals-check runs, as the checks' own registry lists
// them (checks --signals-check-list): each one's test, program, kind,
// behaviour in words, weight, usual time, deadline and place, all from
// its one entry in the registry (checks/registry.cpp).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "registry.h"

namespace frontend {

struct Check {
    std::string test;     // what the checks run it by, e.g. Relay/Timing.TheRelayCompletes.../ParentWaitsFirst
    std::string id;       // "relay: the relay completes whichever signal comes first (...)", the same in every run
    std::string program;  // relay
    std::string kind;     // required, advice, stress or exploration
    std::string words;    // the behaviour in words
    int weight = 1;       // its points in a build's score (0 for advice)
    checks::Time usual;           // what it takes on an idle machine with this suite's own programs
    checks::Time deadline;        // when it is ended, before --time-scale
    // It spends nearly all its time waiting, and so takes none of the
    // --jobs places.
    bool waits = false;
    bool advice() const { return kind == "advice"; }
    bool stress() const { return kind == "stress"; }
    // The exploration of a program's orders of signal events; given an
    // order with --replay, it runs that order alone.
    bool exploration() const { return kind == "exploration"; }
};

// The checks in `libexec`, in the order of the programs; empty, with why in
// `error`, if they cannot be listed.
std::vector<Check> listChecks(const std::filesystem::path &libexec, std::string &error);

}  // namespace frontend
