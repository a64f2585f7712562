// Many builds in one run. Each build is checked by signals-check itself, run
// once per build with the same options and --json into a folder of the
// run's: a run over many builds is then exactly a merge of single runs, as
// --summary makes one from runs made on other machines, and one build's
// report stays what it is alone.
#include "many.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace many {

namespace {

std::string readFile(const std::string &path, bool &ok)
{
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// "12 of 52 checks, about 40 s left": the time left, from the time the
// checks done so far took on average.
std::string progress(std::size_t build, std::size_t builds, std::size_t done, std::size_t total, Clock::duration elapsed)
{
    std::string line = "[build " + std::to_string(build) + " of " + std::to_string(builds) + ", " +
                       std::to_string(done) + " of " + std::to_string(total) + " checks";
    if (done > 0 && done < total) {
        double seconds = std::chrono::duration<double>(elapsed).count();
        auto left = static_cast<long>(seconds / static_cast<double>(done) * static_cast<double>(total - done) + 1);
        line += ", about " + (left >= 120 ? std::to_string(left / 60) + " min" : std::to_string(left) + " s") + " left";
    }
    return line + "]";
}

// A report line that gives a check's result, coloured or not.
bool isResult(const std::string &line)
{
    std::string text;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line.compare(i, 2, "\033[") == 0 && line.find('m', i) != std::string::npos)
            i = line.find('m', i);
        else
            text += line[i];
    }
    for (const char *label : {"PASS  ", "FAIL  ", "NOTE  ", "SKIP  "})
        if (text.starts_with(label))
            return true;
    return false;
}

// 1 when a build failed; else 3 when one is incomplete; else 0.
int status(const std::vector<results::Build> &builds)
{
    int code = 0;
    for (const auto &build : builds) {
        if (build.verdict() == results::Build::Verdict::Fail)
            return 1;
        if (build.verdict() == results::Build::Verdict::Incomplete)
            code = 3;
    }
    return code;
}

}  // namespace

bool colour(const std::string &mode, int fd)
{
    if (mode == "always")
        return true;
    if (mode == "never")
        return false;
    // An unset TERM does not turn colour off.
    const char *none = std::getenv("NO_COLOR");
    const char *term = std::getenv("TERM");
    return isatty(fd) && !(none && *none) && !(term && std::strcmp(term, "dumb") == 0);
}

bool write(const std::vector<results::Build> &builds, const std::string &json, const std::string &html)
{
    bool ok = true;
    if (!json.empty()) {
        std::ofstream out(json);
        results::writeJson(out, builds);
        out.close();
        if (!out) {
            std::cerr << "signals-check: cannot write " << json << "\n";
            ok = false;
        }
    }
    if (!html.empty()) {
        std::ofstream out(html);
        results::writeHtml(out, builds, "signals-check: " + std::to_string(builds.size()) + " build(s)");
        out.close();
        if (!out) {
            std::cerr << "signals-check: cannot write " << html << "\n";
            ok = false;
        }
    }
    return ok;
}

