// A run's results as JUnit XML (--junit), for CI systems: a test suite per
// program, a test case per check.
#pragma once

#include <string>
#include <vector>

#include "results.h"

namespace frontend {

void writeJunit(const std::string &path, const std::vector<results::CheckRecord> &records,
                const std::vector<std::string> &missing);

}  // namespace frontend
