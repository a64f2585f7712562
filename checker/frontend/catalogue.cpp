#include "catalogue.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <sstream>

#include "results.h"

namespace frontend {

namespace {

// "CtrlCDoesNotRestartThePeriod" -> "ctrl c does not restart the period"
std::string words(const std::string &name)
{
    std::string result;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        bool upper = std::isupper(static_cast<unsigned char>(c));
        if (upper && i > 0 && !result.empty() && result.back() != ' ')
            result += ' ';
        result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

// Runs a command and returns its standard output.
std::string capture(const std::vector<std::string> &args)
{
    int fds[2];
    if (pipe(fds) == -1)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char *> argv;
        for (const auto &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n == -1 && errno == EINTR))
        if (n > 0)
            out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return out;
}

}  // namespace

std::vector<Check> listChecks(const std::filesystem::path &libexec)
{
    std::vector<Check> checks;
    std::istringstream list(capture({(libexec / "checks").string(), "--gtest_list_tests"}));
    std::string suite;
    for (std::string line; std::getline(list, line);) {
        std::string comment;
        if (auto hash = line.find("  # "); hash != std::string::npos) {
            comment = line.substr(hash + 4);
            line.erase(hash);
        }
        if (line.empty())
            continue;
        if (line[0] != ' ') {
            suite = line;  // "Relay/Timing." or "Relay."
            continue;
        }
        std::string test = line.substr(line.find_first_not_of(' '));
        Check check;
        check.name = suite + test;
        // The first part of every name is the program, followed by "Advice"
        // (and maybe more) for a check of advice.
        std::string first = suite.substr(0, suite.find_first_of("/."));
        auto advice = first.find("Advice");
        check.advice = advice != std::string::npos;
        if (check.advice)
            first.erase(advice);
        check.program = words(first);
        check.stress = check.name.find("Stress") != std::string::npos;
        // The behaviour: the test's name, then its case, if it has one.
        std::string behaviour = test.substr(0, test.find('/'));
        check.words = words(behaviour);
        if (auto slash = test.find('/'); slash != std::string::npos) {
            std::string param = test.substr(slash + 1);
            bool numbered = std::all_of(param.begin(), param.end(), [](char c) { return std::isdigit(c); });
            std::string value = comment.starts_with("GetParam() = ") ? comment.substr(13) : comment;
            check.words += " (" + (numbered && !value.empty() ? value : words(param)) + ")";
        }
        checks.push_back(check);
    }
    auto rank = [](const Check &check) {
        return std::find(results::programs.begin(), results::programs.end(), check.program) - results::programs.begin();
    };
    std::stable_sort(checks.begin(), checks.end(), [&](const Check &a, const Check &b) { return rank(a) < rank(b); });
    return checks;
}

bool isExploration(const Check &check)
{
    return check.name.find("EveryOrderOfItsSignalEvents") != std::string::npos;
}

// unstoppable's checks spend nearly all their time waiting for its next
// greeting, five seconds apart, and snooze's for its alarm, one or two
// seconds away; they use next to no CPU, and run beside the others without
// taking one of the --jobs places, which would otherwise stand idle for
// seconds each. (snooze's exploration starts sixteen runs at a time, and
// takes a place like any other.)
bool waitsMostly(const Check &check)
{
    return (check.program == "unstoppable" || check.program == "snooze") && !check.stress && !isExploration(check);
}

}  // namespace frontend
