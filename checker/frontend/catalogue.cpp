/*
 * Runs the checks program with its standard output on a pipe and reads that as one JSON object a
 * line, each becoming a Check in the order given. Output is parsed before the exit status is
 * looked at, so a malformed line is the error told even when the program also failed. Either error
 * gives back an empty list.
 */
#include "catalogue.h"

#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <sstream>

namespace frontend {

namespace {

// Runs a command and returns its standard output, and its exit status in
// `status`.
std::string capture(const std::vector<std::string> &args, int &status)
{
    int fds[2];
    // -1 does not read as a normal exit, so a failed pipe or fork reaches listChecks as an error.
    status = -1;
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
        // Reached only if execv fails; listChecks then sees status 127.
        _exit(127);
    }
    // While the parent held this end open, read would never see the end of the output.
    close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n == -1 && errno == EINTR))
        if (n > 0)
            out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    // Waited for only after reading to the end: a child blocked on a full pipe would never exit.
    if (pid > 0)
        waitpid(pid, &status, 0);
    return out;
}

}  // namespace

std::vector<Check> listChecks(const std::filesystem::path &libexec, std::string &error)
{
    int status = 0;
    std::istringstream lines(capture({(libexec / "checks").string(), "--signals-check-list"}, status));
    std::vector<Check> checks;
    try {
        for (std::string line; std::getline(lines, line);) {
            // An empty line, a missing key or a wrong type throws here, and one bad entry discards
            // the whole list.
            auto entry = nlohmann::json::parse(line);
            checks.push_back({entry.at("test").get<std::string>(), entry.at("id").get<std::string>(),
                              entry.at("program").get<std::string>(), entry.at("kind").get<std::string>(),
                              entry.at("words").get<std::string>(), entry.at("weight").get<int>(),
                              {entry.at("usual_ms").get<long>(), entry.at("usual_ms_per_stress_run").get<long>()},
                              {entry.at("deadline_ms").get<long>(), entry.at("deadline_ms_per_stress_run").get<long>()},
                              entry.at("waits").get<bool>()});
        }
    } catch (const nlohmann::json::exception &e) {
        error = std::string("its list of checks is not what signals-check reads: ") + e.what();
        return {};
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "its list of checks ended with an error";
        return {};
    }
    return checks;
}

}  // namespace frontend
