// signals-check: runs the suite's checks against any build of the five
// programs (unstoppable, relay, snooze, launcher, fibonacci) and reports
// each check as PASS, FAIL, NOTE (advice not followed) or SKIP (not run).
//
//   signals-check [--bin DIR]... [--list] [--junit FILE] [--json FILE] [--html FILE] [--stress N]
//                 [--jobs N] [--only TEXT] [--timeout-multiplier N] [--require-sandbox]
//                 [--color WHEN] [PROGRAM...]
//   signals-check [--bin DIR] PROGRAM --replay 'ORDER'
//   signals-check --summary FILE... [--json FILE] [--html FILE] [--color WHEN]
//
// --replay runs one order of a program's signal events again, as the
// exploration check printed it ("order: ..."), and only that. With --bin
// given more than once, each build is checked in turn and the run ends with
// a table of them (see many.h); --summary makes the same table from the
// --json files of runs made elsewhere.
//
// The checks themselves are the GoogleTest program `checks` beside the fault
// library in libexec/signals-check/; each check runs in a process of its
// own, in a fresh temporary folder, and writes what it found to a report
// file that is read back here.
//
// The programs checked may be anyone's, and broken: each check has a
// deadline, a limit on its processes (see contain.h) and a sweep after it
// that ends whatever its programs left running, also outside their process
// group or session. Nothing of theirs outlives signals-check, also when it
// is interrupted (it then reports what it had and exits 128 + the signal).
// Each check also runs in a sandbox of its own (see sandbox.h), whose parts
// in force the report's first line names.
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "caps.h"
#include "contain.h"
#include "guard.h"
#include "many.h"
#include "results.h"
#include "sandbox.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::vector<std::string> allPrograms = {"unstoppable", "relay", "snooze", "launcher", "fibonacci"};

// The signal that interrupted the run, or 0.
volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int sig)
{
    interrupted = sig;
}

// How the processes of a check are held to contain::processLimit: a pids
// cgroup of its own (which binds root too), RLIMIT_NPROC set by the harness
// (an ordinary user), or nothing but the watch in runAll (root where no
// pids cgroup can be made).
enum class Limit { Cgroup, Nproc, None };

struct Check {
    std::string name;     // the GoogleTest name, e.g. Relay/Timing.TheRelayCompletes.../ParentWaitsFirst
    std::string program;  // relay
    std::string words;    // the behaviour in words
    bool advice = false;
    bool stress = false;
};

struct Outcome {
    enum Result { Pass, Fail, Skip } result = Fail;
    // The check ran out of its own time before it could end: nothing it
    // found is known, and the program is not judged (reported as not run).
    bool outOfTime = false;
    // Not run for want of time, or for a fault of the checker's own: no
    // verdict on the program (see results::CheckRecord::incomplete).
    bool incomplete = false;
    long ms = 0;
    std::map<std::string, std::string> properties;
    std::vector<std::string> failures;
    std::vector<std::string> skips;
    std::string cutShort;  // why the check was ended from outside, if it was
};

struct Settings {
    fs::path bin;
    fs::path libexec;
    bool list = false;
    std::string junit;
    int stress = 300;
    int jobs = 1;
    double timeScale = 1;  // --timeout-multiplier: more time for every check on a slow machine
    std::string only;  // run just the checks whose behaviour contains this
    std::string replay;  // an order of signal events to run again, or empty
    std::vector<std::string> programs;
    bool requireSandbox = false;     // refuse to run without every part of the sandbox
    unsigned sandboxParts = 0;       // the parts that the kernel granted
    sandbox::Layout sandboxLayout;   // what each check sees, less its own folder
    contain::Caps caps;              // what each check may use of the machine
    bool memoryGroups = false;       // the memory cap is a cgroup's; else signals-check watches
    std::vector<std::string> bins;   // every --bin, as given
    std::string json, html;          // results as JSON, as a page
    bool colour = false;             // PASS, FAIL, NOTE and SKIP in colour
    bool summary = false;            // merge --json files instead of checking
    std::vector<std::string> files;  // the files --summary merges
};

const char *const synopsis =
    "usage: signals-check [--bin DIR]... [--list] [--junit FILE] [--json FILE] [--html FILE] [--stress N]\n"
    "                     [--jobs N] [--only TEXT] [--timeout-multiplier N] [--require-sandbox]\n"
    "                     [--color WHEN] [--memory MIB] [--folder-size MIB] [--file-size MIB]\n"
    "                     [--cpu SECONDS] [--open-files N] [PROGRAM...]\n"
    "       signals-check [--bin DIR] PROGRAM --replay 'ORDER'\n"
    "       signals-check --summary FILE... [--json FILE] [--html FILE] [--color WHEN]\n";

[[noreturn]] void help()
{
    std::cout << "signals-check: checks builds of unstoppable, relay, snooze, launcher and fibonacci\n"
              << synopsis
              << "\n"
                 "  --bin DIR          the folder with the programs (default: this suite's own); given more\n"
                 "                     than once, each build in turn, then a table of them all\n"
                 "  --list             list the checks, required or advice, without running them\n"
                 "  --only TEXT        only the checks whose description contains TEXT\n"
                 "  --stress N         relay runs in each stress check (default 300)\n"
                 "  --jobs N           checks at a time (default: the CPUs)\n"
                 "  --timeout-multiplier N\n"
                 "                     N times more time for every check, on a slow or busy machine\n"
                 "  --junit FILE       also write JUnit XML\n"
                 "  --json FILE        also write the results as JSON, for --summary\n"
                 "  --html FILE        also write a page of the results\n"
                 "  --summary FILE...  merge the --json files of other runs into one table (and page)\n"
                 "  --replay 'ORDER'   run again an order of signal events that a check printed\n"
                 "  --require-sandbox  run nothing unless every part of the sandbox can be set up\n"
                 "  --memory MIB, --folder-size MIB, --file-size MIB, --cpu SECONDS, --open-files N\n"
                 "                     raise a cap of each check (default 1024, 128, 64, 10, 256)\n"
                 "  --color WHEN       auto (a terminal, and NO_COLOR unset), always or never\n"
                 "  --help, --version\n"
                 "\n"
                 "Exit status: 0 when every build passed, 1 when one failed, 3 when none failed but one\n"
                 "is incomplete (a required check could not run), 2 for a usage error, 128 + the signal\n"
                 "when interrupted. See signals-check(1).\n";
    std::exit(0);
}

[[noreturn]] void usage(const char *message)
{
    std::cerr << "signals-check: " << message << "\n" << synopsis;
    std::exit(2);
}

int positive(const char *text, const char *option)
{
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value <= 0 || value > 100000)
        usage((std::string(option) + " takes a positive number").c_str());
    return static_cast<int>(value);
}

// --timeout-multiplier's value: a number from 1 to 100 (1.5 will do).
double multiplier(const char *text)
{
    char *end = nullptr;
    double value = std::strtod(text, &end);
    if (*text == '\0' || *end != '\0' || !(value >= 1 && value <= 100))
        usage("--timeout-multiplier takes a number from 1 to 100");
    return value;
}

