#include "interpreter.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "harness.h"
#include "hold.h"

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

// Whether the interpreter is the system's: not a file of the programs'
// folder nor of the check's own, where a program may have written one.
// Only what the system's interpreters do for themselves is let through:
// an interpreter of the build's own would be the build's word on which of
// its calls to spare.
bool isSystems(const Interpreter &interpreter)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path real = fs::canonical(interpreter.path, error);
    if (error)
        return false;
    for (const fs::path &folder : {fs::path(program("x")).parent_path(), fs::temp_directory_path(error)}) {
        fs::path inside = fs::weakly_canonical(folder, error);
        auto [end, ignored] = std::mismatch(inside.begin(), inside.end(), real.begin(), real.end());
        if (!inside.empty() && end == inside.end())
            return false;
    }
    return true;
}

// Runs the interpreter on an empty script, as the checks run a program
// (see Process: held as the judge holds its programs, when it is one), and
// waits for it (10 s at most). The script is /dev/null, in a folder no
// program may write to: an interpreter reads files beside its script
// (Python's sitecustomize, say).
bool runEmpty(const Interpreter &interpreter, const std::string &log)
{
    std::vector<std::string> args = {interpreter.path};
    if (interpreter.argument)
        args.push_back(*interpreter.argument);
    args.push_back("/dev/null");
    Process p(interpreter.path,
              {.argv = args, .env = {"LD_PRELOAD=" + supportFile("libfault.so"), FAULT_STARTUP_LOG_VARIABLE "=" + log}});
    return p.wait(10s).has_value();
}

std::string learn(const std::string &script)
{
    auto interpreter = interpreterOf(script);
    if (!interpreter || !isSystems(*interpreter))
        return "";
    TempDir dir;
    std::string log = dir.path() + "/log";
    appendToFile(log, "", true);
    if (!runEmpty(*interpreter, log))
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
