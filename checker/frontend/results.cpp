// The results model, its JSON form and its colours.
#include "results.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <sstream>

#include "registry.h"

namespace results {

// Copied once from the registry at start-up; its order is the one askedPrograms and allChecks sort
// by.
const std::vector<std::string> programs(std::begin(checks::programs), std::end(checks::programs));

namespace {

// Every result's and every verdict's words, in the order of their enums.
const ResultText resultTexts[] = {
    {"PASS", "pass", "pass", "\033[32m"},
    {"FAIL", "fail", "fail", "\033[1;31m"},
    {"NOTE", "note", "note", "\033[2m"},
    {"SKIP", "skip", "not run", "\033[2m"},
};
const VerdictText verdictTexts[] = {
    {"PASS", "pass", "pass", Result::Pass},
    {"FAIL", "fail", "fail", Result::Fail},
    {"INCOMPLETE", "incomplete", "muted", Result::Skip},
};

}  // namespace

const ResultText &text(Result result)
{
    // The enum's value is the index, so a result added to the enum needs its row at the same place
    // in the table.
    return resultTexts[static_cast<std::size_t>(result)];
}

const VerdictText &text(Build::Verdict verdict)
{
    return verdictTexts[static_cast<std::size_t>(verdict)];
}

std::optional<Result> resultNamed(const std::string &name)
{
    // Only the JSON name matches, exactly: "skip" gives Skip, while the label "SKIP" and the cell
    // "not run" give nothing.
    for (auto result : {Result::Pass, Result::Fail, Result::Note, Result::Skip})
        if (name == text(result).name)
            return result;
    return std::nullopt;
}

std::string CheckRecord::property(const std::string &key) const
{
    // A lookup with find leaves the map unchanged; a property that is absent and one that is empty
    // look the same to the caller.
    auto found = properties.find(key);
    return found == properties.end() ? "" : found->second;
}

std::string CheckRecord::order() const
{
    if (std::string order = property("order"); !order.empty())
        return order;
    // Reported as the first line of the failure by checks that have no
    // property of their own for it.
    for (const auto &reason : reasons) {
        std::istringstream lines(reason);
        // Each line of a reason is tried in turn and the first match wins. The prefix is seven
        // characters long, so "order: a b" gives "a b".
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("order: "))
                return line.substr(7);
    }
    return "";
}

std::string checkId(const std::string &program, const std::string &check)
{
    return program + ": " + check;
}

int Build::incomplete() const
{
    return static_cast<int>(
        std::count_if(checks.begin(), checks.end(), [](const CheckRecord &c) { return c.required && c.incomplete; }));
}

int Build::unrecorded() const
{
    int left = 0;
    for (const auto &entry : requiredAsked) {
        const std::string &program = entry.first;
        // A missing program already makes the verdict FAIL, so its checks are not counted here as
        // well.
        if (std::find(missing.begin(), missing.end(), program) != missing.end())
            continue;
        auto recorded = std::count_if(checks.begin(), checks.end(),
                                      [&](const CheckRecord &c) { return c.required && c.program == program; });
        // Held at zero for each program, so that a surplus in one cannot hide a shortage in
        // another: 5 asked with 3 recorded, and 4 asked with 6 recorded, leave 2 and not 0.
        left += std::max(0, entry.second - static_cast<int>(recorded));
    }
    return left;
}

int Build::weak() const
{
    return static_cast<int>(
        std::count_if(checks.begin(), checks.end(), [](const CheckRecord &c) { return !c.weak.empty(); }));
}

Build::Verdict Build::verdict() const
{
    // Failure is tested before completeness, because checks still to run cannot undo it: a build
    // with one failed check and ten incomplete ones is FAIL, not INCOMPLETE.
    if (!missing.empty() ||
        std::any_of(checks.begin(), checks.end(), [](const CheckRecord &c) { return c.result == Result::Fail; }))
        return Verdict::Fail;
    if (!complete || incomplete() > 0 || unrecorded() > 0)
        return Verdict::Incomplete;
    return Verdict::Pass;
}

std::string Build::whyNotChecked(const std::string &program) const
{
    auto why = whyMissing.find(program);
    // With no reason kept, the fallback still reads as one, and missingWord turns it into
    // "missing".
    return why != whyMissing.end() ? why->second : "is missing";
}