// The CPUs this process may run on (taskset, a container's cpuset), which
// may be fewer than the machine has.
int usableCpus()
{
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        return std::max(1, CPU_COUNT(&cpus));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

fs::path selfDir()
{
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path() : self.parent_path();
}

// The checks and the fault library, found relative to signals-check: where
// they are installed, or where they are built (which differs from it when
// the install's folders are not bin/ and libexec/).
fs::path libexecDir()
{
    fs::path self = selfDir();
    for (const char *relative : {SIGNALS_CHECK_INSTALLED_LIBEXEC, SIGNALS_CHECK_BUILT_LIBEXEC})
        if (access((self / relative / "checks").c_str(), X_OK) == 0)
            return self / relative;
    return self / SIGNALS_CHECK_INSTALLED_LIBEXEC;
}

// The options that each build of a run over many is checked with: all but
// the builds, where the results go, and the colour, which the run decides.
std::vector<std::string> forwarded(int argc, char **argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--bin" || arg == "--json" || arg == "--html" || arg == "--color" || arg == "--junit")
            ++i;
        else if (!arg.starts_with("--color="))
            args.push_back(arg);
    }
    return args;
}

Settings parse(int argc, char **argv)
{
    Settings settings;
    settings.bin = selfDir();
    settings.libexec = libexecDir();
    settings.jobs = usableCpus();
    std::string colour = "auto";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char *option) {
            if (i + 1 >= argc)
                usage((std::string(option) + " needs a value").c_str());
            return argv[++i];
        };
        if (arg == "--bin")
            settings.bins.push_back(value("--bin"));
        else if (arg == "--json")
            settings.json = value("--json");
        else if (arg == "--html")
            settings.html = value("--html");
        else if (arg == "--color" || arg.starts_with("--color="))
            colour = arg == "--color" ? value("--color") : arg.substr(8);
        else if (arg == "--summary")
            settings.summary = true;
        else if (arg == "--version") {
            std::cout << "signals-check " << SIGNALS_VERSION << "\n";
            std::exit(0);
        } else if (settings.summary && !arg.starts_with("-"))
            settings.files.push_back(arg);
        else if (arg == "--list")
            settings.list = true;
        else if (arg == "--junit")
            settings.junit = value("--junit");
        else if (arg == "--stress")
            settings.stress = positive(value("--stress"), "--stress");
        else if (arg == "--jobs")
            settings.jobs = positive(value("--jobs"), "--jobs");
        else if (arg == "--only")
            settings.only = value("--only");
        else if (arg == "--timeout-multiplier")
            settings.timeScale = multiplier(value("--timeout-multiplier"));
        else if (arg == "--replay")
            settings.replay = value("--replay");
        else if (arg == "--require-sandbox")
            settings.requireSandbox = true;
        else if (arg == "--memory")
            settings.caps.memoryMiB = positive(value("--memory"), "--memory");
        else if (arg == "--folder-size")
            settings.caps.folderMiB = positive(value("--folder-size"), "--folder-size");
        else if (arg == "--file-size")
            settings.caps.fileMiB = positive(value("--file-size"), "--file-size");
        else if (arg == "--cpu")
            settings.caps.cpuSeconds = positive(value("--cpu"), "--cpu");
        else if (arg == "--open-files")
            settings.caps.openFiles = positive(value("--open-files"), "--open-files");
        else if (arg == "-h" || arg == "--help")
            help();
        else if (std::find(allPrograms.begin(), allPrograms.end(), arg) != allPrograms.end())
            settings.programs.push_back(arg);
        else
            usage(("unknown program or option: " + arg).c_str());
    }
    if (!settings.replay.empty() && settings.programs.size() != 1)
        usage("--replay needs the one program whose order it is");
    if (colour != "auto" && colour != "always" && colour != "never")
        usage("--color takes auto, always or never");
    settings.colour = many::colour(colour, STDOUT_FILENO);
    if (settings.summary) {
        // Only what shapes the table and its files goes with --summary.
        for (int i = 1; i < argc; ++i) {
            std::string arg = argv[i];
            if (arg.starts_with("-") && arg != "--summary" && arg != "--json" && arg != "--html" &&
                !arg.starts_with("--color"))
                usage(("--summary takes only --json, --html and --color, not " + arg).c_str());
        }
        if (settings.files.empty())
            usage("--summary needs the JSON files of the runs to merge");
    }
    if (settings.bins.size() > 1 && (settings.list || !settings.replay.empty() || !settings.junit.empty()))
        usage("--list, --replay and --junit take one --bin");
    if (!settings.bins.empty())
        settings.bin = settings.bins.back();
    if (settings.programs.empty())
        settings.programs = allPrograms;
    std::error_code error;
    settings.bin = fs::absolute(settings.bin, error);
    settings.libexec = fs::weakly_canonical(settings.libexec, error);
    return settings;
}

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

// The checks, as `checks --gtest_list_tests` names them.
std::vector<Check> listChecks(const Settings &settings)
{
    std::vector<Check> checks;
    std::istringstream list(capture({(settings.libexec / "checks").string(), "--gtest_list_tests"}));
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
        return std::find(allPrograms.begin(), allPrograms.end(), check.program) - allPrograms.begin();
    };
    std::stable_sort(checks.begin(), checks.end(), [&](const Check &a, const Check &b) { return rank(a) < rank(b); });
    return checks;
}

std::string unescaped(const std::string &text)
{
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
            result += text[i] == 'n' ? '\n' : text[i];
        } else {
            result += text[i];
        }
    }
    return result;
}

// What came down a check's channel from its judge (see checks/main.cpp):
// that it began, and its one record of the check that was started; or why
// its sandbox could not be set up; or what in it was not that.
struct Received {
    bool began = false;
    std::optional<Outcome> outcome;
    std::string sandbox;  // the sandbox's reason, if it could not be set up
    std::string wrong;    // what was not one whole record of this check
};

Received readChannel(const std::string &text, const std::string &name)
{
    Received got;
    bool inRecord = false, ended = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line) && got.wrong.empty();) {
        auto space = line.find(' ');
        std::string key = line.substr(0, space);
        std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (!inRecord) {
            if (key == "sandbox" && !got.began) {
                got.sandbox = value;
            } else if (key == "begin" && !got.began && value == name) {
                got.began = true;
            } else if (key == "check" && got.began && !got.outcome && value == name) {
                got.outcome.emplace();
                inRecord = true;
            } else {
                got.wrong = "\"" + line.substr(0, 80) + "\" where " +
                            (got.outcome ? "nothing more" : got.began ? "its record" : "its beginning") + " was due";
            }
            continue;
        }
        Outcome &outcome = *got.outcome;
        if (key == "end") {
            inRecord = false;
            ended = true;
        } else if (key == "result") {
            outcome.result = value == "pass" ? Outcome::Pass : value == "skip" ? Outcome::Skip : Outcome::Fail;
        } else if (key == "ms") {
            outcome.ms = std::atol(value.c_str());
        } else if (key == "property") {
            auto split = value.find(' ');
            outcome.properties[value.substr(0, split)] =
                split == std::string::npos ? "" : unescaped(value.substr(split + 1));
        } else if (key == "failure") {
            outcome.failures.push_back(unescaped(value));
        } else if (key == "skipped") {
            outcome.skips.push_back(unescaped(value));
        }
    }
    if (got.outcome && !ended) {
        got.outcome.reset();
        if (got.wrong.empty())
            got.wrong = "its record was cut short";
    }
    return got;
}

