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
// The parts of the command: options.h (the command line), catalogue.h (the
// checks), runner.h (running them, each in its sandbox, judged out of its
// programs' reach: see guard.h), outcome.h (what each found, as a record),
// and the renderings: terminal.h, junit.h and results.h (JSON, the page,
// the table of many builds). This file is the command's steps, in order.
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "catalogue.h"
#include "contain.h"
#include "junit.h"
#include "many.h"
#include "options.h"
#include "results.h"
#include "runner.h"
#include "sandbox.h"
#include "terminal.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace frontend;

namespace {

// The signal that interrupted the run, or 0.
volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int sig)
{
    interrupted = sig;
}

// Processes of the checks whose parents end come back here, not to init,
// so that none escapes the sweeps; like init, signals-check then ignores
// the user signals they may send to their new parent. SIGINT, SIGTERM and
// SIGHUP end the run, which then reports what it had.
void takeSignals()
{
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::signal(SIGUSR1, SIG_IGN);
    std::signal(SIGUSR2, SIG_IGN);
    struct sigaction stop {};
    stop.sa_handler = onInterrupt;
    sigemptyset(&stop.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &stop, nullptr);
}

std::string utcNow()
{
    std::time_t now = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return text;
}

// What each check sees, and what the kernel grants of the sandbox, tried
// once as a check would and said first. False if --require-sandbox refuses
// to run without the rest.
bool prepareSandbox(Settings &settings)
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
    settings.memoryGroups = contain::MemoryGroup::make("signals-check-" + std::to_string(getpid()), 1 << 20).has_value();
    std::vector<std::string> lines = sandbox::describe(status);
    lines.front() += "; caps: " + settings.caps.words() +
                     (settings.memoryGroups ? "" : " (memory watched every 50 ms: no memory cgroup here)");
    for (const auto &line : lines)
        std::cout << line << "\n";
    std::cout.flush();
    if (settings.requireSandbox && !status.complete()) {
        std::cerr << "signals-check: --require-sandbox: not every part of the sandbox could be set up\n";
        return false;
    }
    return true;
}

// How the checks' processes will be held to contain::processLimit, after
// removing what a signals-check killed with SIGKILL could not.
Limit processLimit()
{
    contain::removeStaleGroups("signals-check-");
    if (contain::PidsGroup::make("signals-check-" + std::to_string(getpid()), contain::processLimit))
        return Limit::Cgroup;
    if (contain::nprocBinds())
        return Limit::Nproc;
    std::cout << "note: no limit on processes can be set here (root, and no pids cgroup to use): a program "
                 "that forks without end is ended only once signals-check sees it\n";
    return Limit::None;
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

// Each program asked for that cannot be checked, with why, said at once.
std::map<std::string, std::string> refusedPrograms(const Settings &settings)
{
    std::map<std::string, std::string> missing;
    for (const auto &program : settings.programs) {
        std::string why = unusable(settings.bin, program);
        if (why.empty())
            continue;
        missing[program] = why;
        std::cout << results::paint("FAIL", results::Kind::Fail, settings.colour) << "  " << program
                  << std::string(12 - program.size(), ' ') << results::shown(why) << "\n";
    }
    return missing;
}

// This run as one build, for --json, --html and the exit status.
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

// The report's last lines, then the exit status: 0 passed, 1 failed, 3
// incomplete, 128 + the signal when interrupted.
int conclude(const Settings &settings, const results::Build &build, const Runner &runner, std::size_t asked)
{
    const auto &records = build.checks;
    int passed = 0, failed = static_cast<int>(build.missing.size()), notes = 0, skipped = 0, unchecked = 0;
    for (const auto &record : records) {
        unchecked += record.kind == results::Kind::Pass && !record.property("unchecked").empty();
        passed += record.kind == results::Kind::Pass;
        skipped += record.kind == results::Kind::Skip;
        notes += record.kind == results::Kind::Note;
        failed += record.kind == results::Kind::Fail;
    }
    std::cout << "\n";
    printProgramCounts(std::cout, settings.programs, records, build.whyMissing);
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
        std::cout << "interrupted by SIG" << (name ? name : "?") << ": " << runner.unfinished()
                  << " check(s) ended unfinished, " << asked - records.size() - runner.unfinished()
                  << " not started\n";
        return 128 + interrupted;
    }
    return failed > 0 ? 1 : build.incomplete() > 0 ? 3 : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    Settings settings = parse(argc, argv);
    if (settings.summary)
        return many::summary(settings.files, settings.json, settings.html, settings.colour);
    std::string started = utcNow();
    Clock::time_point since = Clock::now();
    takeSignals();

    if (access((settings.libexec / "checks").c_str(), X_OK) != 0) {
        std::cerr << "signals-check: the checks are missing from " << settings.libexec << "\n";
        return 2;
    }
    std::string error;
    std::vector<Check> checks = listChecks(settings.libexec, error);
    if (checks.empty()) {
        std::cerr << "signals-check: " << (settings.libexec / "checks") << ": "
                  << (error.empty() ? "it listed no checks" : error) << "\n";
        return 2;
    }
    std::vector<const Check *> wanted;
    for (const auto &check : checks)
        if (std::find(settings.programs.begin(), settings.programs.end(), check.program) != settings.programs.end() &&
            check.words.find(settings.only) != std::string::npos && (settings.replay.empty() || check.exploration()))
            wanted.push_back(&check);
    if (settings.bins.size() > 1)
        return many::run({fs::read_symlink("/proc/self/exe").string(), settings.bins, forwarded(argc, argv),
                          settings.json, settings.html, settings.colour, wanted.size(), &interrupted});
    if (settings.list) {
        for (const Check *check : wanted)
            std::cout << (check->advice() ? "advice    " : "required  ") << check->program
                      << std::string(12 - std::min<size_t>(check->program.size(), 11), ' ') << check->words << "\n";
        return 0;
    }

    if (!prepareSandbox(settings))
        return 2;
    Limit limit = processLimit();
    std::map<std::string, std::string> missing = refusedPrograms(settings);
    std::erase_if(wanted, [&](const Check *check) { return missing.count(check->program) > 0; });
    Runner runner(settings, limit, interrupted);
    runner.run(wanted);

    results::Build build = buildOf(settings, runner.records(), missing, started, since);
    if (!settings.junit.empty())
        writeJunit(settings.junit, build.checks, build.missing);
    if ((!settings.json.empty() || !settings.html.empty()) && !many::write({build}, settings.json, settings.html))
        return 2;
    return conclude(settings, build, runner, wanted.size());
}