std::string shellWord(const std::string &word)
{
    // The empty word is quoted too, as '' in the command; left bare it would vanish and shift the
    // arguments after it.
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+=:,@") ==
                             std::string::npos)
        return word;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so each quote in the word closes the string,
    // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string Build::replay(const CheckRecord &check) const
{
    std::string order = check.order();
    // Without an order there is nothing to replay, and the empty string tells the caller so.
    if (order.empty())
        return "";
    return "signals-check --bin " + shellWord(folder.empty() ? name : folder) + " " + check.program + " --replay " +
           shellWord(order);
}

// Multiplied before it is divided, as whole numbers would otherwise give 0 for all but a full
// score: 43 of 45 is 4300 / 45, which is 95.
int Score::percent() const
{
    // Nothing to pass (every check asked was advice, or cannot apply):
    // nothing failed either.
    return applies > 0 ? static_cast<int>(100L * passed / applies) : 100;
}

std::string Score::text() const
{
    return std::to_string(passed) + "/" + std::to_string(applies) + " " + std::to_string(percent()) + "%" +
           (partial ? " partial" : "");
}

namespace {

// The score of the programs in `only`, or of every program when it is
// empty.
Score scoreOf(const Build &build, const std::vector<std::string> &only)
{
    auto counted = [&](const std::string &program) {
        return only.empty() || std::find(only.begin(), only.end(), program) != only.end();
    };
    // Per program: the required checks recorded, and those of them that
    // cannot apply to it.
    std::map<std::string, std::pair<int, int>> recorded;
    Score score;
    score.partial = !build.partial.empty();
    for (const auto &check : build.checks) {
        if (!check.required || !counted(check.program))
            continue;
        // The first check of a program creates its pair at zero; both names refer into the map, so
        // the sums below are kept there. They add up weights, not numbers of checks.
        auto &[all, notApplying] = recorded[check.program];
        all += check.weight;
        // A skipped check that is not incomplete cannot apply, and its weight is later taken off
        // what the score is out of. An incomplete one stays in, and so lowers the score.
        notApplying += check.result == Result::Skip && !check.incomplete ? check.weight : 0;
        score.passed += check.result == Result::Pass ? check.weight : 0;
    }
    // Each program once, whichever source names it: one listed both as asked for and as missing
    // would otherwise count twice against the score. Programs known only from their records are
    // added last.
    std::vector<std::string> asked;
    auto add = [&](const std::string &program) {
        if (counted(program) && std::find(asked.begin(), asked.end(), program) == asked.end())
            asked.push_back(program);
    };
    for (const auto &program : build.programs)
        add(program);
    for (const auto &program : build.missing)
        add(program);
    for (const auto &entry : recorded)
        add(entry.first);
    for (const auto &program : asked) {
        // A program without records gets a pair of zeros here, so that all its points count as not
        // passed.
        auto [all, notApplying] = recorded[program];
        bool missing = std::find(build.missing.begin(), build.missing.end(), program) != build.missing.end();
        auto points = build.requiredPoints.find(program);
        auto known = build.requiredAsked.find(program);
        // A file written before weights counts each check as one, and one
        // written before the count was kept a missing program as one check
        // failed; never fewer than were recorded.
        int count = points != build.requiredPoints.end() ? points->second
                    : known != build.requiredAsked.end() ? known->second
                    : missing                            ? 1
                                                         : all;
        // With 10 points asked, 7 recorded and 2 of those not applying, the program adds max(10,
        // 7) - 2 = 8; 4 points passed then show as 4/8 50%.
        score.applies += std::max(count, all) - notApplying;
    }
    return score;
}

}  // namespace

Score score(const Build &build)
{
    return scoreOf(build, {});
}

Score score(const Build &build, const std::string &program)
{
    return scoreOf(build, {program});
}

std::string missingWord(const std::string &why)
{
    // Only the start of the reason is compared, so whatever detail follows it does not matter.
    for (auto [start, word] : {std::pair{"is not executable", "not executable"}, {"is not a regular file", "not a file"},
                               {"is a link to a file outside", "outside"}, {"is the same file as", "another's"}})
        if (why.starts_with(start))
            return word;
    return "missing";
}