// The exploration of a program's orders of signal events; given an order
// with --replay, it runs that order alone.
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

struct Job {
    const Check *check;
    pid_t pid;
    fs::path dir;
    Clock::time_point start;
    Clock::duration limit;
    std::optional<contain::PidsGroup> group;  // the check's pids cgroup, if Limit::Cgroup
    long limitHits = 0;                       // forks refused at the group's limit, as last seen
    std::size_t bomb = 0;                     // processes ended by the watch for forking without end
    bool besideBomb = false;                  // another check forked without end while this one ran
    unsigned sandbox = 0;                     // the parts of its sandbox
    std::optional<contain::MemoryGroup> memory{};  // its memory cgroup, if one can be made
    Clock::time_point looked{};               // when its processes' memory and files were last looked at
    std::vector<std::string> capsReached{};   // caps that signals-check saw its programs reach
    int tasks = contain::processLimit;        // the most its programs may have at once
    int channel = -1;                         // where its judge sends what it found (see checks/main.cpp)
    std::string received{};                   // what came on it so far
    std::string disturbed{};                  // what was seen done to its judge, if anything
};

// The most a judge may send: its record is cut at 1 MiB (checks/main.cpp).
constexpr std::size_t channelCap = 2 << 20;
// The descriptor the checks find their channel at.
constexpr int checksChannel = 3;

// Takes what the check's judge has sent so far. Past channelCap it is not
// what a judge sends: the check is ended, and fails.
void takeRecord(Job &job)
{
    char buffer[1 << 16];
    for (ssize_t n; job.channel != -1 && (n = read(job.channel, buffer, sizeof buffer)) != 0;) {
        if (n == -1) {
            if (errno == EINTR)
                continue;
            return;  // nothing more for now
        }
        if (job.received.size() + static_cast<std::size_t>(n) > channelCap) {
            job.disturbed = "its channel carried more than a record";
            kill(job.pid, SIGKILL);
            return;
        }
        job.received.append(buffer, static_cast<std::size_t>(n));
    }
}

// The environment the checks run with: what a program may be given (see
// guard.h), and the settings signals-check passes them.
std::vector<std::string> checksEnvironment(const Settings &settings, const fs::path &dir,
                                           const std::optional<contain::PidsGroup> &group)
{
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry)
        if (contain::passedOn(*entry))
            env.emplace_back(*entry);
    env.push_back("TMPDIR=" + dir.string());
    env.push_back("SIGNALS_CHECK_BIN=" + settings.bin.string());
    env.push_back("SIGNALS_CHECK_LIBEXEC=" + settings.libexec.string());
    env.push_back("SIGNALS_CHECK_STRESS=" + std::to_string(settings.stress));
    env.push_back("SIGNALS_CHECK_REPLAY=" + settings.replay);
    env.push_back("SIGNALS_CHECK_TIME_SCALE=" + std::to_string(settings.timeScale));
    env.push_back(std::string(contain::capsVariable) + "=" + settings.caps.text());
    env.push_back("SIGNALS_CHECK_CGROUP=" + (group ? group->path() : std::string()));
    return env;
}

