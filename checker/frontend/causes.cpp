#include "causes.h"

#include <algorithm>
#include <map>
#include <sstream>

namespace results {

namespace {

enum class Fault { Missing, Hang, Crash, Output, Ending, Own };

bool has(const std::string &text, const char *words)
{
    return text.find(words) != std::string::npos;
}

std::string allSaid(const CheckRecord &check)
{
    std::string said = check.cutShort;
    for (const auto &reason : check.reasons)
        said += "\n" + reason;
    return said;
}

std::string firstLine(const CheckRecord &check)
{
    for (const auto &reason : check.reasons) {
        std::istringstream lines(reason);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && !line.starts_with("order: "))
                return line;
    }
    return check.cutShort;
}

// What kind of fault a failure shows, from what the check said of it.
Fault faultOf(const CheckRecord &check)
{
    std::string said = allSaid(check);
    if (has(said, "waits for ever") || has(said, "did not end within") || has(said, "still running after"))
        return Fault::Hang;
    for (const char *crash : {"SIGSEGV", "SIGABRT", "SIGBUS", "SIGFPE", "SIGILL"})
        if (has(said, crash))
            return Fault::Crash;
    // What it said first decides between its end and its output.
    std::string first = firstLine(check);
    if (has(first, "exit status") || has(first, "killed by") || has(first, "ended "))
        return Fault::Ending;
    if (has(first, "output") || has(first, "line ") || has(first, "lines were not") || has(first, "wrote"))
        return Fault::Output;
    return Fault::Own;
}

std::string causeWords(Fault kind, const std::string &program, const CheckRecord &first)
{
    switch (kind) {
    case Fault::Hang:
        return program + " hangs: a process of it waits for something that never comes, most often a signal that "
                         "came before the wait (a lost wake-up)";
    case Fault::Crash: return program + " crashes";
    case Fault::Output: return program + "'s output is not what it must write";
    case Fault::Ending: return program + " does not end as it must (its exit status, or a process left or killed)";
    default: return program + ": " + first.check;
    }
}

// The hint that fits a cause: for a hang, the one that names the wait
// (sigsuspend rather than pause) over those of whatever it broke; else the
// one its failures give most.
std::string hintOf(Fault kind, const std::vector<const CheckRecord *> &checks)
{
    std::map<std::string, int> given;
    std::string best;
    for (const CheckRecord *check : checks) {
        std::string hint = check->property("hint");
        if (hint.empty())
            continue;
        if (kind == Fault::Hang && (has(hint, "never pause") || has(hint, "handled before the wait")))
            return hint;
        if (++given[hint] > given[best])
            best = hint;
    }
    return best;
}

}  // namespace

std::vector<Cause> causes(const Build &build)
{
    std::vector<std::pair<Fault, Cause>> found;
    for (const auto &program : build.missing)
        found.push_back({Fault::Missing, {program, program + " " + build.whyNotChecked(program), "", "", {}}});
    for (const auto &program : programs) {
        std::map<Fault, std::vector<const CheckRecord *>> byKind;
        for (const auto &check : build.checks)
            if (check.program == program && check.result == results::Result::Fail && check.required)
                byKind[faultOf(check)].push_back(&check);
        for (const auto &[kind, checks] : byKind) {
            if (kind == Fault::Own) {
                for (const CheckRecord *check : checks)
                    found.push_back({kind, {program, causeWords(kind, program, *check), firstLine(*check),
                                            check->property("hint"), {check->check}}});
                continue;
            }
            // The evidence of a hang: the exploration's, which says that
            // every process waits for a signal nothing can send, where
            // there is one.
            auto shown = std::find_if(checks.begin(), checks.end(),
                                      [](const CheckRecord *c) { return has(allSaid(*c), "waits for ever"); });
            const CheckRecord &first = shown != checks.end() ? **shown : *checks.front();
            Cause cause{program, causeWords(kind, program, first), firstLine(first), hintOf(kind, checks), {}};
            for (const CheckRecord *check : checks)
                cause.checks.push_back(check->check);
            found.push_back({kind, std::move(cause)});
        }
    }
    // Most basic first, whatever the program; in the programs' order else.
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<Cause> ordered;
    for (auto &[kind, cause] : found)
        ordered.push_back(std::move(cause));
    return ordered;
}

}  // namespace results
