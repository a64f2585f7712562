// The checks that signals-check runs: each one's name, program and
// behaviour in words, whether it is advice, a stress run or the
// exploration of the orders of signal events.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace frontend {

struct Check {
    std::string name;     // the GoogleTest name, e.g. Relay/Timing.TheRelayCompletes.../ParentWaitsFirst
    std::string program;  // relay
    std::string words;    // the behaviour in words
    bool advice = false;
    bool stress = false;
};

// The checks, as `checks --gtest_list_tests` (in `libexec`) names them,
// in the order of the programs.
std::vector<Check> listChecks(const std::filesystem::path &libexec);

// The exploration of a program's orders of signal events; given an order
// with --replay, it runs that order alone.
bool isExploration(const Check &check);

// Whether a check spends nearly all its time waiting, and so takes none of
// the --jobs places (see catalogue.cpp).
bool waitsMostly(const Check &check);

}  // namespace frontend