Job start(const Check &check, const Settings &settings, Limit limit)
{
    static int count = 0;
    std::string name = "signals-check-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    int tasks = contain::taskLimit((settings.bin / check.program).string());
    std::optional<contain::PidsGroup> group;
    if (limit == Limit::Cgroup)
        group = contain::PidsGroup::make(name, tasks);
    std::optional<contain::MemoryGroup> memory;
    if (settings.memoryGroups)
        memory = contain::MemoryGroup::make(name, static_cast<std::size_t>(settings.caps.memoryMiB) << 20);
    std::string pattern = (fs::temp_directory_path() / "signals-check-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("signals-check: mkdtemp");
        std::exit(2);
    }
    std::error_code error;
    fs::path dir = fs::canonical(pattern, error);
    if (error)
        dir = pattern;
    // The check's result comes down a pipe whose writing end its judge
    // alone holds: no program it checks inherits it or can reach it.
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) == -1) {
        std::perror("signals-check: pipe");
        std::exit(2);
    }
    std::vector<std::string> env = checksEnvironment(settings, dir, group);
    std::string checks = (settings.libexec / "checks").string();
    std::vector<std::string> args = {checks, "--gtest_filter=" + check.name, "--gtest_brief=1",
                                     "--signals-check-record=" + std::to_string(checksChannel)};
    pid_t owner = getpid();
    pid_t pid = fork();
    if (pid == -1) {
        std::perror("signals-check: fork");
        std::exit(2);
    }
    if (pid == 0) {
        // A session of its own: no terminal to reach, and Ctrl+C pressed on
        // signals-check's terminal is for signals-check to handle.
        setsid();
        // Nothing of the checks' own output is read: all they find comes
        // down the channel. Of the descriptors signals-check was given,
        // none goes on.
        int null = open("/dev/null", O_RDWR);
        for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
            dup2(null, fd);
        if (dup2(channel[1], checksChannel) == -1 ||
            (channel[1] == checksChannel && fcntl(checksChannel, F_SETFD, 0) == -1))
            _exit(125);
        if (syscall(SYS_close_range, checksChannel + 1, ~0u, 0) == -1)
            for (int fd = checksChannel + 1; fd < 1024; ++fd)
                close(fd);
        if (chdir(dir.c_str()) == -1)
            _exit(127);
        struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // The check and every program it starts are in the group; the
        // harness reads from it whether a program forked without end.
        if (group && !contain::joinGroup(group->path())) {
            std::perror("signals-check: joining the check's pids cgroup");
            _exit(125);
        }
        if (memory && !contain::joinGroup(memory->path())) {
            std::perror("signals-check: joining the check's memory cgroup");
            _exit(125);
        }
        sandbox::Layout layout = settings.sandboxLayout;
        layout.folder = dir.string();
        layout.channel = checksChannel;
        sandbox::enter(layout, settings.sandboxParts, owner);
        std::vector<char *> argv, envp;
        for (auto &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        for (auto &entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        execve(checks.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    using namespace std::chrono_literals;
    auto deadline = std::chrono::duration_cast<Clock::duration>((check.stress ? 60s + settings.stress * 100ms : 60s) *
                                                                settings.timeScale);
    close(channel[1]);
    fcntl(channel[0], F_SETFL, O_NONBLOCK);
    Job job{&check, pid, dir, Clock::now(), deadline, std::move(group)};
    job.channel = channel[0];
    job.tasks = tasks;
    job.sandbox = settings.sandboxParts;
    job.memory = std::move(memory);
    job.looked = job.start;
    return job;
}

// Ends a check's programs as soon as they fork without end, rather than at
// the end of the check: the machine is spared hundreds of processes each
// trying to fork, and, under RLIMIT_NPROC (counted per user), the other
// checks running beside it are spared a full count. True if it did.
bool watch(Job &job)
{
    // The check's own processes (in a sandbox, also the namespace's first)
    // stay; the programs below the last of them go.
    std::vector<pid_t> own = sandbox::chain(job.pid, job.sandbox);
    if (job.group) {
        long hits = job.group->limitHits();
        if (hits <= job.limitHits)
            return false;
        job.limitHits = hits;
        job.bomb = std::max(job.bomb, job.group->killAll({own.begin(), own.end()}));
        return true;
    }
    if (contain::below(own.back()).size() < contain::forkBombCount)
        return false;
    job.bomb = std::max(job.bomb, contain::sweep(own.back()));
    return true;
}

// Whether the check's judge was stopped by a signal: what no program can
// do where the kernel holds their signals to themselves (see guard.h), and
// would otherwise leave the check to run out of its time, not judged. A
// judge so disturbed is not trusted to go on: the check ends at once.
// (A tracing stop, 't', is not one: no program may trace a judge that is
// not dumpable, and LeakSanitizer, in the sanitizer build, stops the
// judge's own threads so as it ends.)
void watchJudge(Job &job, pid_t judge)
{
    if (!job.disturbed.empty())
        return;
    std::ifstream status("/proc/" + std::to_string(judge) + "/status");
    for (std::string line; std::getline(status, line);) {
        auto state = line.find_first_not_of(" \t", 6);
        if (line.starts_with("State:") && state != std::string::npos && line[state] == 'T') {
            job.disturbed = "its judge was stopped by a signal";
            kill(job.pid, SIGKILL);
        }
    }
}

// Resident memory (where no memory cgroup holds it) and open files, looked
// at in the check's programs every 50 ms: programs at a cap are ended, and
// the check fails with it as the reason.
void watchCaps(Job &job, const contain::Caps &caps)
{
    using namespace std::chrono_literals;
    if (Clock::now() - job.looked < 50ms)
        return;
    job.looked = Clock::now();
    std::vector<pid_t> chain = sandbox::chain(job.pid, job.sandbox);
    pid_t checks = chain.back();
    if (chain.size() == (job.sandbox & sandbox::Pid ? 3u : 2u))
        watchJudge(job, checks);
    contain::Usage used = contain::usage(contain::below(checks));
    std::string why;
    if (!job.memory && used.residentBytes > static_cast<std::size_t>(caps.memoryMiB) << 20)
        why = caps.memoryReason();
    else if (used.mostFiles >= static_cast<std::size_t>(caps.openFiles))
        why = caps.filesReason();
    if (why.empty())
        return;
    if (std::find(job.capsReached.begin(), job.capsReached.end(), why) == job.capsReached.end())
        job.capsReached.push_back(why);
    contain::sweep(checks);
}

// "60 s", "3 min"
std::string inSeconds(Clock::duration time)
{
    long long seconds = std::chrono::duration_cast<std::chrono::seconds>(time).count();
    return seconds < 120 ? std::to_string(seconds) + " s" : std::to_string(seconds / 60) + " min";
}

// Why signals-check itself ended a check early because of what its
// programs did, if it did, less what the check's own report already says.
std::string cutShort(const Job &job, const contain::Caps &caps, std::size_t left, const std::string &said)
{
    std::vector<std::string> why;
    bool told = said.find("forked without end") != std::string::npos;
    if (!told && job.group && job.group->limitHits() > 0)
        why.push_back("forked without end, stopped at " + contain::limitWords(job.tasks));
    else if (!told && std::max(job.bomb, left) >= contain::forkBombCount)
        why.push_back("forked without end: " + std::to_string(std::max(job.bomb, left)) + " processes at once");
    why.insert(why.end(), job.capsReached.begin(), job.capsReached.end());
    if (job.memory && job.memory->oomKills() > 0)
        why.push_back(caps.memoryReason());
    // What the sandbox saw as the check ended: its folder full.
    std::ifstream notes(job.dir / "caps");
    for (std::string note; notes >> note;)
        if (note == "folder")
            why.push_back(caps.folderReason());
    std::string text;
    for (const auto &item : why)
        text += (text.empty() ? "" : "; ") + item;
    return text;
}

// A check's outcome, from what its judge sent and how its process ended.
// The record is taken only whole, alone, for the check that was started,
// from a checks process that ended by itself (exited, not killed) and that
// nothing was seen to disturb. Anything else fails the
// check, never passes it; but a check whose judge never began (its
// sandbox could not be set up: no program had run yet) or that ran out of
// its own time undisturbed is left incomplete, neither passed nor failed.
Outcome judged(Job &job, int status, std::size_t left, const contain::Caps &caps)
{
    takeRecord(job);
    close(job.channel);
    job.channel = -1;
    bool timedOut = Clock::now() - job.start > job.limit;
    bool byItself = WIFEXITED(status);
    Received got = readChannel(job.received, job.check->name);
    Outcome outcome;
    if (got.outcome && byItself && got.wrong.empty() && job.disturbed.empty()) {
        outcome = *got.outcome;
    } else {
        outcome.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - job.start).count();
        std::string ended = WIFSIGNALED(status) ? std::string("was killed by SIG") + sigabbrev_np(WTERMSIG(status))
                                                : "ended with exit status " + std::to_string(WEXITSTATUS(status));
        if (!got.began && job.disturbed.empty() && got.wrong.empty()) {
            outcome.result = Outcome::Skip;
            outcome.incomplete = true;
            outcome.skips = {"not run: " + (got.sandbox.empty() ? "the check could not start (it " + ended + ")"
                                                                : "its sandbox could not be set up: " + got.sandbox)};
        } else if (timedOut && job.disturbed.empty() && got.wrong.empty()) {
            // Every run of a program has a limit of its own inside its
            // check, past which it fails as hanging: a check still going at
            // its deadline ran out of its own time (a slow or busy
            // machine), and has not judged the program.
            outcome.result = Outcome::Skip;
            outcome.outOfTime = outcome.incomplete = true;
            outcome.skips = {"not checked: the check had not ended after its " + inSeconds(job.limit) +
                             ", its own time, not the program's"};
        } else {
            std::string why = !job.disturbed.empty() ? job.disturbed
                              : !got.wrong.empty()   ? "its judge sent " + got.wrong
                                                     : "its judge " + ended + " before it sent its record";
            outcome.failures = {"the check ended without a verdict: " + why};
        }
    }
    std::string said = outcome.properties.count("limit") ? outcome.properties.at("limit") : "";
    outcome.cutShort = cutShort(job, caps, left, said);
    if (!outcome.cutShort.empty()) {
        outcome.result = Outcome::Fail;
        outcome.incomplete = outcome.outOfTime = false;
    }
    return outcome;
}

// A failure as GoogleTest words it, less the places in the checks' source
// that its traces name ("Google Test trace:", "file.cpp:123: run 4"), which
// mean nothing to the person whose program is checked.
std::string withoutSourcePlaces(const std::string &text)
{
    std::istringstream lines(text);
    std::string result;
    for (std::string line; std::getline(lines, line);) {
        if (line == "Google Test trace:")
            continue;
        if (auto place = line.find(".cpp:"); place != std::string::npos && line.find(": ", place + 5) != std::string::npos)
            line = line.substr(line.find(": ", place + 5) + 2);
        result += line + "\n";
    }
    return result;
}

namespace userwords {

bool startsWith(const std::string &text, std::string_view prefix) { return text.starts_with(prefix); }

std::string trimmed(const std::string &text)
{
    auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first);
}

// A value as GoogleTest prints it, in the report's words: an optional line
// that never came, an optional's parentheses, an unsigned literal's "u".
std::string value(std::string text)
{
    if (text == "(nullopt)" || text == "\"\"")
        return "nothing";
    if (text.size() >= 2 && text.front() == '(' && text.back() == ')')
        text = text.substr(1, text.size() - 2);
    // A person reads the start of a long text.
    if (const std::size_t longest = 300; text.size() > longest)
        text = text.substr(0, longest) + "... (" + std::to_string(text.size()) + " characters)";
    if (text.size() >= 2 && text.back() == 'u' && std::isdigit(static_cast<unsigned char>(text[text.size() - 2])))
        text.pop_back();
    return text;
}

}  // namespace userwords

// A failure in the words of the programs checked, not of the checks'
// source: GoogleTest words a failed assertion with the C++ expressions it
// compared ("Value of: group.ended", "Expected equality of these values:
// group.rest.size() Which is: 0, 2u"). What a check found is kept (the
// values compared, and its own message, which follows), the expressions
// are dropped.
std::string inUserWords(const std::string &text)
{
    using namespace userwords;
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::string result;
    auto add = [&](const std::string &line) { result += line + "\n"; };
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (line == "Failed")
            continue;  // ADD_FAILURE's own word: the message follows
        if (startsWith(line, "Value of: ")) {
            // "Value of: EXPR", "  Actual: false (WHY)" (WHY may run over
            // several lines), "Expected: true": WHY, if any.
            size_t j = i + 1;
            if (j < lines.size() && startsWith(trimmed(lines[j]), "Actual: ")) {
                std::string actual = trimmed(lines[j]).substr(8);
                std::string why;
                size_t end = j;
                if (auto open = actual.find(" ("); open != std::string::npos) {
                    why = actual.substr(open + 2);
                    while (end + 1 < lines.size() && !startsWith(lines[end + 1], "Expected: ")) {
                        ++end;
                        why += "\n" + lines[end];
                    }
                    if (!why.empty() && why.back() == ')')
                        why.pop_back();
                }
                if (end + 1 < lines.size() && startsWith(lines[end + 1], "Expected: "))
                    ++end;
                if (!why.empty())
                    add(why);
                i = end;
                continue;
            }
        }
        if (line == "Expected equality of these values:") {
            // Two values, each "  EXPR" and perhaps "    Which is: VALUE";
            // the first is what the program did, the second what was expected.
            std::vector<std::string> values;
            size_t j = i + 1;
            while (values.size() < 2 && j < lines.size() && startsWith(lines[j], "  ") && !startsWith(lines[j], "    ")) {
                std::string expression = trimmed(lines[j]);
                std::string shown = expression;
                if (j + 1 < lines.size() && startsWith(trimmed(lines[j + 1]), "Which is: ")) {
                    std::string which = trimmed(lines[j + 1]).substr(10);
                    // A pointer is how a string literal compared with an
                    // optional shows: the literal says it better.
                    if (!startsWith(which, "0x"))
                        shown = which;
                    ++j;
                }
                values.push_back(value(shown));
                ++j;
            }
            if (values.size() == 2) {
                add("got " + values[0] + ", expected " + values[1]);
                // GoogleTest's diff of two long texts repeats them: dropped.
                if (j < lines.size() && lines[j] == "With diff:")
                    while (j < lines.size() && (lines[j] == "With diff:" || startsWith(lines[j], "@@") ||
                                                startsWith(lines[j], " ") || startsWith(lines[j], "-") ||
                                                startsWith(lines[j], "+")))
                        ++j;
                i = j - 1;
                continue;
            }
        }
        // "Expected: (EXPR) < (EXPR), actual: 7.1 vs 6.3" and the like, and
        // EXPECT_NEAR's words: the checks say the same after them.
        if ((startsWith(line, "Expected: (") && line.find("), actual: ") != std::string::npos) ||
            startsWith(line, "The difference between ") ||
            (startsWith(line, "  ") && line.find(" evaluates to ") != std::string::npos))
            continue;
        add(line);
    }
    return result;
}

