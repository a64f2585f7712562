/*
 * Turns a roster's text into names and finds those that no build answers to. readRoster makes the
 * list, and withoutResults holds each name on it against a run's builds through isBuildOf. That
 * comparison is exact, so a name must be spelled as its folder is, capitals included.
 */
#include "roster.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace results {

namespace {

std::string trimmed(const std::string &line)
{
    const char *blank = " \t\r\n\f\v";
    auto first = line.find_first_not_of(blank);
    return first == std::string::npos ? "" : line.substr(first, line.find_last_not_of(blank) - first + 1);
}

}  // namespace

std::vector<std::string> readRoster(const std::string &text)
{
    std::string body = text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
    std::istringstream lines(body);
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        std::string name = trimmed(line);
        if (!name.empty() && !name.starts_with("#") && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    return names;
}

bool isBuildOf(const std::string &build, const std::string &name)
{
    if (build == name)
        return true;
    std::filesystem::path path(build);
    // Whole parts of the path are compared, so "ann" matches "class/ann/bin" but not
    // "class/joanna".
    return std::any_of(path.begin(), path.end(), [&](const std::filesystem::path &part) { return part == name; });
}

std::vector<std::string> withoutResults(const std::vector<std::string> &roster, const Run &run)
{
    std::vector<std::string> names;
    for (const auto &build : run.builds)
        names.push_back(build.name);
    // Builds that the run never started still count as handed in, so an interruption does not list
    // their students here.
    names.insert(names.end(), run.notChecked.begin(), run.notChecked.end());
    std::vector<std::string> left;
    for (const auto &student : roster)
        if (std::none_of(names.begin(), names.end(), [&](const std::string &b) { return isBuildOf(b, student); }))
            left.push_back(student);
    return left;
}

}  // namespace results
