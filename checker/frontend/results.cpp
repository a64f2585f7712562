// The results model, its JSON form and its colours.
#include "results.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace results {

const std::vector<std::string> programs = {"unstoppable", "relay", "snooze", "launcher", "fibonacci"};

const char *label(Kind kind)
{
    switch (kind) {
    case Kind::Pass: return "PASS";
    case Kind::Fail: return "FAIL";
    case Kind::Note: return "NOTE";
    case Kind::Skip: return "SKIP";
    }
    return "FAIL";
}

std::string CheckRecord::property(const std::string &key) const
{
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
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("order: "))
                return line.substr(7);
    }
    return "";
}

int Build::incomplete() const
{
    return static_cast<int>(
        std::count_if(checks.begin(), checks.end(), [](const CheckRecord &c) { return c.required && c.incomplete; }));
}

Build::Verdict Build::verdict() const
{
    if (!missing.empty() ||
        std::any_of(checks.begin(), checks.end(), [](const CheckRecord &c) { return c.kind == Kind::Fail; }))
        return Verdict::Fail;
    if (!complete || incomplete() > 0)
        return Verdict::Incomplete;
    return Verdict::Pass;
}

std::string Build::whyNotChecked(const std::string &program) const
{
    auto why = whyMissing.find(program);
    return why != whyMissing.end() ? why->second : "is missing";
}

const char *label(Build::Verdict verdict)
{
    switch (verdict) {
    case Build::Verdict::Pass: return "PASS";
    case Build::Verdict::Fail: return "FAIL";
    case Build::Verdict::Incomplete: return "INCOMPLETE";
    }
    return "FAIL";
}

namespace {

// A word for a POSIX shell, quoted where it needs to be.
std::string shellWord(const std::string &word)
{
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+=:,@") ==
                             std::string::npos)
        return word;
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

std::string Build::replay(const CheckRecord &check) const
{
    std::string order = check.order();
    if (order.empty())
        return "";
    return "signals-check --bin " + shellWord(bin) + " " + check.program + " --replay " + shellWord(order);
}

std::map<std::string, Counts> count(const Build &build)
{
    std::map<std::string, Counts> counts;
    for (const auto &program : build.programs)
        counts[program];
    for (const auto &check : build.checks) {
        Counts &c = counts[check.program];
        switch (check.kind) {
        case Kind::Pass: ++c.passed; break;
        case Kind::Fail: ++c.failed; break;
        case Kind::Note: ++c.notes; break;
        case Kind::Skip: ++c.skipped; break;
        }
    }
    return counts;
}

std::vector<Failed> mostFailed(const std::vector<Build> &builds)
{
    std::vector<Failed> failed;
    for (const auto &build : builds) {
        for (const auto &program : build.missing) {
            auto same = [&](const Failed &f) { return f.program == program && f.check == "is present"; };
            auto found = std::find_if(failed.begin(), failed.end(), same);
            if (found == failed.end())
                failed.push_back({program, "is present", 1});
            else
                ++found->builds;
        }
        for (const auto &check : build.checks) {
            if (check.kind != Kind::Fail)
                continue;
            auto same = [&](const Failed &f) { return f.program == check.program && f.check == check.check; };
            auto found = std::find_if(failed.begin(), failed.end(), same);
            if (found == failed.end())
                failed.push_back({check.program, check.check, 1});
            else
                ++found->builds;
        }
    }
    std::stable_sort(failed.begin(), failed.end(), [](const Failed &a, const Failed &b) { return a.builds > b.builds; });
    return failed;
}

std::string paint(const std::string &text, Kind kind, bool colour)
{
    if (!colour)
        return text;
    const char *code = kind == Kind::Pass ? "\033[32m" : kind == Kind::Fail ? "\033[1;31m" : "\033[2m";
    return code + text + "\033[0m";
}

}  // namespace results
