#include "interpreter.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "harness.h"

extern char **environ;

namespace harness {

namespace {

// The interpreter and its one optional argument, as the kernel reads a
// "#!" line: the path up to the first blank, then the rest of the line,
// blanks around it left out, as a single argument.
struct Interpreter {
    std::string path;
    std::optional<std::string> argument;
};

std::optional<Interpreter> interpreterOf(const std::string &script)
{
    std::ifstream file(script, std::ios::binary);
    std::string line;
    if (!std::getline(file, line) || !line.starts_with("#!"))
        return std::nullopt;
    const char *blanks = " \t\r";
    auto start = line.find_first_not_of(blanks, 2);
    if (start == std::string::npos)
        return std::nullopt;
    auto end = line.find_first_of(blanks, start);
    Interpreter interpreter{line.substr(start, end == std::string::npos ? std::string::npos : end - start), {}};
    if (end != std::string::npos) {
        auto from = line.find_first_not_of(blanks, end);
        auto to = line.find_last_not_of(blanks);
        if (from != std::string::npos)
            interpreter.argument = line.substr(from, to - from + 1);
    }
    return interpreter;
}

// Runs the interpreter on an empty script, standard streams on /dev/null,
// signals as a program of the checks starts with them, and waits for it
// (10 s at most).
bool runEmpty(const Interpreter &interpreter, const std::string &empty, const std::string &log)
{
    std::vector<std::string> args = {interpreter.path};
    if (interpreter.argument)
        args.push_back(*interpreter.argument);
    args.push_back(empty);
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "FAULT_", 6) != 0 && std::strncmp(*entry, "LD_PRELOAD=", 11) != 0)
            env.emplace_back(*entry);
    env.push_back("LD_PRELOAD=" + supportFile("libfault.so"));
    env.push_back("FAULT_STARTUP_LOG=" + log);
    std::vector<char *> argv, envp;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&files, fd, "/dev/null", O_RDWR, 0);
    pid_t pid = -1;
    int error = posix_spawn(&pid, interpreter.path.c_str(), &files, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return false;
    int status = 0;
    bool ended = waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10s);
    if (!ended) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return ended;
}

std::string learn(const std::string &script)
{
    auto interpreter = interpreterOf(script);
    if (!interpreter)
        return "";
    TempDir dir;
    std::string empty = dir.path() + "/empty", log = dir.path() + "/log";
    std::ofstream(empty).flush();
    std::ofstream(log).flush();
    if (!runEmpty(*interpreter, empty, log))
        return "";
    std::ifstream calls(log);
    std::string list;
    for (std::string call; std::getline(calls, call);)
        list += (list.empty() ? "" : ",") + call;
    return list;
}

}  // namespace

std::string interpreterStartup(const std::string &script)
{
    static std::map<std::string, std::string> learnt;
    auto found = learnt.find(script);
    if (found == learnt.end())
        found = learnt.emplace(script, learn(script)).first;
    return found->second;
}

}  // namespace harness
