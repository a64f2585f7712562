#include "terminal.h"

#include <algorithm>
#include <sstream>

#include "causes.h"
#include "outcome.h"
#include "timeline.h"

namespace frontend {

void printMissing(std::ostream &out, const std::string &program, const std::string &why, bool colour)
{
    out << results::paint("FAIL", results::Kind::Fail, colour) << "  " << results::shownLine(program)
        << std::string(12 - std::min<size_t>(program.size(), 11), ' ') << results::shownLine(why) << "\n";
}

void print(std::ostream &out, const results::CheckRecord &record, bool colour, bool unicode)
{
    out << results::paint(results::label(record.kind), record.kind, colour) << "  " << results::shownLine(record.program)
        << std::string(12 - std::min<size_t>(record.program.size(), 11), ' ') << results::shownLine(record.check)
        << (record.required ? "" : " [advice]") << "\n";
    auto indent = [&](const std::string &what, const std::string &text) {
        std::istringstream lines(results::shown(text));
        bool first = true;
        for (std::string line; std::getline(lines, line); first = false) {
            if (const std::size_t longest = 1500; line.size() > longest)
                line = line.substr(0, longest) + "... (" + std::to_string(line.size()) + " characters in all)";
            out << "      " << (first ? what : std::string(what.size(), ' ')) << line << "\n";
        }
    };
    if (record.kind == results::Kind::Skip) {
        for (const auto &skip : record.skipped)
            indent("", skip);
        return;
    }
    // What the check could not see, it did not judge: said beside any result.
    if (!record.property("unchecked").empty())
        indent("not checked: ", record.property("unchecked"));
    if (record.kind == results::Kind::Pass)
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
    if (record.kind == results::Kind::Fail)
        if (auto line = results::timeline(record); !line.empty())
            indent("timeline: ", results::drawText(line, unicode));
}

void printProgramCounts(std::ostream &out, const std::vector<std::string> &programs,
                        const std::vector<results::CheckRecord> &records,
                        const std::map<std::string, std::string> &missing)
{
    for (const auto &program : programs) {
        if (auto why = missing.find(program); why != missing.end()) {
            out << results::shownLine(program) << ": " << results::shownLine(why->second) << "\n";
            continue;
        }
        results::Counts c;
        for (const auto &record : records) {
            if (record.program != program)
                continue;
            switch (record.kind) {
            case results::Kind::Pass: ++c.passed; break;
            case results::Kind::Fail: ++c.failed; break;
            case results::Kind::Note: ++c.notes; break;
            case results::Kind::Skip: ++c.skipped; break;
            }
        }
        out << results::shownLine(program) << ": " << c.passed << " passed, " << c.failed << " failed, " << c.skipped << " not run, "
            << c.notes << " note(s) on advice\n";
    }
}

void printWeakVerdicts(std::ostream &out, const std::vector<results::CheckRecord> &records)
{
    int fewRuns = 0, explorations = 0, outOfTime = 0;
    for (const auto &record : records) {
        if (record.weak.empty())
            continue;
        if (record.incomplete)
            ++outOfTime;
        else if (isExploration(record))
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
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    out << "weak verdict: " << text << " (see \"not checked:\" above): this machine was too slow or too busy for "
        << "them\n"
        << "for a full verdict: run again on an idle machine, with fewer checks at once (--jobs 1), or give every "
           "check more time (--timeout-multiplier 2)\n";
}

void printCauses(std::ostream &out, const results::Build &build)
{
    auto found = results::causes(build);
    if (found.empty())
        return;
    out << "what to fix first, most basic first (" << found.size() << (found.size() == 1 ? " cause" : " causes")
        << " of the failures above):\n";
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto &cause = found[i];
        out << i + 1 << ". " << results::shownLine(cause.words) << "\n";
        if (!cause.evidence.empty())
            out << "   seen: " << results::shownLine(cause.evidence) << "\n";
        if (!cause.hint.empty())
            out << "   hint: " << results::shownLine(cause.hint) << "\n";
        if (cause.checks.size() > 1 || (cause.checks.size() == 1 && !cause.words.ends_with(cause.checks.front())))
            for (const auto &check : cause.checks)
                out << "   - fails: " << results::shownLine(check) << "\n";
    }
}

void printConclusion(std::ostream &out, const results::Build &build)
{
    printCauses(out, build);
    const auto &records = build.checks;
    int passed = 0, failed = static_cast<int>(build.missing.size()), notes = 0, skipped = 0, unchecked = 0;
    for (const auto &record : records) {
        unchecked += record.kind == results::Kind::Pass && !record.property("unchecked").empty();
        passed += record.kind == results::Kind::Pass;
        skipped += record.kind == results::Kind::Skip;
        notes += record.kind == results::Kind::Note;
        failed += record.kind == results::Kind::Fail;
    }
    printProgramCounts(out, build.programs, records, build.whyMissing);
    out << notes << " note(s) on advice, " << skipped << " check(s) not run\n";
    if (unchecked > 0)
        out << unchecked << " passed check(s) could not see everything they look at (\"not checked:\")\n";
    out << passed << " passed, " << failed << " failed\n";
    results::Score points = results::score(build);
    out << "score: " << points.passed << " of " << points.applies << " points, " << points.percent() << "%";
    if (points.partial)
        out << " (partial: " << build.partial << "; no grade)";
    out << "\n";
    printWeakVerdicts(out, records);
    if (int incomplete = build.incomplete(); incomplete > 0 && failed == 0)
        out << "incomplete: " << incomplete << " required check(s) could not run (\"not run:\" or \"not "
            << "checked:\" above), so this build has no verdict yet; for a full verdict run again on an idle "
            << "machine, with --jobs 1 or --timeout-multiplier 2\n";
}

}  // namespace frontend