// Why a check's verdict is weaker than it should be, if it is: it ran
// fewer than half its runs, or its exploration did not cover every order it
// meant to, in the time it had (read from its "coverage": "DONE TOTAL WHAT").
std::optional<std::string> weakness(const Check &check, const Outcome &outcome)
{
    if (outcome.outOfTime)
        return "it ran out of its own time before it could judge the program";
    auto found = outcome.properties.find("coverage");
    if (found == outcome.properties.end() || outcome.result == Outcome::Skip)
        return std::nullopt;
    std::istringstream fields(found->second);
    long done = 0, total = 0;
    std::string what;
    if (!(fields >> done >> total >> std::ws) || !std::getline(fields, what))
        return std::nullopt;
    if (isExploration(check) ? done >= total : 2 * done >= total)
        return std::nullopt;
    return "it made " + std::to_string(done) + " of its " + std::to_string(total) + " " + what +
           " in the time it had";
}

results::Kind kind_of(const Check &check, const Outcome &outcome)
{
    return outcome.result == Outcome::Pass   ? results::Kind::Pass
           : outcome.result == Outcome::Skip ? results::Kind::Skip
           : check.advice                    ? results::Kind::Note
                                             : results::Kind::Fail;
}

// A check's outcome as the record that every rendering shows (terminal,
// JUnit, JSON, page): its failures in the programs' words, and every text
// that a program's behaviour put in it made safe to show (see shown.h).
results::CheckRecord record(const Check &check, const Outcome &outcome)
{
    results::CheckRecord record;
    record.id = check.name;
    record.program = check.program;
    record.check = check.words;
    record.required = !check.advice;
    record.kind = kind_of(check, outcome);
    record.ms = outcome.ms;
    for (const auto &failure : outcome.failures)
        record.reasons.push_back(results::shown(inUserWords(withoutSourcePlaces(failure))));
    for (const auto &skip : outcome.skips)
        record.skipped.push_back(results::shown(inUserWords(withoutSourcePlaces(skip))));
    record.weak = results::shown(weakness(check, outcome).value_or(""));
    record.incomplete = outcome.incomplete;
    record.cutShort = outcome.cutShort;
    if (outcome.properties.count("limit"))
        record.cutShort += (record.cutShort.empty() ? "" : "; ") + outcome.properties.at("limit");
    record.cutShort = results::shown(record.cutShort);
    for (const auto &[key, value] : outcome.properties)
        record.properties[key] = results::shown(value);
    return record;
}

