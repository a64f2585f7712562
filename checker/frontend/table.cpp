// The table at the end of a run over many builds (and of --summary): a row
// per build, a cell per program, and the required checks each build failed
// named under its row.
#include <algorithm>
#include <map>

#include "results.h"

namespace results {

namespace {

// The programs any build asked for, in the report's order.
std::vector<std::string> columns(const std::vector<Build> &builds)
{
    std::vector<std::string> shown;
    for (const auto &program : programs)
        for (const auto &build : builds)
            if (std::find(build.programs.begin(), build.programs.end(), program) != build.programs.end()) {
                shown.push_back(program);
                break;
            }
    return shown;
}

std::string cell(const Build &build, const std::string &program, const std::map<std::string, Counts> &counts)
{
    if (std::find(build.missing.begin(), build.missing.end(), program) != build.missing.end())
        return "missing";
    auto found = counts.find(program);
    if (found == counts.end())
        return "-";
    const Counts &c = found->second;
    return std::to_string(c.passed) + "/" + std::to_string(c.failed) + "/" + std::to_string(c.skipped) + "/" +
           std::to_string(c.notes);
}

std::string padded(const std::string &text, size_t width)
{
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ') + "  ";
}

}  // namespace

void printTable(std::ostream &out, const std::vector<Build> &builds, bool colour)
{
    std::vector<std::string> shown = columns(builds);
    size_t nameWidth = 5;
    for (const auto &build : builds)
        nameWidth = std::max(nameWidth, build.name.size());
    std::vector<size_t> widths;
    for (const auto &program : shown) {
        size_t width = program.size();
        for (const auto &build : builds)
            width = std::max(width, cell(build, program, count(build)).size());
        widths.push_back(width);
    }
    out << "each program: passed/failed/not run/notes on advice\n" << padded("build", nameWidth);
    for (size_t i = 0; i < shown.size(); ++i)
        out << padded(shown[i], widths[i]);
    out << "result\n";
    std::map<Build::Verdict, int> verdicts;
    for (const auto &build : builds) {
        auto counts = count(build);
        out << padded(build.name, nameWidth);
        for (size_t i = 0; i < shown.size(); ++i)
            out << padded(cell(build, shown[i], counts), widths[i]);
        Build::Verdict verdict = build.verdict();
        ++verdicts[verdict];
        Kind kind = verdict == Build::Verdict::Pass ? Kind::Pass : verdict == Build::Verdict::Fail ? Kind::Fail : Kind::Skip;
        out << paint(label(verdict), kind, colour) << "\n";
        for (const auto &program : build.missing)
            out << "    " << program << ": " << build.whyNotChecked(program) << "\n";
        for (const auto &check : build.checks)
            if (check.kind == Kind::Fail)
                out << "    " << check.program << ": " << check.check << "\n";
    }
    out << "\n" << builds.size() << " build(s): " << verdicts[Build::Verdict::Pass] << " passed, "
        << verdicts[Build::Verdict::Fail] << " failed";
    if (int incomplete = verdicts[Build::Verdict::Incomplete]; incomplete > 0)
        out << ", " << incomplete << " incomplete (a required check could not run, or the run was interrupted)";
    out << "\n";
}

}  // namespace results
