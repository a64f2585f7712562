// How --only picks checks by their words: case aside, so that "Ctrl C"
// finds "ctrl c"; and, when it finds none, the words of the check closest
// to what was typed, for a "did you mean".
#pragma once

#include <string>
#include <vector>

namespace frontend {

// Whether `words` contains `text`, case aside (ASCII letters).
bool containsFolded(const std::string &words, const std::string &text);

// Of `candidates`, the one holding the text closest to `text` (fewest
// letters to change, add or take away, case aside), or empty when none is
// near enough to be what was meant.
std::string closest(const std::string &text, const std::vector<std::string> &candidates);

}  // namespace frontend
