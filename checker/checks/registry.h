// The registry of the checks: for each test of the checks program, all
// that is known of it as a check, in one entry: the program it checks, its
// kind, its weight in a build's score, its usual time, its deadline,
// whether it mostly waits, and the behaviour it checks in words, as the
// report shows them. signals-check lists the checks from here (checks
// --signals-check-list), never from the tests' names; a test missing from
// the registry is an error the list reports.
#pragma once

#include <string>
#include <vector>

namespace checks {

// The programs, in the order the checks and the reports take them.
inline constexpr const char *programs[] = {"unstoppable", "relay", "snooze", "launcher", "fibonacci"};

enum class Kind {
    Required,     // what every correct implementation must do
    Advice,       // a choice the programs' description leaves open: reported, never failed
    Stress,       // many runs in a row, run alone at the end (required)
    Exploration,  // every order of the program's signal events (required)
};

const char *name(Kind kind);  // "required", "advice", "stress", "exploration"

// A time in ms: `ms`, and `perStressRunMs` more for each stress run asked
// (--stress).
struct Time {
    long ms = 0;
    long perStressRunMs = 0;
    long at(int stress) const { return ms + perStressRunMs * stress; }
};

struct Check {
    std::string test;     // the test's full name, its parameter's included: what --gtest_filter takes
    std::string program;  // "relay"
    Kind kind = Kind::Required;
    std::string words;    // "the relay completes whichever signal comes first (sigusr1 before parent handlers)"
    int weight = 1;       // its points in a build's score; 0 for advice
    Time usual;           // what it takes on an idle machine with this suite's own programs
    Time deadline;        // when signals-check ends it, before --time-scale
    // It spends nearly all its time waiting for the program's own times,
    // and runs beside the others without taking one of the --jobs places.
    bool waits = false;
    std::string id() const { return program + ": " + words; }
};

// Every test of this program, as a check; a test the registry lacks is
// named in `unknown`.
std::vector<Check> catalogue(std::vector<std::string> &unknown);

}  // namespace checks
