/*
 * Turns the records of checked builds into the plain text of a report. TerminalReporter::write
 * goes through a run build by build: programs that could not be checked, then a block for each
 * check, then the conclusion. Notes on advice are held back in a buffer and handed to
 * printConclusion, which alone decides whether they are shown. Causes, counts and score are worked
 * out there from the whole build, so it is called once per build, after its checks are printed.
 * Nothing is kept between calls: each function writes only to the stream it is given.
 */
#include "terminal.h"

#include <algorithm>
#include <sstream>

#include "causes.h"
#include "reporter.h"
#include "timeline.h"

namespace results {

void printMissing(std::ostream &out, const std::string &program, const std::string &why, bool colour)
{
    // The result column of names is 12 wide: "relay" is followed by 7 spaces, and a name of 11 or
    // more characters still gets one, since the length is capped at 11 before subtracting.
    out << paint(text(Result::Fail).label, Result::Fail, colour) << "  " << safeLine(program)
        << std::string(12 - std::min<size_t>(program.size(), 11), ' ') << safeLine(why) << "\n";
}

void printCheck(std::ostream &out, const CheckRecord &record, bool colour, bool unicode)
{
    out << paint(text(record.result).label, record.result, colour) << "  " << safeLine(record.program)
        << std::string(12 - std::min<size_t>(record.program.size(), 11), ' ') << safeLine(record.check)
        << (record.required ? "" : " [advice]") << "\n";
    // Prints a text under the result line, with `what` before its first line and as many spaces
    // before the later ones, so a text of several lines stays aligned. An empty text prints
    // nothing, not even `what`.
    auto indent = [&](const std::string &what, const std::string &text) {
        std::istringstream lines(safeText(text));
        bool first = true;
        for (std::string line; std::getline(lines, line); first = false) {
            // A program's output can hold one huge line. The length reported is the full one, as
            // the right-hand side is worked out before `line` is replaced.
            if (const std::size_t longest = 1500; line.size() > longest)
                line = line.substr(0, longest) + "... (" + std::to_string(line.size()) + " characters in all)";
            out << "      " << (first ? what : std::string(what.size(), ' ')) << line << "\n";
        }
    };
    // A check that did not run has only its reasons for that to show; seen, time and hint below
    // belong to a check that ran.
    if (record.result == Result::Skip) {
        for (const auto &skip : record.skipped)
            indent("", skip);
        return;
    }
    // What the check could not see, it did not judge: said beside any result.
    if (!record.property("unchecked").empty())
        indent("not checked: ", record.property("unchecked"));
    // A pass ends here, after the "not checked:" line, so that a pass with a blind spot still says
    // so.
    if (record.result == Result::Pass)
        return;
    if (!record.required)
        indent("advice: ", record.property("advice"));
    if (!record.cutShort.empty())
        indent("cut short: ", record.cutShort);
    for (const auto &reason : record.reasons)
        indent("", reason);
    if (!record.property("seen").empty())
        indent("seen: ", record.property("seen"));
    indent("time: ", std::to_string(record.ms) + " ms");
    if (record.required && !record.property("hint").empty())
        indent("hint: ", record.property("hint"));
    // timeline() gives an empty one for a failure without an order or a window. Otherwise each
    // drawn row becomes a line of its own through indent, which shifts them all by the same amount
    // and keeps the lanes in line.
    if (record.result == Result::Fail)
        if (auto line = timeline(record); !line.empty())
            indent("timeline: ", drawText(line, unicode));
}

namespace {

void printProgramCounts(std::ostream &out, const Build &build)
{
    auto counts = count(build);
    for (const auto &program : build.programs) {
        // A program with a recorded reason for being missing gets that reason in place of counts,
        // which would read as if it had been checked.
        if (auto why = build.whyMissing.find(program); why != build.whyMissing.end()) {
            out << safeLine(program) << ": " << safeLine(why->second) << "\n";
            continue;
        }
        const Counts &c = counts[program];
        out << safeLine(program) << ": " << c.passed << " passed, " << c.failed << " failed, " << c.skipped
            << " not run, " << c.notes << " note(s) on advice\n";
    }
}

void printWeakVerdicts(std::ostream &out, const std::vector<CheckRecord> &records)
{
    // Each weak record falls in exactly one group. Running out of time is tested first, so an
    // exploration that was also incomplete is counted there and not twice.
    int fewRuns = 0, explorations = 0, outOfTime = 0;
    for (const auto &record : records) {
        if (record.weak.empty())
            continue;
        if (record.incomplete)
            ++outOfTime;
        else if (record.exploration())
            ++explorations;
        else
            ++fewRuns;
    }
    if (fewRuns + explorations + outOfTime == 0)
        return;
    std::vector<std::string> parts;
    if (fewRuns > 0)
        parts.push_back(std::to_string(fewRuns) + " check(s) made fewer than half their runs");
    if (explorations > 0)
        parts.push_back(std::to_string(explorations) + " exploration(s) of the orders of signal events did not "
                                                       "cover every order");
    if (outOfTime > 0)
        parts.push_back(std::to_string(outOfTime) + " check(s) ran out of their own time");
    // Joined as a sentence: two parts give "a and b", three give "a, b and c".
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    out << "weak verdict: " << text << " (see \"not checked:\" above): this machine was too slow or too busy for "
        << "them\n"
        << "for a full verdict: run again on an idle machine, with fewer checks at once (--jobs 1), or give every "
           "check more time (--timeout-multiplier 2)\n";
}

void printCauses(std::ostream &out, const Build &build)
{
    auto found = causes(build);
    if (found.empty())
        return;
    out << "what to fix first, most basic first (" << found.size() << (found.size() == 1 ? " cause" : " causes")
        << " of the failures above):\n";
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto &cause = found[i];
        out << i + 1 << ". " << safeLine(cause.words) << "\n";
        if (!cause.evidence.empty())
            out << "   seen: " << safeLine(cause.evidence) << "\n";
        if (!cause.hint.empty())
            out << "   hint: " << safeLine(cause.hint) << "\n";
        // The checks are listed unless there is only one and the cause's words already end with
        // its name, which would say it twice.
        if (cause.checks.size() > 1 || (cause.checks.size() == 1 && !cause.words.ends_with(cause.checks.front())))
            for (const auto &check : cause.checks)
                out << "   - fails: " << safeLine(check) << "\n";
    }
}

}  // namespace

