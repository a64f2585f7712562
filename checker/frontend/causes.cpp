#include "causes.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

namespace results {

namespace {

// Most basic first: a program that is missing or does not run at all
// explains every failure of it; one that hangs or crashes breaks whatever
// its checks looked at; the rest are each program's own faults.
enum class Fault { Missing, DoesNotRun, Hang, Crash, Output, Refusal, Ending, Own };

bool has(const std::string &text, const char *words)
{
    return text.find(words) != std::string::npos;
}

// What the check itself found wrong: its reasons, never why the run ended
// it (a check of a program that runs for ever ends it, and that says
// nothing of the program).
std::string reasonsOf(const CheckRecord &check)
{
    std::string said;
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

// The message a program's interpreter or loader wrote when it could not
// run it at all, from the check's "standard error: got ..." line.
std::string whyItDoesNotRun(const CheckRecord &check)
{
    const std::string shown = "standard error: got \"";
    for (const auto &reason : check.reasons) {
        if (!reason.starts_with(shown))
            continue;
        std::string err = reason.substr(shown.size(), reason.find("\", expected") - shown.size());
        std::string lower = err;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const char *cannot : {"syntax error", "exec format error", "cannot execute", "not found", "bad interpreter"})
            if (has(lower, cannot)) {
                if (err.ends_with("\\n"))
                    err.resize(err.size() - 2);
                return err;
            }
    }
    return "";
}

// Still running where it had to end with a failing status: it took what
// it had to refuse.
bool tookWhatItMustRefuse(const std::string &first)
{
    return first.starts_with("still running after ") && has(first, ", expected exit status ") &&
           !has(first, ", expected exit status 0");
}

// What kind of fault a failure shows, from what the check said of it.
Fault faultOf(const CheckRecord &check)
{
    if (!whyItDoesNotRun(check).empty())
        return Fault::DoesNotRun;
    std::string said = reasonsOf(check);
    std::string first = firstLine(check);
    if (tookWhatItMustRefuse(first))
        return Fault::Refusal;
    if (has(said, "waits for ever") || has(said, "did not end within") || has(said, "still running after"))
        return Fault::Hang;
    for (const char *crash : {"SIGSEGV", "SIGABRT", "SIGBUS", "SIGFPE", "SIGILL"})
        if (has(said, crash))
            return Fault::Crash;
    // What it said first decides between its end and its output (what it
    // wrote to standard output; a wrong message on standard error is a
    // fault of its own).
    if (has(first, "exit status") || has(first, "killed by") || has(first, "ended "))
        return Fault::Ending;
    if (has(first, "output") || has(first, "line ") || has(first, "lines were not") || has(first, "wrote") ||
        (has(first, "got nothing") && !first.starts_with("standard error")))
        return Fault::Output;
    return Fault::Own;
}

// The input a check gave, from the end of its words: "("0")" gives "0".
std::string inputOf(const std::string &check)
{
    if (!check.ends_with("\")"))
        return "";
    auto open = check.rfind(" (\"");
    return open == std::string::npos ? "" : check.substr(open + 2, check.size() - open - 3);
}

std::string inputsOf(const std::vector<const CheckRecord *> &checks)
{
    std::string inputs;
    for (const CheckRecord *check : checks)
        if (std::string input = inputOf(check->check); !input.empty())
            inputs += (inputs.empty() ? "" : ", ") + input;
    return inputs;
}

std::string causeWords(Fault kind, const std::string &program, const std::vector<const CheckRecord *> &checks)
{
    switch (kind) {
    case Fault::DoesNotRun: return program + " does not run: " + whyItDoesNotRun(*checks.front());
    case Fault::Hang:
        return program + " hangs: a process of it waits for something that never comes, most often a signal that "
                         "came before the wait (a lost wake-up)";
    case Fault::Crash: return program + " crashes";
    case Fault::Output: return program + "'s output is not what it must write";
    case Fault::Refusal: return program + " accepts " + inputsOf(checks) + ", which it must refuse: it runs on";
    case Fault::Ending: return program + " does not end as it must (its exit status, or a process left or killed)";
    default: return program + ": " + checks.front()->check;
    }
}

std::string evidenceOf(Fault kind, const CheckRecord &first)
{
    if (std::string input = inputOf(first.check); kind == Fault::Refusal && !input.empty())
        return "given " + input + ": " + firstLine(first);
    return firstLine(first);
}

// The hint that fits a cause: for a hang, the one that names the wait
// (sigsuspend rather than pause) over those of whatever it broke; for a
// program that does not run, to make it run; else the one its failures
// give most. An exploration that went wrong in every order, held or not,
// found no race, and its hint of a race's window does not fit.
std::string hintOf(Fault kind, const std::vector<const CheckRecord *> &checks)
{
    if (kind == Fault::DoesNotRun)
        return "run it by hand first: it must start before anything of it can be checked; its interpreter's "
               "message names the line to fix";
    std::map<std::string, int> given;
    std::string best;
    for (const CheckRecord *check : checks) {
        std::string hint = check->property("hint");
        if (hint.empty() || (check->exploration() && has(reasonsOf(*check), "without any hold")))
            continue;
        if (kind == Fault::Hang && (has(hint, "never pause") || has(hint, "handled before the wait")))
            return hint;
        if (++given[hint] > given[best])
            best = hint;
    }
    if (best.empty() && kind == Fault::Output)
        return "write exactly the lines it must, and nothing before, between or after them: it goes wrong in "
               "every order, so it is no race";
    return best;
}

// A program's failing required checks by the kind of their fault; all of
// them under its not running, where it does not run.
std::map<Fault, std::vector<const CheckRecord *>> faultsOf(const Build &build, const std::string &program)
{
    std::map<Fault, std::vector<const CheckRecord *>> byKind;
    for (const auto &check : build.checks)
        if (check.program == program && check.result == results::Result::Fail && check.required)
            byKind[faultOf(check)].push_back(&check);
    if (auto notRunning = byKind.find(Fault::DoesNotRun); notRunning != byKind.end()) {
        auto all = notRunning->second;
        for (const auto &[kind, checks] : byKind)
            if (kind != Fault::DoesNotRun)
                all.insert(all.end(), checks.begin(), checks.end());
        return {{Fault::DoesNotRun, all}};
    }
    return byKind;
}

Cause causeOf(Fault kind, const std::string &program, const std::vector<const CheckRecord *> &checks)
{
    // The evidence of a hang: the exploration's, which says that every
    // process waits for a signal nothing can send, where there is one.
    auto shown = std::find_if(checks.begin(), checks.end(),
                              [](const CheckRecord *c) { return has(reasonsOf(*c), "waits for ever"); });
    const CheckRecord &first = shown != checks.end() ? **shown : *checks.front();
    Cause cause{program, causeWords(kind, program, checks), evidenceOf(kind, first), hintOf(kind, checks), {}};
    for (const CheckRecord *check : checks)
        cause.checks.push_back(check->check);
    return cause;
}

// How basic a cause is: what stops a program, whichever it is, before
// each program's own faults, which come in the programs' order.
int rankOf(Fault kind, std::size_t program)
{
    constexpr int stopping = static_cast<int>(Fault::Crash);
    int k = static_cast<int>(kind);
    return k <= stopping ? k : stopping + 1 + static_cast<int>(program);
}

}  // namespace

std::vector<Cause> causes(const Build &build)
{
    std::vector<std::pair<int, Cause>> found;
    for (const auto &program : build.missing)
        found.push_back({rankOf(Fault::Missing, 0),
                         {program, program + " " + build.whyNotChecked(program), "", "", {}}});
    for (std::size_t p = 0; p < programs.size(); ++p) {
        for (const auto &[kind, checks] : faultsOf(build, programs[p])) {
            if (kind != Fault::Own) {
                found.push_back({rankOf(kind, p), causeOf(kind, programs[p], checks)});
                continue;
            }
            for (const CheckRecord *check : checks)
                found.push_back({rankOf(kind, p), causeOf(kind, programs[p], {check})});
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<Cause> ordered;
    for (auto &[rank, cause] : found)
        ordered.push_back(std::move(cause));
    return ordered;
}

}  // namespace results
