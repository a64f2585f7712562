// A run's results as JUnit XML (--junit), for CI systems: a test suite per
// program, a test case per check.
#pragma once

#include <ostream>

#include "results.h"

namespace frontend {

// A test suite per program, a test case per check; a program that could
// not be checked is a failed test case "is present", with why.
void writeJunit(std::ostream &out, const results::Build &build);

}  // namespace frontend