int run(const Run &run)
{
    const volatile std::sig_atomic_t &interrupted = *run.interrupted;
    std::string pattern = (fs::temp_directory_path() / "signals-check-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("signals-check: mkdtemp");
        return 2;
    }
    fs::path folder = pattern;
    bool terminal = isatty(STDOUT_FILENO);
    std::vector<results::Build> builds;
    std::size_t total = run.checksPerBuild * run.bins.size(), done = 0;
    auto started = Clock::now();
    int failure = 0;  // 2 when a build could not be checked at all
    for (std::size_t index = 0; index < run.bins.size() && !interrupted && failure == 0; ++index) {
        std::string json = (folder / (std::to_string(index) + ".json")).string();
        std::vector<std::string> args = {run.self, "--bin", run.bins[index], "--json", json,
                                         run.colour ? "--color=always" : "--color=never"};
        args.insert(args.end(), run.forwarded.begin(), run.forwarded.end());
        std::cout << (index ? "\n" : "") << "build " << index + 1 << " of " << run.bins.size() << ": " << run.bins[index]
                  << "\n";
        std::cout.flush();
        int fds[2];
        if (pipe(fds) == -1) {
            std::perror("signals-check: pipe");
            failure = 2;
            break;
        }
        pid_t parent = getpid();
        pid_t pid = fork();
        if (pid == -1) {
            std::perror("signals-check: fork");
            failure = 2;
            break;
        }
        if (pid == 0) {
            // A build's run ends with this one, whatever ends it.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent)
                _exit(2);
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::vector<char *> argv;
            for (auto &arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        // The build's report, passed through line by line, with the
        // progress line under it on a terminal.
        std::string pending;
        char buffer[4096];
        bool forwarded = false;
        auto show = [&] {
            if (terminal)
                std::cout << "\r\033[K" << progress(index + 1, run.bins.size(), done, total, Clock::now() - started)
                          << std::flush;
        };
        show();
        while (true) {
            // Ctrl+C reaches the build's run from the terminal too; any
            // other signal is passed on, and its report read to the end.
            if (interrupted && !forwarded) {
                kill(pid, interrupted);
                forwarded = true;
            }
            // The progress line is drawn again each second, also while a
            // long check writes nothing.
            struct pollfd ready = {fds[0], POLLIN, 0};
            int polled = poll(&ready, 1, terminal ? 1000 : -1);
            if (polled == 0 || (polled == -1 && errno == EINTR)) {
                if (polled == 0)
                    show();
                continue;
            }
            ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n == -1 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<size_t>(n));
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                done += isResult(line) && done < total;
                std::cout << (terminal ? "\r\033[K" : "") << line << "\n";
            }
            show();
        }
        close(fds[0]);
        if (terminal)
            std::cout << "\r\033[K" << std::flush;
        int code = 0;
        while (waitpid(pid, &code, 0) == -1 && errno == EINTR)
            ;
        // The build being checked when the run was interrupted is left out
        // (the table holds the builds checked to the end), also when the
        // signal came before its run could report anything.
        if (interrupted)
            break;
        int exit = WIFEXITED(code) ? WEXITSTATUS(code) : 128 + WTERMSIG(code);
        if (exit == 2 || exit == 127) {
            failure = 2;
            break;
        }
        bool ok = false;
        std::string text = readFile(json, ok);
        std::string error;
        auto read = ok ? results::readJson(text, error) : std::nullopt;
        if (!read || read->empty()) {
            std::cerr << "signals-check: no results from " << run.bins[index] << (error.empty() ? "" : ": " + error)
                      << "\n";
            failure = 2;
            break;
        }
        builds.push_back(read->front());
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    if (failure)
        return failure;

    std::cout << "\n";
    results::printTable(std::cout, builds, run.colour);
    bool written = write(builds, run.json, run.html);
    if (interrupted) {
        // The builds are checked in order: the first not in the table is
        // the one that was being checked.
        const char *name = sigabbrev_np(interrupted);
        std::size_t stopped = std::min(builds.size(), run.bins.size() - 1);
        std::cout << "incomplete: interrupted by SIG" << (name ? name : "?") << " while checking "
                  << run.bins[stopped] << "; " << run.bins.size() - stopped - 1 << " build(s) not started\n";
        return 128 + interrupted;
    }
    return written ? status(builds) : 2;
}

int summary(const std::vector<std::string> &files, const std::string &json, const std::string &html, bool colour)
{
    std::vector<results::Build> builds;
    // A build's results come from one file: a second record of it (a job
    // run twice, or a file made to stand for another's) is refused, with
    // both files named, rather than one of them silently taken.
    std::map<std::string, std::string> fileOf;
    for (const auto &file : files) {
        bool ok = false;
        std::string text = readFile(file, ok);
        if (!ok) {
            std::cerr << "signals-check: cannot read " << file << ": " << std::strerror(errno) << "\n";
            return 2;
        }
        std::string error;
        auto read = results::readJson(text, error);
        if (!read) {
            std::cerr << "signals-check: " << file << ": " << error << "\n";
            return 2;
        }
        for (const auto &build : *read) {
            auto [where, added] = fileOf.emplace(build.name, file);
            if (!added) {
                std::cerr << "signals-check: two results for the build " << build.name << ": in " << where->second
                          << (where->second == file ? " twice" : " and in " + file) << "\n";
                return 2;
            }
        }
        builds.insert(builds.end(), read->begin(), read->end());
    }
    results::printTable(std::cout, builds, colour);
    if (!write(builds, json, html))
        return 2;
    return status(builds);
}

}  // namespace many
