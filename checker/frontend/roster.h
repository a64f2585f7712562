// A class's roster (--roster FILE): the students expected, one name a
// line, each matched to a build by its folder's name. A student without a
// build is listed as "no results" and counts as failed, so that a missing
// submission is never a class that passed.
#pragma once

#include <string>
#include <vector>

#include "results.h"

namespace results {

// The names of a roster file's text: one a line, spaces around it and a
// byte-order mark taken off, empty lines and lines that start with '#'
// left out, each name once.
std::vector<std::string> readRoster(const std::string &text);

// Whether a build, named as given to --bin (or as a results file names
// it), is the roster's `name`: the whole of it, or one of its folders
// ("submissions/ada/bin" is ada's).
bool isBuildOf(const std::string &build, const std::string &name);

// The names of the roster that no build of the run is, in the roster's
// order.
std::vector<std::string> withoutResults(const std::vector<std::string> &roster, const Run &run);

}  // namespace results
