// What the test that runs a fixture tells it: the lines NAME=VALUE of the
// file "settings" beside the fixture. (Not its environment: signals-check
// gives a program only the few variables a person would.)
#pragma once

#include <unistd.h>

#include <fstream>
#include <string>

inline std::string setting(const std::string &name, const std::string &fallback = "")
{
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return fallback;
    std::string path(self, static_cast<std::size_t>(length));
    std::ifstream file(path.substr(0, path.rfind('/')) + "/settings");
    for (std::string line; std::getline(file, line);)
        if (line.starts_with(name + "=") && line.size() > name.size() + 1)
            return line.substr(name.size() + 1);
    return fallback;
}