bool isExploration(const results::CheckRecord &record)
{
    return record.id.find("EveryOrderOfItsSignalEvents") != std::string::npos;
}

// The lines of a report entry for one check.
void print(std::ostream &out, const results::CheckRecord &record, bool colour = false)
{
    out << results::paint(results::label(record.kind), record.kind, colour) << "  " << record.program
        << std::string(12 - std::min<size_t>(record.program.size(), 11), ' ') << record.check
        << (record.required ? "" : " [advice]") << "\n";
    auto indent = [&](const std::string &what, const std::string &text) {
        std::istringstream lines(text);
        bool first = true;
        for (std::string line; std::getline(lines, line); first = false) {
            if (const std::size_t longest = 1500; line.size() > longest)
                line = line.substr(0, longest) + "... (" + std::to_string(line.size()) + " characters in all)";
            out << "      " << (first ? what : std::string(what.size(), ' ')) << line << "\n";
        }
    };
    if (record.kind == results::Kind::Skip) {
        for (const auto &skip : record.skipped)
            indent("", skip);
        return;
    }
    // What the check could not see, it did not judge: said beside any result.
    if (!record.property("unchecked").empty())
        indent("not checked: ", record.property("unchecked"));
    if (record.kind == results::Kind::Pass)
        return;
    if (!record.required)
        indent("advice: ", record.property("advice"));
    if (!record.cutShort.empty())
        indent("cut short: ", record.cutShort);
    for (const auto &reason : record.reasons)
        indent("", reason);
    if (!record.property("seen").empty())
        indent("seen: ", record.property("seen"));
    indent("time: ", std::to_string(record.ms) + " ms");
    if (record.required && !record.property("hint").empty())
        indent("hint: ", record.property("hint"));
}

// Text for XML: the five characters that have entities as entities, what a
// program wrote already made safe to show (see shown.h).
std::string xml(const std::string &text)
{
    std::string result;
    for (char c : results::shown(text)) {
        switch (c) {
        case '&': result += "&amp;"; break;
        case '<': result += "&lt;"; break;
        case '>': result += "&gt;"; break;
        case '"': result += "&quot;"; break;
        case '\'': result += "&apos;"; break;
        default: result += c;
        }
    }
    return result;
}

// The summary's last lines when some verdicts are weak: how many, and
// what gives them the time they lacked.
void printWeakVerdicts(std::ostream &out, const std::vector<results::CheckRecord> &records)
{
    int fewRuns = 0, explorations = 0, outOfTime = 0;
    for (const auto &record : records) {
        if (record.weak.empty())
            continue;
        if (record.incomplete)
            ++outOfTime;
        else if (isExploration(record))
            ++explorations;
        else
            ++fewRuns;
    }
    if (fewRuns + explorations + outOfTime == 0)
        return;
    std::vector<std::string> parts;
    if (fewRuns > 0)
        parts.push_back(std::to_string(fewRuns) + " check(s) made fewer than half their runs");
    if (explorations > 0)
        parts.push_back(std::to_string(explorations) + " exploration(s) of the orders of signal events did not "
                                                       "cover every order");
    if (outOfTime > 0)
        parts.push_back(std::to_string(outOfTime) + " check(s) ran out of their own time");
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    out << "weak verdict: " << text << " (see \"not checked:\" above): this machine was too slow or too busy for "
        << "them\n"
        << "for a full verdict: run again on an idle machine, with fewer checks at once (--jobs 1), or give every "
           "check more time (--timeout-multiplier 2)\n";
}

void writeJunit(const std::string &path, const std::vector<results::CheckRecord> &records,
                const std::vector<std::string> &missing)
{
    std::ofstream out(path);
    int failures = static_cast<int>(missing.size());
    int skipped = 0;
    for (const auto &record : records) {
        failures += record.kind == results::Kind::Fail;
        skipped += record.kind == results::Kind::Skip;
    }
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<testsuites name=\"signals-check\" tests=\"" << records.size() + missing.size() << "\" failures=\""
        << failures << "\" skipped=\"" << skipped << "\">\n";
    for (const auto &program : allPrograms) {
        std::ostringstream cases;
        int count = 0, failed = 0, skips = 0;
        double seconds = 0;
        if (std::find(missing.begin(), missing.end(), program) != missing.end()) {
            cases << "    <testcase classname=\"" << program << "\" name=\"is present\">\n"
                  << "      <failure message=\"missing\">no executable " << program << " in the folder checked</failure>\n"
                  << "    </testcase>\n";
            ++count;
            ++failed;
        }
        for (const auto &record : records) {
            if (record.program != program)
                continue;
            ++count;
            seconds += static_cast<double>(record.ms) / 1000.0;
            cases << "    <testcase classname=\"" << program << "\" name=\"" << xml(record.check)
                  << (record.required ? "" : " [advice]") << "\" time=\"" << static_cast<double>(record.ms) / 1000.0
                  << "\">\n";
            std::ostringstream details;
            print(details, record);
            if (record.kind == results::Kind::Skip) {
                ++skips;
                cases << "      <skipped message=\"not run\">" << xml(details.str()) << "</skipped>\n";
            } else if (record.kind == results::Kind::Fail) {
                ++failed;
                std::string hint = record.property("hint").empty() ? "failed" : record.property("hint");
                cases << "      <failure message=\"" << xml(hint) << "\">" << xml(details.str()) << "</failure>\n";
            } else if (record.kind == results::Kind::Note || !record.property("unchecked").empty() ||
                       !record.weak.empty()) {
                // Advice not followed, or a verdict that could not see
                // everything: said beside the result, as on the terminal.
                cases << "      <system-out>" << xml(details.str())
                      << (record.weak.empty() ? "" : xml("weak verdict: " + record.weak + "\n")) << "</system-out>\n";
            }
            cases << "    </testcase>\n";
        }
        if (count == 0)
            continue;
        out << "  <testsuite name=\"" << program << "\" tests=\"" << count << "\" failures=\"" << failed
            << "\" skipped=\"" << skips << "\" time=\"" << seconds << "\">\n"
            << cases.str() << "  </testsuite>\n";
    }
    out << "</testsuites>\n";
}

