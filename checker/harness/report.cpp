// The words of a check's report that the harness writes: how a program
// ended, where its output differs, what a check could not do, and the
// record's hint, advice, limits and coverage.
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "harness.h"
#include "internal.h"

namespace harness {

// Each text is kept once, in the order first recorded, so a check may report the same limit in
// every run.
void recordLimit(const std::string &why)
{
    auto &limits = record().limits;
    if (std::find(limits.begin(), limits.end(), why) == limits.end())
        limits.push_back(why);
}

void PrintTo(Output output, std::ostream *out)
{
    *out << (output == Output::Pipe ? "Pipe" : output == Output::File ? "File" : "Terminal");
}

// A later hint replaces an earlier one, as with advice; limits and unchecked parts add up instead.
void hint(std::string_view text)
{
    record().hint = text;
}

void advice(std::string_view reason)
{
    record().advice = reason;
}

void notChecked(std::string_view what)
{
    auto &unchecked = record().unchecked;
    if (std::find(unchecked.begin(), unchecked.end(), what) == unchecked.end())
        unchecked.emplace_back(what);
}

// Equal lines that follow each other are folded into one with a count: "a\na\nb\n" becomes "a" x2,
// "b". `total` is used only in the note that closes a shortened list.
std::string quotedLines(const std::string &text, std::size_t total)
{
    if (text.empty())
        return "nothing";
    std::vector<std::pair<std::string, int>> runs;
    for (size_t from = 0; from < text.size();) {
        size_t newline = text.find('\n', from);
        size_t end = newline == std::string::npos ? text.size() : newline;
        // A line of a thousand characters or more shows its start: the
        // report is read by a person.
        const size_t longest = 1000;
        std::string line = inQuotes(std::string_view(text).substr(from, std::min(end - from, longest)));
        if (end - from > longest)
            line += "... (a line of " + std::to_string(end - from) + " characters or more)";
        if (newline == std::string::npos)
            line += " (no newline)";
        // The shown forms are compared, with their notes, so a last line without its newline is
        // not folded into an equal line that has one.
        if (!runs.empty() && runs.back().first == line)
            ++runs.back().second;
        else
            runs.emplace_back(line, 1);
        // For a last line without a newline this goes one past the size, which ends the loop.
        from = end + 1;
    }
    std::string result;
    for (size_t i = 0; i < runs.size(); ++i) {
        // Tested before a run is added, so at most ten are shown, and the last one may carry the
        // text past 1000 characters.
        if (i == 10 || result.size() > 1000) {
            result += ", ... (" + std::to_string(total) + " bytes in all)";
            break;
        }
        result += (i ? ", " : "") + runs[i].first + (runs[i].second > 1 ? " x" + std::to_string(runs[i].second) : "");
    }
    return result;
}

std::string signalNames(std::uint64_t signals)
{
    std::string names;
    // Signal n is bit n - 1, as bit() has it: 0x202 names signals 2 and 10.
    for (int sig = 1; sig <= 64; ++sig) {
        if ((signals & bit(sig)) == 0)
            continue;
        names += (names.empty() ? "" : ", ") + signalName(sig);
    }
    return names.empty() ? "none" : names;
}

std::string describeStatus(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        // sigabbrev_np gives "TERM" for SIGTERM, without the prefix, and null for a signal it has
        // no name for, such as a real-time one, which is then shown by number.
        const char *name = sigabbrev_np(WTERMSIG(status));
        return std::string("killed by ") + (name ? std::string("SIG") + name : std::to_string(WTERMSIG(status)));
    }
    return "wait status " + std::to_string(status);
}

// `run` is the number of runs already made, so this is asked before each further one. With 3 of 20
// made and a scaled budget of 10000 ms used up, it records "17 of the 20 runs: the first 3 took
// the 10 s this check has" and a coverage of 3 of 20, and returns false. While time is left it
// records nothing.
bool timeForAnother(Clock::time_point began, int run, int runs, Duration budget)
{
    budget = scaled(budget);
    if (Clock::now() - began < budget)
        return true;
    notChecked(std::to_string(runs - run) + " of the " + std::to_string(runs) + " runs: the first " +
               std::to_string(run) + " took the " + std::to_string(budget.count() / 1000) + " s this check has");
    coverage(run, runs, "runs");
    return false;
}

