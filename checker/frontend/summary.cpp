#include "summary.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>

#include "reporter.h"
#include "roster.h"

namespace frontend {

namespace {

std::string readFile(const std::string &path, bool &ok)
{
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

bool writeFile(const std::string &path, const std::function<void(std::ostream &)> &render)
{
    if (path.empty())
        return true;
    std::ofstream out(path, std::ios::binary);
    render(out);
    out.close();
    if (!out)
        std::cerr << "signals-check: cannot write " << path << "\n";
    return static_cast<bool>(out);
}

namespace {

// One file's builds added to the merge, or why the file is refused.
std::string merge(results::Run &run, const results::Run &read, const std::string &file,
                  std::map<std::string, std::string> &fileOf)
{
    // A build's results come from one file: a second record of it (a job
    // run twice, or a file made to stand for another's) refuses the file
    // that holds it, with both files named, rather than one of them
    // silently taken.
    std::map<std::string, std::string> seen;
    auto names = read.notChecked;
    for (const auto &build : read.builds)
        names.push_back(build.name);
    for (const auto &name : names) {
        auto where = fileOf.find(name);
        if (where != fileOf.end() || seen.count(name))
            return "a second record of the build " + name + ", also in " +
                   (where != fileOf.end() ? where->second : "this file");
        seen[name] = file;
    }
    fileOf.insert(seen.begin(), seen.end());
    run.builds.insert(run.builds.end(), read.builds.begin(), read.builds.end());
    run.notChecked.insert(run.notChecked.end(), read.notChecked.begin(), read.notChecked.end());
    run.noResults.insert(run.noResults.end(), read.noResults.begin(), read.noResults.end());
    if (run.interrupted.empty())
        run.interrupted = read.interrupted;
    return "";
}

}  // namespace

int exitStatus(const results::Run &run)
{
    if (!run.noResults.empty())
        return 1;
    int code = run.notChecked.empty() ? 0 : 3;
    for (const auto &build : run.builds) {
        if (build.verdict() == results::Build::Verdict::Fail)
            return 1;
        if (build.verdict() == results::Build::Verdict::Incomplete)
            code = 3;
    }
    return code;
}

bool colourWanted(const std::string &mode, int fd)
{
    if (mode == "always")
        return true;
    if (mode == "never")
        return false;
    const char *none = std::getenv("NO_COLOR");
    const char *term = std::getenv("TERM");
    return isatty(fd) && !(none && *none) && !(term && std::strcmp(term, "dumb") == 0);
}

namespace {

std::string classTitle(const results::Run &run)
{
    std::size_t builds = run.builds.size() + run.notChecked.size() + run.noResults.size();
    return "signals-check: " + std::to_string(builds) + (builds == 1 ? " build" : " builds");
}

// The class page, index.html, and beside it a page of each build's own
// that names no other build, for its student.
bool writePages(const results::Run &run, const std::string &folder)
{
    if (folder.empty())
        return true;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    auto in = [&](const std::string &name) { return (std::filesystem::path(folder) / name).string(); };
    bool ok = writeFile(in("index.html"), [&](std::ostream &out) { results::PageReporter(classTitle(run)).write(out, run); });
    auto names = results::pageNames(run);
    for (std::size_t b = 0; b < run.builds.size(); ++b)
        ok = writeFile(in(names[b]), [&](std::ostream &out) {
                 results::PageReporter("signals-check: " + run.builds[b].name).write(out, results::ownRun(run, b));
             }) && ok;
    return ok;
}

}  // namespace

bool writeOutputs(const results::Run &run, const Outputs &outputs, const results::Key *key)
{
    bool ok = writeFile(outputs.json, [&](std::ostream &out) { results::JsonReporter(key).write(out, run); });
    ok = writeFile(outputs.html, [&](std::ostream &out) { results::PageReporter(classTitle(run)).write(out, run); }) && ok;
    ok = writeFile(outputs.csv, [&](std::ostream &out) { results::CsvReporter().write(out, run); }) && ok;
    if (!run.builds.empty())
        ok = writeFile(outputs.junit, [&](std::ostream &out) { results::JunitReporter().write(out, run); }) && ok;
    return writePages(run, outputs.htmlDir) && ok;
}

int summarise(const std::vector<std::string> &files, const std::vector<std::string> &roster, const Outputs &outputs,
              const results::About &about, bool colour, const results::Key *key)
{
    results::Run run;
    run.about = about;
    run.signatures = key ? results::Run::Signatures::Checked : results::Run::Signatures::Unchecked;
    std::map<std::string, std::string> fileOf;
    for (const auto &file : files) {
        bool ok = false;
        std::string text = readFile(file, ok);
        std::string why = ok ? "" : std::string("cannot be read: ") + std::strerror(errno);
        if (why.empty()) {
            std::string error;
            auto read = results::readJson(text, error, key);
            why = read ? merge(run, *read, file, fileOf) : error;
            // The machine's sandbox, as the runs merged said it.
            if (read && run.about.sandbox.empty())
                run.about.sandbox = read->about.sandbox;
        }
        if (!why.empty()) {
            std::cerr << "signals-check: refused " << file << ": " << why << "\n";
            run.refused.emplace_back(file, results::safeText(why));
        }
    }
    // A student one file had no results for may be in another; the
    // roster's students are those of every file together.
    std::vector<std::string> absent = results::withoutResults(run.noResults, run);
    for (const auto &name : results::withoutResults(roster, run))
        if (std::find(absent.begin(), absent.end(), name) == absent.end())
            absent.push_back(name);
    run.noResults = absent;
    // Nothing taken, nothing to show but why (said above); the page, if
    // asked for, still names the files refused.
    if (!run.builds.empty() || !run.notChecked.empty() || !run.noResults.empty())
        results::TableReporter(colour).write(std::cout, run);
    if (!run.notChecked.empty())
        std::cout << "incomplete: " << run.notChecked.size() << " build(s) never checked"
                  << (run.interrupted.empty() ? "" : ", the run having been interrupted by " + run.interrupted)
                  << "\n";
    if (!writeOutputs(run, outputs, key))
        return 2;
    return run.refused.empty() ? exitStatus(run) : 2;
}

}  // namespace frontend
