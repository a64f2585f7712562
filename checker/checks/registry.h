// The registry of the checks: for each test of the checks program, the
// program it checks, its kind, its weight in a build's score and the
// behaviour it checks in words, as the report shows them. signals-check
// lists the checks from here (checks
// --signals-check-list), never from the tests' names; a test missing from
// the registry is an error the list reports.
#pragma once

#include <string>
#include <vector>

namespace checks {

enum class Kind {
    Required,     // what every correct implementation must do
    Advice,       // a choice the programs' description leaves open: reported, never failed
    Stress,       // many runs in a row, run alone at the end (required)
    Exploration,  // every order of the program's signal events (required)
};

const char *name(Kind kind);  // "required", "advice", "stress", "exploration"

struct Check {
    std::string test;     // the test's full name, its parameter's included: what --gtest_filter takes
    std::string program;  // "relay"
    Kind kind = Kind::Required;
    std::string words;    // "the relay completes whichever signal comes first (sigusr1 before parent handlers)"
    int weight = 1;       // its points in a build's score; 0 for advice
    std::string id() const { return program + ": " + words; }
};

// Every test of this program, as a check; a test the registry lacks is
// named in `unknown`.
std::vector<Check> catalogue(std::vector<std::string> &unknown);

}  // namespace checks
