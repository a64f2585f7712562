// The table at the end of a run over many builds (and of --summary): a row
// per build, a cell per program, the result and the score, and under a
// build's row what it failed, what is missing of it and whether a verdict
// of it is weak. Every text of a build is shown on one line (shown.h).
#include <algorithm>
#include <map>

#include "reporter.h"
#include "results.h"
#include "width.h"

namespace results {

namespace {

// A program's cell: the same as the page's, its required checks' points
// passed of those that apply, or why it was not checked.
std::string cell(const Build &build, const std::string &program)
{
    if (std::find(build.missing.begin(), build.missing.end(), program) != build.missing.end())
        return missingWord(build.whyNotChecked(program));
    if (std::find(build.programs.begin(), build.programs.end(), program) == build.programs.end())
        return "-";
    Score points = score(build, program);
    return std::to_string(points.passed) + "/" + std::to_string(points.applies);
}

// Padded by the columns the text takes, not its bytes: a name with accents
// keeps the columns after it in line.
std::string padded(const std::string &text, size_t width)
{
    return padTo(text, width) + "  ";
}

// What is said under a build's row: each program missing, each required
// check failed, and a weak verdict.
void underRow(std::ostream &out, const Build &build)
{
    for (const auto &program : build.missing)
        out << "    " << safeLine(program) << ": " << safeLine(build.whyNotChecked(program)) << "\n";
    for (const auto &check : build.checks)
        if (check.result == Result::Fail)
            out << "    " << safeLine(check.program) << ": " << safeLine(check.check) << "\n";
    if (int weak = build.weak(); weak > 0)
        out << "    weak verdict: " << weak << " check(s) had too little time on this machine (see its report)\n";
    if (!build.complete)
        out << "    interrupted by " << safeLine(build.interrupted) << " before every check had run\n";
}

// The table's last lines: how many builds passed, failed and are
// incomplete, and what keeps the table from being the whole class.
void totals(std::ostream &out, const Run &run, std::map<Build::Verdict, int> &verdicts)
{
    const auto &builds = run.builds;
    int incomplete = verdicts[Build::Verdict::Incomplete] + static_cast<int>(run.notChecked.size());
    std::size_t absent = run.noResults.size();
    out << "\n" << builds.size() + run.notChecked.size() + absent << " build(s): " << verdicts[Build::Verdict::Pass]
        << " passed, " << verdicts[Build::Verdict::Fail] + absent << " failed";
    if (absent > 0)
        out << " (" << absent << " with no results)";
    if (incomplete > 0)
        out << ", " << incomplete << " incomplete (a required check could not run, or the run was interrupted)";
    if (!run.refused.empty())
        out << "; " << run.refused.size() << " file(s) refused, their builds not in the table";
    out << "\n";
    auto partial = std::find_if(builds.begin(), builds.end(), [](const Build &b) { return !b.partial.empty(); });
    if (partial != builds.end())
        out << "partial: " << partial->partial << ": a score marked partial counts part of what a build is graded "
            << "on, and is no grade\n";
    if (std::string said = run.signaturesSaid(); !said.empty())
        out << said << "\n";
}

}  // namespace

void TableReporter::write(std::ostream &out, const Run &run) const
{
    bool colour = colour_;
    const auto &builds = run.builds;
    std::vector<std::string> shown = askedPrograms(builds);
    size_t nameWidth = 5;
    for (const auto &build : builds)
        nameWidth = std::max(nameWidth, displayWidth(safeLine(build.name)));
    for (const auto &name : run.notChecked)
        nameWidth = std::max(nameWidth, displayWidth(safeLine(name)));
    for (const auto &name : run.noResults)
        nameWidth = std::max(nameWidth, displayWidth(safeLine(name)));
    std::vector<size_t> widths;
    for (const auto &program : shown) {
        size_t width = safeLine(program).size();
        for (const auto &build : builds)
            width = std::max(width, cell(build, program).size());
        widths.push_back(width);
    }
    const size_t resultWidth = std::string("INCOMPLETE").size();
    out << "each program: points of its required checks passed, of those that apply; score: the same, of the build\n"
        << padded("build", nameWidth);
    for (size_t i = 0; i < shown.size(); ++i)
        out << padded(safeLine(shown[i]), widths[i]);
    out << padded("result", resultWidth) << "score\n";
    std::map<Build::Verdict, int> verdicts;
    for (const auto &build : builds) {
        out << padded(safeLine(build.name), nameWidth);
        for (size_t i = 0; i < shown.size(); ++i)
            out << padded(cell(build, shown[i]), widths[i]);
        Build::Verdict verdict = build.verdict();
        ++verdicts[verdict];
        std::string result = text(verdict).label;
        out << paint(result, text(verdict).colour, colour) << std::string(resultWidth + 2 - result.size(), ' ')
            << score(build).text() << "\n";
        underRow(out, build);
    }
    auto without = [&](const std::string &name, const VerdictText &verdict, const std::string &why) {
        out << padded(name, nameWidth);
        for (size_t i = 0; i < shown.size(); ++i)
            out << padded("-", widths[i]);
        out << paint(verdict.label, verdict.colour, colour)
            << std::string(resultWidth + 2 - std::string(verdict.label).size(), ' ') << why << "\n";
    };
    for (const auto &name : run.notChecked)
        without(safeLine(name), text(Build::Verdict::Incomplete), "not checked");
    for (const auto &name : run.noResults)
        without(name, text(Build::Verdict::Fail), "no results");
    totals(out, run, verdicts);
}

}  // namespace results
