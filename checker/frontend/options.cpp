#include "options.h"

#include <sched.h>
#include <unistd.h>

#include "hold.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "results.h"
#include "roster.h"
#include "timeline.h"

namespace frontend {

namespace {

const char *const synopsis =
    "usage: signals-check [--bin DIR]... [--list] [--junit FILE] [--json FILE] [--html FILE] [--csv FILE]\n"
    "                     [--html-dir DIR] [--key FILE] [--stress N] [--jobs N] [--only TEXT]\n"
    "                     [--timeout-multiplier N] [--require-sandbox [judge|files|full]] [--color WHEN]\n"
    "                     [--quiet] [--memory MIB] [--folder-size MIB] [--file-size MIB] [--cpu SECONDS]\n"
    "                     [--open-files N] [--roster FILE] [PROGRAM...]\n"
    "       signals-check [--bin DIR] PROGRAM --replay 'ORDER'\n"
    "       signals-check --summary FILE... [--roster FILE] [--json FILE] [--html FILE] [--csv FILE]\n"
    "                     [--html-dir DIR] [--key FILE] [--color WHEN]\n";

[[noreturn]] void help()
{
    std::cout << "signals-check: checks builds of unstoppable, relay, snooze, launcher and fibonacci\n"
              << synopsis
              << "\n"
                 "  --bin DIR          the folder with the programs (default: this suite's own); given more\n"
                 "                     than once, the builds side by side, then a table of them all\n"
                 "  --list             list the checks, required or advice, without running them\n"
                 "  --only TEXT        only the checks whose description contains TEXT\n"
                 "  --stress N         relay runs in the stress checks, half of them on one CPU (default 100)\n"
                 "  --jobs N           checks at a time (default: the CPUs)\n"
                 "  --timeout-multiplier N\n"
                 "                     N times more time for every check, on a slow or busy machine\n"
                 "  --junit FILE       also write JUnit XML\n"
                 "  --json FILE        also write the results as JSON, for --summary\n"
                 "  --html FILE        also write a page of the results\n"
                 "  --csv FILE         also write a spreadsheet: a row per build, a column per check\n"
                 "  --html-dir DIR     also write the class page (index.html) and a page of each build's\n"
                 "                     own, naming no other build, to hand to its student\n"
                 "  --summary FILE...  merge the --json files of other runs into one table (and page)\n"
                 "  --roster FILE      the students expected, one name a line, each matched to a build's\n"
                 "                     folder: one with no build is listed as \"no results\", and fails\n"
                 "  --key FILE         sign each build's record in --json with the key in FILE, and with\n"
                 "                     --summary take only records signed with it (HMAC-SHA256)\n"
                 "  --replay 'ORDER'   run again an order of signal events that a check printed\n"
                 "  --require-sandbox [LEVEL]\n"
                 "                     run nothing unless the sandbox holds at LEVEL: judge (the verdict out\n"
                 "                     of the programs' reach, and the kernel's holds for the checks of the\n"
                 "                     mechanism), files (and the user's files and processes), full (every\n"
                 "                     part; the default)\n"
                 "  --memory MIB, --folder-size MIB, --file-size MIB, --cpu SECONDS, --open-files N\n"
                 "                     raise a cap of each check (default 1024, 128, 64, 10, 256)\n"
                 "  --color WHEN       auto (a terminal, and NO_COLOR unset), always or never\n"
                 "  --quiet            no line on how far the run has got\n"
                 "  --help, --version\n"
                 "\n"
                 "Exit status: 0 when every build passed, 1 when one failed, 3 when none failed but one\n"
                 "is incomplete (a required check could not run), 2 for a usage error, 128 + the signal\n"
                 "when interrupted. See signals-check(1).\n";
    std::exit(0);
}

// The whole text must be a number: 12x stops at the x and is refused, and so is an empty text. A
// number too big for long comes back as the largest or smallest long, which the range test
// refuses, and that range also makes the cast to int lossless.
int positive(const char *text, const char *option)
{
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value <= 0 || value > 100000)
        usage(std::string(option) + " takes a positive number");
    return static_cast<int>(value);
}

// --timeout-multiplier's value: a number from 1 to 100 (1.5 will do).
double multiplier(const char *text)
{
    char *end = nullptr;
    double value = std::strtod(text, &end);
    // Written as a negated range because strtod accepts nan, for which every such comparison is
    // false: value < 1 || value > 100 would let it through.
    if (*text == '\0' || *end != '\0' || !(value >= 1 && value <= 100))
        usage("--timeout-multiplier takes a number from 1 to 100");
    return value;
}

// The CPUs this process may run on (taskset, a container's cpuset), which
// may be fewer than the machine has.
int usableCpus()
{
    cpu_set_t cpus;
    // The call can fail where the kernel's CPU mask is larger than cpu_set_t; the count of the
    // library is used then, and as that may be 0 when unknown, it too is raised to at least 1.
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
        return std::max(1, CPU_COUNT(&cpus));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::filesystem::path selfDir()
{
    std::error_code error;
    // The link names the running executable itself, so the result depends neither on the current
    // folder nor on how the command was typed. The current folder serves only when the link cannot
    // be read.
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path() : self.parent_path();
}

// The checks and the fault library, found relative to signals-check: where
// they are installed, or where they are built (which differs from it when
// the install's folders are not bin/ and libexec/).
std::filesystem::path libexecDir()
{
    std::filesystem::path self = selfDir();
    // The installed place is tried first, and a place counts only if it has an executable named
    // checks. When neither does, the installed one is returned all the same, so the absence is not
    // reported here.
    for (const char *relative : {SIGNALS_CHECK_INSTALLED_LIBEXEC, SIGNALS_CHECK_BUILT_LIBEXEC})
        if (access((self / relative / "checks").c_str(), X_OK) == 0)
            return self / relative;
    return self / SIGNALS_CHECK_INSTALLED_LIBEXEC;
}

// An order --replay can run: one that the hold protocol reads, whole. One
// it cannot read is a mistake in the command, found before any check.
bool readableOrder(const std::string &order)
{
    hold_point points[HOLD_MAX_POINTS];
    return order.find('\0') == std::string::npos && hold_parse_order(order.c_str(), points, HOLD_MAX_POINTS) > 0;
}

// Whether a file can be written at `path` without writing it yet: an
// existing file that may be written, or a folder that may take a new one.
// Said before the run, so that a typo costs no time.
std::string unwritable(const std::string &path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    auto status = fs::status(path, error);
    if (fs::is_directory(status))
        return "it is a folder";
    if (fs::exists(status))
        return access(path.c_str(), W_OK) == 0 ? "" : "it may not be written";
    fs::path folder = fs::path(path).parent_path();
    if (folder.empty())
        folder = ".";
    if (!fs::is_directory(fs::status(folder, error)))
        return "no folder " + folder.string();
    return access(folder.c_str(), W_OK | X_OK) == 0 ? "" : "the folder " + folder.string() + " may not be written";
}

// The names of a roster file; one that cannot be read, or names no one,
// is a mistake in the command.
std::vector<std::string> rosterOf(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        usage("--roster " + path + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<std::string> names = results::readRoster(text.str());
    if (names.empty())
        usage("--roster " + path + ": it names no one");
    return names;
}

// Whether pages can be written in `folder`: one that is there and may be
// written, or one that can be made where it is to be.
std::string unwritableFolder(const std::string &folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    auto status = fs::status(folder, error);
    if (fs::exists(status))
        return !fs::is_directory(status) ? "it is not a folder"
               : access(folder.c_str(), W_OK | X_OK) == 0 ? ""
                                                         : "it may not be written";
    return unwritable(folder);
}

// The same build given twice would be checked twice and its results
// refused by --summary: refused at once.
void refuseTwice(const std::vector<std::string> &bins)
{
    std::vector<std::filesystem::path> seen;
    for (const auto &bin : bins) {
        std::error_code error;
        auto real = std::filesystem::canonical(bin, error);
        for (std::size_t i = 0; i < seen.size(); ++i)
            if (seen[i] == real)
                usage("--bin " + bin + ": the same folder as --bin " + bins[i] + ", given before");
        seen.push_back(real);
    }
}

}  // namespace

Outputs outputs(const Settings &settings)
{
    return {settings.json, settings.html, settings.csv, settings.htmlDir, settings.junit};
}

// Callers use this as the end of a branch and write no return after it.
void usage(const std::string &message)
{
    std::cerr << "signals-check: " << message << "\n" << synopsis;
    std::exit(2);
}

namespace {

// The command line, read one argument at a time.
struct Arguments {
    int argc;
    char **argv;
    int i = 1;

    const char *value(const char *option)
    {
        if (i + 1 >= argc)
            usage(std::string(option) + " needs a value");
        return argv[++i];
    }
};

// The options that take a text or a file as it is given.
const std::pair<const char *, std::string Settings::*> textOptions[] = {
    {"--json", &Settings::json},         {"--html", &Settings::html},  {"--csv", &Settings::csv},
    {"--html-dir", &Settings::htmlDir},  {"--key", &Settings::key},    {"--junit", &Settings::junit},
    {"--only", &Settings::only},         {"--replay", &Settings::replay},
};

// The options that raise a cap of each check.
const std::pair<const char *, long contain::Caps::*> capOptions[] = {
    {"--memory", &contain::Caps::memoryMiB},   {"--folder-size", &contain::Caps::folderMiB},
    {"--file-size", &contain::Caps::fileMiB},  {"--cpu", &contain::Caps::cpuSeconds},
    {"--open-files", &contain::Caps::openFiles},
};

void requireSandbox(Settings &settings, const std::string &arg, Arguments &args)
{
    std::string level = arg == "--require-sandbox" ? "full" : arg.substr(18);
    if (arg == "--require-sandbox" && args.i + 1 < args.argc &&
        sandbox::levelNamed(args.argv[args.i + 1]) != sandbox::Level::None)
        level = args.argv[++args.i];
    settings.requireSandbox = sandbox::levelNamed(level);
    if (settings.requireSandbox == sandbox::Level::None)
        usage("--require-sandbox takes judge, files or full, not " + level);
}

// Takes the argument at args.i (and its value); false for an argument that
// is neither an option nor a file of --summary.
bool takeArgument(Settings &settings, std::string &colour, Arguments &args)
{
    std::string arg = args.argv[args.i];
    for (const auto &[name, member] : textOptions)
        if (arg == name) {
            settings.*member = args.value(name);
            return true;
        }
    for (const auto &[name, member] : capOptions)
        if (arg == name) {
            settings.caps.*member = positive(args.value(name), name);
            return true;
        }
    if (arg == "--bin")
        settings.bins.push_back(args.value("--bin"));
    else if (arg == "--quiet")
        settings.quiet = true;
    else if (arg == "--color" || arg.starts_with("--color="))
        colour = arg == "--color" ? args.value("--color") : arg.substr(8);
    else if (arg == "--summary")
        settings.summary = true;
    else if (arg == "--roster")
        settings.roster = rosterOf(args.value("--roster"));
    else if (arg == "--version") {
        std::cout << "signals-check " << SIGNALS_VERSION << "\n";
        std::exit(0);
    } else if (settings.summary && !arg.starts_with("-"))
        settings.files.push_back(arg);
    else if (arg == "--list")
        settings.list = true;
    else if (arg == "--stress")
        settings.stress = positive(args.value("--stress"), "--stress");
    else if (arg == "--jobs") {
        settings.jobs = positive(args.value("--jobs"), "--jobs");
        settings.jobsGiven = true;
    } else if (arg == "--timeout-multiplier")
        settings.timeScale = multiplier(args.value("--timeout-multiplier"));
    else if (arg == "--require-sandbox" || arg.starts_with("--require-sandbox="))
        requireSandbox(settings, arg, args);
    else if (arg == "-h" || arg == "--help")
        help();
    else
        return false;
    return true;
}

// What the options ask of each other, in the order they are refused.
void checkCombinations(const Settings &settings, const std::string &colour, int argc, char **argv)
{
    if (!settings.replay.empty() && settings.programs.size() != 1)
        usage("--replay needs the one program whose order it is");
    if (!settings.replay.empty() && !readableOrder(settings.replay))
        usage("--replay: the order cannot be read: \"" + settings.replay +
              "\"; it is written as signals-check shows it, e.g. "
              "'parent held before sigsuspend#2; child1 held after kill#1'");
    if (colour != "auto" && colour != "always" && colour != "never")
        usage("--color takes auto, always or never");
    if (settings.summary) {
        // Only what shapes the table and its files goes with --summary.
        for (int i = 1; i < argc; ++i) {
            std::string arg = argv[i];
            if (arg.starts_with("-") && arg != "--summary" && arg != "--json" && arg != "--html" && arg != "--csv" &&
                arg != "--html-dir" && arg != "--quiet" && arg != "--roster" && arg != "--key" &&
                !arg.starts_with("--color"))
                usage("--summary takes only --json, --html, --csv, --html-dir, --roster, --key and --color, not " + arg);
        }
        if (settings.files.empty())
            usage("--summary needs the JSON files of the runs to merge");
    }
    if (settings.bins.size() > 1 && (settings.list || !settings.replay.empty()))
        usage("--list and --replay take one --bin");
}

// The folders and files named, before anything runs: a folder that is not
// there is a mistake in the command, not a build that failed.
void checkPaths(const Settings &settings)
{
    for (const auto &bin : settings.bins) {
        std::error_code error;
        auto status = std::filesystem::status(bin, error);
        if (!std::filesystem::exists(status))
            usage("--bin " + bin + ": no such folder");
        if (!std::filesystem::is_directory(status))
            usage("--bin " + bin + ": not a folder");
    }
    refuseTwice(settings.bins);
    for (const auto &[option, path] : {std::pair{"--junit", settings.junit}, {"--json", settings.json},
                                       {"--html", settings.html}, {"--csv", settings.csv}})
        if (!path.empty())
            if (std::string why = unwritable(path); !why.empty())
                usage(std::string(option) + ": cannot write " + path + ": " + why);
    if (!settings.htmlDir.empty())
        if (std::string why = unwritableFolder(settings.htmlDir); !why.empty())
            usage("--html-dir: cannot write " + settings.htmlDir + ": " + why);
}

}  // namespace

// Each argument in turn, then what the options ask of each other, then the
// paths they name; what is not given takes its default last.
Settings parse(int argc, char **argv)
{
    Settings settings;
    settings.arguments.assign(argv + 1, argv + argc);
    settings.libexec = libexecDir();
    settings.jobs = usableCpus();
    std::string colour = "auto";
    for (Arguments args{argc, argv}; args.i < argc; ++args.i) {
        std::string arg = argv[args.i];
        if (takeArgument(settings, colour, args))
            continue;
        if (std::find(results::programs.begin(), results::programs.end(), arg) == results::programs.end())
            usage("unknown program or option: " + arg);
        settings.programs.push_back(arg);
    }
    checkCombinations(settings, colour, argc, argv);
    settings.colour = colourWanted(colour, STDOUT_FILENO);
    settings.boxDrawing = results::boxDrawing();
    checkPaths(settings);
    if (settings.bins.empty())
        settings.bins.push_back(selfDir().string());
    if (settings.programs.empty())
        settings.programs = results::programs;
    std::error_code error;
    settings.libexec = std::filesystem::weakly_canonical(settings.libexec, error);
    return settings;
}

}  // namespace frontend