void coverage(long done, long total, std::string_view what)
{
    record().coverage = Coverage{done, total, std::string(what)};
}

std::string outputDifference(const std::string &got, const std::string &expected)
{
    // The loop below relies on this: it has no end of its own and returns only because the texts
    // differ somewhere.
    if (got == expected)
        return "";
    auto quoted = [](std::string_view line) {
        const std::size_t longest = 120;
        std::string shown = inQuotes(line.substr(0, longest));
        if (line.size() > longest)
            shown += "... (a line of " + std::to_string(line.size()) + " characters)";
        return shown;
    };
    // One offset serves both texts, since every line before it was equal in both, newline
    // included.
    std::size_t from = 0;
    for (int number = 1;; ++number) {
        std::size_t gotEnd = got.find('\n', from), expectedEnd = expected.find('\n', from);
        std::string_view gotLine = std::string_view(got).substr(from, gotEnd == std::string::npos ? std::string::npos
                                                                                              : gotEnd - from);
        std::string_view expectedLine = std::string_view(expected).substr(
            from, expectedEnd == std::string::npos ? std::string::npos : expectedEnd - from);
        bool gotMore = from < got.size(), expectedMore = from < expected.size();
        if (!gotMore)
            return "it ended after line " + std::to_string(number - 1) + ", expected line " + std::to_string(number) +
                   " " + quoted(expectedLine);
        if (!expectedMore)
            return "line " + std::to_string(number) + " was " + quoted(gotLine) + ", expected nothing more";
        // Lines with the same characters still differ if only one of them ends in a newline.
        if (gotLine != expectedLine || (gotEnd == std::string::npos) != (expectedEnd == std::string::npos))
            return "line " + std::to_string(number) + " was " + quoted(gotLine) +
                   (gotEnd == std::string::npos ? " (no newline)" : "") + ", expected " + quoted(expectedLine) +
                   (expectedEnd == std::string::npos ? " (no newline)" : "");
        // gotEnd is a real position here: two equal lines that both lack a newline would make the
        // whole texts equal, which was ruled out at the start.
        from = gotEnd + 1;
    }
}

// The verb fits what describeStatus returns: "was killed by SIGTERM", "ended with exit status 1".
std::string howEnded(int status)
{
    return (WIFSIGNALED(status) ? "was " : "ended with ") + describeStatus(status);
}

std::string inSeconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

// Has the same signature as killedBy, so that ends() can take either as its check.
bool exitedWith(int status, int code)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool killedBy(int status, int sig)
{
    return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

// Waits once, then judges the status with `check` and `value`. A program still running at the
// timeout and one that ended another way each record a failure with its own words, and both return
// false.
static bool ends(Process &p, bool (*check)(int, int), int value, Duration timeout, const std::string &expected)
{
    auto status = p.wait(timeout);
    if (!status)
        failure("still running after " + inSeconds(static_cast<double>(timeout.count()) / 1000.0) + ", expected " +
                expected);
    else if (!check(*status, value))
        failure("it " + howEnded(*status) + ", expected " + expected);
    return status && check(*status, value);
}

bool expectRunning(Process &p)
{
    if (p.running())
        return true;
    // The program has already ended, so this only fetches its status without waiting; if there is
    // none to be had, the reason just says "ended".
    auto status = p.wait(0ms);
    failure("it " + (status ? howEnded(*status) : std::string("ended")) + ", expected it to run on");
    return false;
}

bool endsWithStatus(Process &p, int code, Duration timeout)
{
    return ends(p, exitedWith, code, timeout, "exit status " + std::to_string(code));
}

bool endsBySignal(Process &p, int sig, Duration timeout)
{
    // Worded as describeStatus words it, so that what happened and what was expected read alike in
    // the reason.
    const char *name = sigabbrev_np(sig);
    return ends(p, killedBy, sig, timeout,
                std::string("killed by ") + (name ? std::string("SIG") + name : std::to_string(sig)));
}

}  // namespace harness