// A line per program asked for: "relay: 24 passed, 0 failed, 13 not run,
// 8 note(s) on advice", or "relay: missing"; a check not run is no pass,
// and a program with many of them has been judged on less.
void printProgramCounts(std::ostream &out, const std::vector<std::string> &programs,
                        const std::vector<results::CheckRecord> &records,
                        const std::map<std::string, std::string> &missing)
{
    for (const auto &program : programs) {
        if (auto why = missing.find(program); why != missing.end()) {
            out << program << ": " << why->second << "\n";
            continue;
        }
        results::Counts c;
        for (const auto &record : records) {
            if (record.program != program)
                continue;
            switch (record.kind) {
            case results::Kind::Pass: ++c.passed; break;
            case results::Kind::Fail: ++c.failed; break;
            case results::Kind::Note: ++c.notes; break;
            case results::Kind::Skip: ++c.skipped; break;
            }
        }
        out << program << ": " << c.passed << " passed, " << c.failed << " failed, " << c.skipped << " not run, "
            << c.notes << " note(s) on advice\n";
    }
}

std::string utcNow()
{
    std::time_t now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return text;
}

// Why a program of the build cannot be checked ("is missing: ..."), or
// empty. A build is its own folder: a program that resolves to a file
// outside it (a link into another build, say) is refused, and nothing
// outside the folder is shown to the programs.
std::string unusable(const fs::path &bin, const std::string &program)
{
    fs::path path = bin / program;
    if (access(path.c_str(), X_OK) != 0)
        return "is missing: no executable " + path.string();
    std::error_code error;
    fs::path folder = fs::canonical(bin, error);
    fs::path real = fs::canonical(path, error);
    auto [inFolder, inReal] = std::mismatch(folder.begin(), folder.end(), real.begin(), real.end());
    if (error || inFolder != folder.end())
        return "is a link to a file outside the build's folder (" + path.string() + " -> " + real.string() + ")";
    return {};
}

// The checks' records as they are listed (by program), not as they
// happened to end.
std::vector<results::CheckRecord> inListOrder(std::vector<std::pair<const Check *, results::CheckRecord>> checked)
{
    std::stable_sort(checked.begin(), checked.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<results::CheckRecord> records;
    for (auto &[check, record] : checked)
        records.push_back(std::move(record));
    return records;
}

// This run as one build, for --json and --html.
results::Build buildOf(const Settings &settings, const std::vector<results::CheckRecord> &records,
                       const std::map<std::string, std::string> &missing, const std::string &started,
                       Clock::time_point since)
{
    results::Build build;
    build.name = settings.bins.empty() ? settings.bin.string() : settings.bins.back();
    build.bin = settings.bin.string();
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    build.host = host;
    build.started = started;
    build.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
    build.programs = settings.programs;
    for (const auto &[program, why] : missing) {
        build.missing.push_back(program);
        build.whyMissing[program] = why;
    }
    build.checks = records;
    if (interrupted) {
        const char *name = sigabbrev_np(interrupted);
        build.complete = false;
        build.interrupted = std::string("SIG") + (name ? name : "?");
    }
    return build;
}

}  // namespace