void printConclusion(std::ostream &out, const Build &build, const std::string &notes)
{
    // Each missing program counts as a failure from the start: two missing and one failed check
    // give "3 failed". `unchecked` is a part of `passed`, not a group beside it.
    int passed = 0, failed = static_cast<int>(build.missing.size()), noted = 0, skipped = 0, unchecked = 0;
    for (const auto &record : build.checks) {
        unchecked += record.result == Result::Pass && !record.property("unchecked").empty();
        passed += record.result == Result::Pass;
        skipped += record.result == Result::Skip;
        noted += record.result == Result::Note;
        failed += record.result == Result::Fail;
    }
    // The verdict is asked of the build, not taken from `failed`. Without notes the other branch
    // writes an empty text, so no line about hidden notes appears.
    if (!notes.empty() && build.verdict() == Build::Verdict::Fail)
        out << noted << " note(s) on advice, not shown while a required check fails (the page and --json have "
            << "them)\n";
    else
        out << notes;
    out << "\n";
    printCauses(out, build);
    printProgramCounts(out, build);
    out << noted << " note(s) on advice, " << skipped << " check(s) not run\n";
    if (unchecked > 0)
        out << unchecked << " passed check(s) could not see everything they look at (\"not checked:\")\n";
    out << passed << " passed, " << failed << " failed\n";
    Score points = score(build);
    out << "score: " << points.passed << " of " << points.applies << " points, " << points.percent() << "%";
    if (points.partial)
        out << " (partial: " << build.partial << "; no grade)";
    out << "\n";
    printWeakVerdicts(out, build.checks);
    // Said only when nothing failed: a failure already settles the verdict, and a fuller run would
    // not change it.
    if (int incomplete = build.incomplete(); incomplete > 0 && failed == 0)
        out << "incomplete: " << incomplete << " required check(s) could not run (\"not run:\" or \"not "
            << "checked:\" above), so this build has no verdict yet; for a full verdict run again on an idle "
            << "machine, with --jobs 1 or --timeout-multiplier 2\n";
}

void TerminalReporter::write(std::ostream &out, const Run &run) const
{
    for (std::size_t b = 0; b < run.builds.size(); ++b) {
        const Build &build = run.builds[b];
        if (run.builds.size() > 1)
            out << (b ? "\n" : "") << "build " << b + 1 << " of " << run.builds.size() << ": "
                << safeLine(build.name) << "\n";
        for (const auto &program : build.missing)
            printMissing(out, program, build.whyNotChecked(program), colour_);
        // Notes are collected apart so that they come after the other checks, whatever their order
        // in the build.
        std::ostringstream notes;
        for (const auto &check : build.checks)
            printCheck(check.result == Result::Note ? notes : out, check, colour_, unicode_);
        printConclusion(out, build, notes.str());
    }
}

}  // namespace results
