// The six lines of a complete relay run, shared by the relay's checks and
// the exploration of its orders.
#pragma once

#include <sstream>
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

inline std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

}  // namespace relay
