// The table at the end of a run over many builds (and of --summary): a row
// per build, a cell per program, the result and the score, and under a
// build's row what it failed, what is missing of it and whether a verdict
// of it is weak. Every text of a build is shown on one line (shown.h).
#include <algorithm>
#include <map>

#include "results.h"

namespace results {

namespace {

std::string cell(const Build &build, const std::string &program, const std::map<std::string, Counts> &counts)
{
    if (std::find(build.missing.begin(), build.missing.end(), program) != build.missing.end())
        return missingWord(build.whyNotChecked(program));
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

Kind kindOf(Build::Verdict verdict)
{
    return verdict == Build::Verdict::Pass ? Kind::Pass : verdict == Build::Verdict::Fail ? Kind::Fail : Kind::Skip;
}

// What is said under a build's row: each program missing, each required
// check failed, and a weak verdict.
void underRow(std::ostream &out, const Build &build)
{
    for (const auto &program : build.missing)
        out << "    " << shownLine(program) << ": " << shownLine(build.whyNotChecked(program)) << "\n";
    for (const auto &check : build.checks)
        if (check.kind == Kind::Fail)
            out << "    " << shownLine(check.program) << ": " << shownLine(check.check) << "\n";
    if (int weak = build.weak(); weak > 0)
        out << "    weak verdict: " << weak << " check(s) had too little time on this machine (see its report)\n";
    if (!build.complete)
        out << "    interrupted by " << shownLine(build.interrupted) << " before every check had run\n";
}

}  // namespace

void printTable(std::ostream &out, const Class &run, bool colour)
{
    const auto &builds = run.builds;
    std::vector<std::string> shown = askedPrograms(builds);
    size_t nameWidth = 5;
    for (const auto &build : builds)
        nameWidth = std::max(nameWidth, shownLine(build.name).size());
    for (const auto &name : run.notChecked)
        nameWidth = std::max(nameWidth, shownLine(name).size());
    std::vector<size_t> widths;
    for (const auto &program : shown) {
        size_t width = shownLine(program).size();
        for (const auto &build : builds)
            width = std::max(width, cell(build, program, count(build)).size());
        widths.push_back(width);
    }
    const size_t resultWidth = std::string("INCOMPLETE").size();
    out << "each program: passed/failed/not run/notes on advice; score: required checks passed of those that apply\n"
        << padded("build", nameWidth);
    for (size_t i = 0; i < shown.size(); ++i)
        out << padded(shownLine(shown[i]), widths[i]);
    out << padded("result", resultWidth) << "score\n";
    std::map<Build::Verdict, int> verdicts;
    for (const auto &build : builds) {
        auto counts = count(build);
        out << padded(shownLine(build.name), nameWidth);
        for (size_t i = 0; i < shown.size(); ++i)
            out << padded(cell(build, shown[i], counts), widths[i]);
        Build::Verdict verdict = build.verdict();
        ++verdicts[verdict];
        std::string result = label(verdict);
        out << paint(result, kindOf(verdict), colour) << std::string(resultWidth + 2 - result.size(), ' ')
            << score(build).text() << "\n";
        underRow(out, build);
    }
    for (const auto &name : run.notChecked) {
        out << padded(shownLine(name), nameWidth);
        for (size_t i = 0; i < shown.size(); ++i)
            out << padded("-", widths[i]);
        out << paint("INCOMPLETE", Kind::Skip, colour) << "  not checked\n";
    }
    int incomplete = verdicts[Build::Verdict::Incomplete] + static_cast<int>(run.notChecked.size());
    out << "\n" << builds.size() + run.notChecked.size() << " build(s): " << verdicts[Build::Verdict::Pass]
        << " passed, " << verdicts[Build::Verdict::Fail] << " failed";
    if (incomplete > 0)
        out << ", " << incomplete << " incomplete (a required check could not run, or the run was interrupted)";
    if (!run.refused.empty())
        out << "; " << run.refused.size() << " file(s) refused, their builds not in the table";
    out << "\n";
    if (std::string said = run.signaturesSaid(); !said.empty())
        out << said << "\n";
}

}  // namespace results