std::string Run::signaturesSaid() const
{
    switch (signatures) {
    case Signatures::Checked: return "signed: the record of every build here carries the key's signature";
    case Signatures::Unchecked:
        return "unsigned: no key checked these merged results (--key FILE does): anyone could have written them";
    case Signatures::NotMerged: break;
    }
    return "";
}

bool Run::complete() const
{
    // With no builds and none left unchecked this is true, as all_of holds for an empty list.
    return notChecked.empty() && std::all_of(builds.begin(), builds.end(), [](const Build &b) { return b.complete; });
}

std::vector<std::string> askedPrograms(const std::vector<Build> &builds)
{
    std::vector<std::string> shown;
    // The outer loop runs over the known programs, which gives their order and leaves out a name
    // that is not among them; the break keeps each one single.
    for (const auto &program : programs)
        for (const auto &build : builds)
            if (std::find(build.programs.begin(), build.programs.end(), program) != build.programs.end()) {
                shown.push_back(program);
                break;
            }
    return shown;
}

std::vector<std::pair<std::string, std::string>> allChecks(const std::vector<Build> &builds)
{
    // Each build's checks come in the order of the catalogue; one that a
    // build lacks is put after the last that it shares with the others.
    std::vector<std::pair<std::string, std::string>> all;
    for (const auto &build : builds) {
        auto at = all.begin();
        for (const auto &check : build.checks) {
            std::pair<std::string, std::string> key{check.program, check.check};
            auto found = std::find(all.begin(), all.end(), key);
            // The position moves past each check found or inserted, and is taken anew from insert
            // because growing the vector invalidates iterators. Builds with A, B, D and then A, C,
            // D give A, C, B, D.
            at = found != all.end() ? found + 1 : all.insert(at, key) + 1;
        }
    }
    auto rank = [](const std::string &program) {
        // A program not in the list ranks after all that are.
        return std::find(programs.begin(), programs.end(), program) - programs.begin();
    };
    // The sort must be stable: it groups by program alone, and the order of checks within each
    // comes from the merge above.
    std::stable_sort(all.begin(), all.end(), [&](const auto &a, const auto &b) { return rank(a.first) < rank(b.first); });
    return all;
}

std::map<std::string, Counts> count(const Build &build)
{
    std::map<std::string, Counts> counts;
    for (const auto &program : build.programs)
        counts[program];
    for (const auto &check : build.checks) {
        Counts &c = counts[check.program];
        switch (check.result) {
        case Result::Pass: ++c.passed; break;
        case Result::Fail: ++c.failed; break;
        case Result::Note: ++c.notes; break;
        case Result::Skip: ++c.skipped; break;
        }
    }
    return counts;
}

std::vector<Failed> mostFailed(const std::vector<Build> &builds)
{
    std::vector<Failed> failed;
    for (const auto &build : builds) {
        for (const auto &program : build.missing) {
            // A missing program has no check records, so it is counted under a check name of its
            // own, "is present".
            auto same = [&](const Failed &f) { return f.program == program && f.check == "is present"; };
            auto found = std::find_if(failed.begin(), failed.end(), same);
            if (found == failed.end())
                failed.push_back({program, "is present", 1});
            else
                ++found->builds;
        }
        for (const auto &check : build.checks) {
            if (check.result != Result::Fail)
                continue;
            auto same = [&](const Failed &f) { return f.program == check.program && f.check == check.check; };
            auto found = std::find_if(failed.begin(), failed.end(), same);
            if (found == failed.end())
                failed.push_back({check.program, check.check, 1});
            else
                ++found->builds;
        }
    }
    // Stable, so that checks failed by equally many builds stay in the order they were first met.
    std::stable_sort(failed.begin(), failed.end(), [](const Failed &a, const Failed &b) { return a.builds > b.builds; });
    return failed;
}

std::string paint(const std::string &words, Result result, bool colour)
{
    // The reset at the end keeps the colour from running into what follows; without colour the
    // words come back unchanged, free of escape codes.
    return colour ? text(result).colour + words + "\033[0m" : words;
}

}  // namespace results