int main(int argc, char **argv)
{
    Settings settings = parse(argc, argv);
    if (settings.summary)
        return many::summary(settings.files, settings.json, settings.html, settings.colour);
    std::string started = utcNow();
    Clock::time_point since = Clock::now();
    // Processes of the checks whose parents end come back here, not to
    // init, so that none escapes the sweeps; like init, signals-check then
    // ignores the user signals they may send to their new parent.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::signal(SIGUSR1, SIG_IGN);
    std::signal(SIGUSR2, SIG_IGN);
    struct sigaction stop {};
    stop.sa_handler = onInterrupt;
    sigemptyset(&stop.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &stop, nullptr);

    if (access((settings.libexec / "checks").c_str(), X_OK) != 0) {
        std::cerr << "signals-check: the checks are missing from " << settings.libexec << "\n";
        return 2;
    }
    std::vector<Check> checks = listChecks(settings);
    if (checks.empty()) {
        std::cerr << "signals-check: " << (settings.libexec / "checks") << " listed no checks\n";
        return 2;
    }
    auto wanted = [&](const Check &check) {
        return std::find(settings.programs.begin(), settings.programs.end(), check.program) !=
                   settings.programs.end() &&
               check.words.find(settings.only) != std::string::npos &&
               (settings.replay.empty() || isExploration(check));
    };
    if (settings.bins.size() > 1)
        return many::run({fs::read_symlink("/proc/self/exe").string(), settings.bins,
                          forwarded(argc, argv), settings.json, settings.html, settings.colour,
                          static_cast<std::size_t>(std::count_if(checks.begin(), checks.end(), wanted)),
                          &interrupted});

    if (settings.list) {
        for (const auto &check : checks)
            if (wanted(check))
                std::cout << (check.advice ? "advice    " : "required  ") << check.program
                          << std::string(12 - std::min<size_t>(check.program.size(), 11), ' ') << check.words
                          << "\n";
        return 0;
    }

    // What each check sees; what the kernel grants of the sandbox is tried
    // once, as a check would, and said first.
    {
        auto &layout = settings.sandboxLayout;
        std::error_code error;
        for (const fs::path &path : {settings.bin, settings.libexec}) {
            fs::path real = fs::canonical(path, error);
            if (!error)
                layout.visible.push_back(real.string());
        }
        layout.hidden = sandbox::privateFolders();
        layout.folderMiB = settings.caps.folderMiB;
        std::string pattern = (fs::temp_directory_path() / "signals-check-XXXXXX").string();
        sandbox::Status status;
        if (mkdtemp(pattern.data()) != nullptr) {
            sandbox::Layout trial = layout;
            trial.folder = fs::canonical(pattern, error).string();
            status = sandbox::probe(trial);
            fs::remove_all(pattern, error);
        }
        settings.sandboxParts = status.parts;
        // Memory is capped by a cgroup where one can be made (root); else
        // signals-check watches what the programs hold.
        settings.memoryGroups =
            contain::MemoryGroup::make("signals-check-" + std::to_string(getpid()), 1 << 20).has_value();
        std::vector<std::string> lines = sandbox::describe(status);
        lines.front() += "; caps: " + settings.caps.words() +
                         (settings.memoryGroups ? "" : " (memory watched every 50 ms: no memory cgroup here)");
        for (const auto &line : lines)
            std::cout << line << "\n";
        std::cout.flush();
        if (settings.requireSandbox && !status.complete()) {
            std::cerr << "signals-check: --require-sandbox: not every part of the sandbox could be set up\n";
            return 2;
        }
    }

    // What a signals-check killed with SIGKILL could not remove.
    contain::removeStaleGroups("signals-check-");
    Limit limit = Limit::None;
    if (contain::PidsGroup::make("signals-check-" + std::to_string(getpid()), contain::processLimit))
        limit = Limit::Cgroup;
    else if (contain::nprocBinds())
        limit = Limit::Nproc;
    if (limit == Limit::None)
        std::cout << "note: no limit on processes can be set here (root, and no pids cgroup to use): a program "
                     "that forks without end is ended only once signals-check sees it\n";

    // Each program asked for, and why it cannot be checked, if it cannot.
    std::map<std::string, std::string> missing;
    for (const auto &program : settings.programs) {
        std::string why = unusable(settings.bin, program);
        if (why.empty())
            continue;
        missing[program] = why;
        std::cout << results::paint("FAIL", results::Kind::Fail, settings.colour) << "  " << program
                  << std::string(12 - program.size(), ' ') << results::shown(why) << "\n";
    }

    // The ordinary checks first, several at a time; then the stress runs,
    // on their own (two at a time: one of them keeps to a single CPU), so
    // that the checks that watch the clock never share the CPUs with them.
    // Only those that mostly wait may still be running then: they use no
    // CPU, and allow a second or more either way.
    std::vector<const Check *> queue, stress;
    for (const auto &check : checks) {
        if (!wanted(check) || missing.count(check.program) > 0)
            continue;
        (check.stress ? stress : queue).push_back(&check);
    }
    // The longest checks start first, so that they run beside the others
    // instead of after them: those that mostly wait (see waitsMostly), then
    // the explorations of the orders of signal events.
    auto rank = [](const Check *check) {
        return waitsMostly(*check) ? 0 : isExploration(*check) ? 1 : 2;
    };
    std::stable_sort(queue.begin(), queue.end(), [&](const Check *a, const Check *b) { return rank(a) < rank(b); });
    std::vector<std::pair<const Check *, results::CheckRecord>> results;
    std::vector<Job> running;
    // Under RLIMIT_NPROC every program of the user counts against the limit
    // of each: while one forks without end, a program beside it may be
    // refused a fork of its own. A check that fails then is run again.
    std::vector<const Check *> again;
    auto besideBomb = [&](pid_t bomb) {
        for (auto &other : running)
            other.besideBomb = other.besideBomb || other.pid != bomb;
    };
    // After each check, whatever its programs left: a process below a check
    // that has ended came back to signals-check, the subreaper. Processes
    // below the checks still running are theirs to end.
    auto finish = [&](std::vector<Job>::iterator job, int status) {
        std::set<pid_t> others;
        for (const auto &other : running)
            if (other.pid != job->pid)
                others.insert(other.pid);
        std::size_t left = contain::sweep(getpid(), others);
        Outcome outcome = judged(*job, status, left, settings.caps);
        std::string said = outcome.properties.count("limit") ? outcome.properties.at("limit") : "";
        job->group.reset();  // ends what is left in it, then removes it
        bool bomb = (said + outcome.cutShort).find("forked without end") != std::string::npos;
        if (bomb)
            besideBomb(job->pid);
        if (limit == Limit::Nproc && job->besideBomb && !bomb && outcome.result == Outcome::Fail &&
            std::find(again.begin(), again.end(), job->check) == again.end()) {
            again.push_back(job->check);
            std::error_code ignored;
            fs::remove_all(job->dir, ignored);
            running.erase(job);
            return;
        }
        results::CheckRecord checked = record(*job->check, outcome);
        print(std::cout, checked, settings.colour);
        std::cout.flush();
        results.emplace_back(job->check, std::move(checked));
        std::error_code ignored;
        fs::remove_all(job->dir, ignored);
        running.erase(job);
    };
    // drain: wait for every check to end, not only for those that use CPU.
    auto runAll = [&](const std::vector<const Check *> &todo, int jobs, bool drain) {
        size_t next = 0;
        auto busy = [&] {
            return std::count_if(running.begin(), running.end(), [](const Job &job) { return !waitsMostly(*job.check); });
        };
        while (!interrupted && (next < todo.size() || (drain ? !running.empty() : busy() > 0))) {
            while (next < todo.size() && (waitsMostly(*todo[next]) || busy() < jobs))
                running.push_back(start(*todo[next++], settings, limit));
            int status = 0;
            pid_t pid = waitpid(-1, &status, WNOHANG);
            if (pid <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                for (auto &job : running) {
                    takeRecord(job);
                    if (watch(job))
                        besideBomb(job.pid);
                    watchCaps(job, settings.caps);
                    if (Clock::now() - job.start > job.limit)
                        kill(job.pid, SIGKILL);
                }
                continue;
            }
            // Anything else reaped here was left behind by a check that ended.
            auto job = std::find_if(running.begin(), running.end(), [&](const Job &j) { return j.pid == pid; });
            if (job != running.end())
                finish(job, status);
        }
    };
    runAll(queue, settings.jobs, false);
    runAll(stress, std::min(settings.jobs, 2), true);
    if (!again.empty() && !interrupted) {
        std::cout << "run again, " << again.size() << " check(s) that failed beside one that forked without end:\n";
        auto first = again;  // a check runs again once
        runAll(first, settings.jobs, true);
    }

    int unfinished = static_cast<int>(running.size());
    if (interrupted) {
        // The checks that were running are ended, and all below them.
        for (auto &job : running) {
            kill(job.pid, SIGKILL);
            waitpid(job.pid, nullptr, 0);
        }
        contain::sweep(getpid());
        for (auto &job : running) {
            job.group.reset();
            close(job.channel);
            std::error_code ignored;
            fs::remove_all(job.dir, ignored);
        }
        running.clear();
    }
    contain::sweep(getpid());

    std::vector<results::CheckRecord> records = inListOrder(results);
    int passed = 0, failed = static_cast<int>(missing.size()), notes = 0, skipped = 0, unchecked = 0;
    for (const auto &record : records) {
        unchecked += record.kind == results::Kind::Pass && !record.property("unchecked").empty();
        passed += record.kind == results::Kind::Pass;
        skipped += record.kind == results::Kind::Skip;
        notes += record.kind == results::Kind::Note;
        failed += record.kind == results::Kind::Fail;
    }
    results::Build build = buildOf(settings, records, missing, started, since);
    if (!settings.junit.empty())
        writeJunit(settings.junit, records, build.missing);
    if ((!settings.json.empty() || !settings.html.empty()) && !many::write({build}, settings.json, settings.html))
        return 2;
    std::cout << "\n";
    printProgramCounts(std::cout, settings.programs, records, missing);
    std::cout << notes << " note(s) on advice, " << skipped << " check(s) not run\n";
    if (unchecked > 0)
        std::cout << unchecked << " passed check(s) could not see everything they look at (\"not checked:\")\n";
    std::cout << passed << " passed, " << failed << " failed\n";
    printWeakVerdicts(std::cout, records);
    if (int incomplete = build.incomplete(); incomplete > 0 && failed == 0)
        std::cout << "incomplete: " << incomplete << " required check(s) could not run (\"not run:\" or \"not "
                  << "checked:\" above), so this build has no verdict yet; for a full verdict run again on an idle "
                  << "machine, with --jobs 1 or --timeout-multiplier 2\n";
    if (interrupted) {
        const char *name = sigabbrev_np(interrupted);
        std::cout << "interrupted by SIG" << (name ? name : "?") << ": " << unfinished
                  << " check(s) ended unfinished, "
                  << queue.size() + stress.size() - results.size() - static_cast<size_t>(unfinished)
                  << " not started\n";
        return 128 + interrupted;
    }
    return failed > 0 ? 1 : build.incomplete() > 0 ? 3 : 0;
}
