// The six lines of a complete relay run, shared by the relay's checks and
// the exploration of its orders.
#pragma once

#include <sstream>
#include <utility>
#include <string>
#include <vector>

namespace relay {

inline const std::vector<std::string> table = {
    "<child1> sending SIGUSR1 to parent",
    "<parent> received SIGUSR1. Sending SIGUSR1 to child2",
    "<child2> received SIGUSR1. Sending SIGUSR2 to parent",
    "<parent> received SIGUSR2. Sending SIGUSR2 to child1",
    "<child1> received SIGUSR2!",
    "Both the child processes are terminated",
};

// The same six with lines 5 and 6 the other way round: two processes write
// them independently after line 4, so either may come first.
inline const std::vector<std::string> closingFirst = [] {
    auto swapped = table;
    std::swap(swapped[4], swapped[5]);
    return swapped;
}();

inline std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

}  // namespace relay
