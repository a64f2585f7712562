// signals-check: runs the suite's checks against any build of the five
// programs (unstoppable, relay, snooze, launcher, fibonacci) and reports
// each check as PASS, FAIL, NOTE (advice not followed) or SKIP (not run).
//
//   signals-check [--bin DIR]... [--list] [--junit FILE] [--json FILE] [--html FILE] [--stress N]
//                 [--jobs N] [--only TEXT] [--timeout-multiplier N] [--require-sandbox [LEVEL]]
//                 [--color WHEN] [PROGRAM...]
//   signals-check [--bin DIR] PROGRAM --replay 'ORDER'
//   signals-check --summary FILE... [--json FILE] [--html FILE] [--color WHEN]
//
// --replay runs one order of a program's signal events again, as the
// exploration check printed it ("order: ..."), and only that. With --bin
// given more than once, the builds are checked side by side, their reports
// shown in the order given, and the run ends with a table of them;
// --summary makes the same table from the --json files of runs made
// elsewhere (see summary.h).
//
// The parts of the command: options.h (the command line), catalogue.h (the
// checks), runner.h (running them, each in its sandbox, judged out of its
// programs' reach: see guard.h), outcome.h (what each found, as a record),
// events.h (what the runner tells its listeners as the run goes), report.h
// and progress.h (the report in the builds' order, and how far the run has
// got, both listeners here), reporter.h (the terminal, the table, JUnit,
// JSON, the page, the spreadsheet) and summary.h (the files and --summary).
// This file is the command's steps, in order.
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue.h"
#include "contain.h"
#include "listeners.h"
#include "matching.h"
#include "options.h"
#include "progress.h"
#include "report.h"
#include "reporter.h"
#include "results.h"
#include "roster.h"
#include "runner.h"
#include "sandbox.h"
#include "signal_name.h"
#include "snapshot.h"
#include "summary.h"
#include "terminal.h"

namespace fs = std::filesystem;
using namespace frontend;
using contain::signalName;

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

// What each check sees, less the build's own folder, and what the kernel
// grants of the sandbox, tried once as a check of the first build would and
// said first. False if --require-sandbox refuses to run without the rest.
bool prepareSandbox(Settings &settings)
{
    auto &layout = settings.sandbox.layout;
    std::error_code error;
    fs::path libexec = fs::canonical(settings.libexec, error);
    if (!error)
        layout.visible.push_back(libexec.string());
    layout.hidden = sandbox::privateFolders();
    layout.folderMiB = settings.caps.folderMiB;
    std::string pattern = (fs::temp_directory_path() / "signals-check-XXXXXX").string();
    sandbox::Status status;
    if (mkdtemp(pattern.data()) != nullptr) {
        sandbox::Layout trial = layout;
        fs::path first = fs::canonical(settings.bins.front(), error);
        if (!error)
            trial.visible.push_back(first.string());
        trial.folder = fs::canonical(pattern, error).string();
        status = sandbox::probe(trial);
        fs::remove_all(pattern, error);
    }
    settings.sandbox.parts = status.parts;
    // Memory is capped by a cgroup where one can be made (root); else
    // signals-check watches what the programs hold.
    settings.sandbox.memoryGroups = contain::MemoryGroup::make("signals-check-" + std::to_string(getpid()), 1 << 20).has_value();
    std::vector<std::string> lines = sandbox::describe(status);
    lines.front() += "; caps: " + settings.caps.words() +
                     (settings.sandbox.memoryGroups ? "" : " (memory watched every 50 ms: no memory cgroup here)");
    settings.sandbox.line = lines.front();
    for (const auto &line : lines)
        std::cout << line << "\n";
    std::cout.flush();
    if (!status.holds(settings.requireSandbox)) {
        std::cerr << "signals-check: --require-sandbox " << sandbox::levelName(settings.requireSandbox) << ": "
                  << status.shortfall(settings.requireSandbox) << "\n";
        return false;
    }
    return true;
}

// How the checks' processes will be held to contain::processLimit.
Limit processLimit()
{
    if (contain::PidsGroup::make("signals-check-" + std::to_string(getpid()), contain::processLimit))
        return Limit::Cgroup;
    if (contain::nprocBinds())
        return Limit::Nproc;
    std::cout << "note: no limit on processes can be set here (root, and no pids cgroup to use): a program "
                 "that forks without end is ended only once signals-check sees it\n";
    return Limit::None;
}

// The key, read before any program runs; refused where a build's programs
// would see it: in a folder that a build's copy is made of.
std::optional<results::Key> readKey(const Settings &settings)
{
    if (settings.key.empty())
        return std::nullopt;
    std::string why;
    auto key = results::readKey(settings.key, why);
    if (!key)
        usage("--key: " + why);
    std::error_code error;
    fs::path file = fs::canonical(settings.key, error);
    for (const auto &bin : settings.bins) {
        fs::path folder = fs::canonical(bin, error);
        auto [inFolder, inFile] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
        if (!error && inFolder == folder.end())
            usage("--key: " + settings.key + " lies in the build's folder " + bin + ", which its programs see");
    }
    return key;
}

// The folder of a build as a replay command names it: as given, when
// given relative; else relative to the folder the class is checked in,
// when it lies within it.
std::string replayFolder(const std::string &given, const fs::path &absolute)
{
    if (fs::path(given).is_relative())
        return given;
    std::error_code error;
    fs::path here = fs::current_path(error);
    fs::path relative = absolute.lexically_relative(here);
    if (error || relative.empty() || *relative.begin() == "..")
        return given;
    return relative.string();
}

// Each build asked for, taken as the run begins (snapshot.h), with what its
// checks see, the programs of it that cannot be checked (said at once, in
// its part of the report) and the checks left for the others. A build is
// its own folder: nothing outside it is shown to its programs, and none of
// them is a file of another build's. Empty if the copies cannot be made.
std::vector<Target> targets(const Settings &settings, const std::vector<const Check *> &wanted, OrderedReport &report,
                            Snapshots &snapshots)
{
    std::vector<Taken> taken;
    std::string error;
    if (snapshots.empty() || !snapshots.take(settings.bins, settings.programs, taken, error)) {
        std::cerr << "signals-check: " << (error.empty() ? "cannot make a folder for the copies of the builds" : error)
                  << "\n";
        return {};
    }
    std::vector<Target> all;
    for (std::size_t b = 0; b < settings.bins.size(); ++b) {
        Target target;
        target.name = settings.bins[b];
        std::error_code ignored;
        target.bin = fs::absolute(target.name, ignored);
        target.copy = taken[b].folder;
        target.layout = settings.sandbox.layout;
        target.layout.visible.push_back(target.copy.string());
        target.missing = taken[b].refused;
        // Neither a root of its own nor Landlock hides the other builds'
        // folders and copies from its programs: an exec of one is refused.
        if (!(settings.sandbox.parts & (sandbox::Files | sandbox::LandlockFiles))) {
            target.others = otherBuildsPrograms(taken, b);
            target.own = contain::programFilesText(taken[b].files);
        }
        std::ostringstream said;
        for (const auto &program : settings.programs)
            if (auto why = target.missing.find(program); why != target.missing.end())
                results::printMissing(said, program, why->second, settings.colour);
        if (!taken[b].note.empty())
            said << "note: " << results::safeLine(taken[b].note) << "\n";
        report.add(b, said.str());
        for (const Check *check : wanted)
            if (!target.missing.count(check->program))
                target.checks.push_back(check);
        all.push_back(std::move(target));
    }
    return all;
}

// Why a run checks only part of what a build is graded on, or empty: a
// score of it is never a grade.
std::string partOf(const Settings &settings)
{
    if (!settings.replay.empty())
        return "one order replayed";
    std::string why;
    bool every = std::all_of(results::programs.begin(), results::programs.end(), [&](const std::string &p) {
        return std::find(settings.programs.begin(), settings.programs.end(), p) != settings.programs.end();
    });
    if (!every) {
        why = "only ";
        for (std::size_t i = 0; i < settings.programs.size(); ++i)
            why += (i ? ", " : "") + settings.programs[i];
    }
    if (!settings.only.empty())
        why += (why.empty() ? "only" : ",") + std::string(" the checks with '") + settings.only + "'";
    return why;
}

// A build as checked so far, for its report's last lines, the files and
// the exit status.
results::Build buildOf(const Settings &settings, const Target &target, const BuildChecked &checked,
                       const std::vector<const Check *> &wanted, const std::string &started)
{
    results::Build build;
    build.name = target.name;
    build.bin = target.bin.string();
    build.folder = replayFolder(target.name, target.bin);
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    build.host = host;
    build.started = started;
    auto [first, last] = checked.span;
    build.ms = std::chrono::duration_cast<std::chrono::milliseconds>(last - first).count();
    build.programs = settings.programs;
    for (const auto &[program, why] : target.missing) {
        build.missing.push_back(program);
        build.whyMissing[program] = why;
    }
    for (const auto &program : settings.programs) {
        build.requiredAsked[program] = 0;
        build.requiredPoints[program] = 0;
        for (const Check *check : wanted)
            if (check->program == program && !check->advice()) {
                ++build.requiredAsked[program];
                build.requiredPoints[program] += check->weight;
            }
    }
    build.partial = partOf(settings);
    build.checks = checked.records;
    if (!checked.whole) {
        build.complete = false;
        build.interrupted = signalName(interrupted ? interrupted : SIGINT);
    }
    return build;
}

// The checks asked for: of the programs named, with --only's text (case
// aside), and only the explorations for --replay.
std::vector<const Check *> selected(const Settings &settings, const std::vector<Check> &checks)
{
    std::vector<const Check *> wanted;
    for (const auto &check : checks)
        if (std::find(settings.programs.begin(), settings.programs.end(), check.program) != settings.programs.end() &&
            containsFolded(check.words, settings.only) && (settings.replay.empty() || check.exploration()))
            wanted.push_back(&check);
    return wanted;
}

// The end of a run: each build's report ends as its last check does; an
// interrupted run ends those it began here. Then the table of the builds
// and the files, and the exit status: 0 passed, 1 failed, 3 incomplete,
// 128 + the signal when interrupted.
int conclude(const Settings &settings, const std::vector<Target> &all, const Runner &runner, OrderedReport &report,
             OrderedReportListener &parts, const std::vector<const Check *> &wanted, const std::string &started,
             const results::Key *key)
{
    results::Run run;
    for (std::size_t b = 0; b < all.size(); ++b) {
        results::Build build =
            buildOf(settings, all[b], {runner.records(b), runner.span(b), runner.whole(b)}, wanted, started);
        if (build.checks.empty() && build.missing.empty() && !runner.whole(b)) {
            run.notChecked.push_back(build.name);
            continue;
        }
        if (!runner.whole(b))
            parts.conclude(b, build);
        run.builds.push_back(std::move(build));
    }
    if (interrupted)
        run.interrupted = signalName(interrupted);
    run.noResults = results::withoutResults(settings.roster, run);
    report.end();
    run.about = {SIGNALS_VERSION, settings.arguments, settings.sandbox.line};
    bool written = writeOutputs(run, outputs(settings), key);
    if (all.size() > 1 || !run.noResults.empty()) {
        std::cout << "\n";
        results::TableReporter(settings.colour).write(std::cout, run);
    }
    if (interrupted) {
        std::size_t unfinished = runner.unfinished(), total = 0, ended = 0;
        for (std::size_t b = 0; b < all.size(); ++b) {
            total += all[b].checks.size();
            ended += runner.records(b).size();
        }
        std::cout << (all.size() > 1 ? "incomplete: " : "") << "interrupted by " << signalName(interrupted) << ": "
                  << unfinished << " check(s) ended unfinished, " << total - ended - unfinished << " not started";
        if (all.size() > 1)
            std::cout << "; " << run.notChecked.size() << " build(s) not checked";
        std::cout << "\n";
        return 128 + interrupted;
    }
    return written ? exitStatus(run) : 2;
}

// A check asked for that is not there is a mistake in the command: a run
// of no checks would pass, and a typo in CI turn a job green.
[[noreturn]] void refuseNoChecks(const Settings &settings, const std::vector<Check> &checks)
{
    if (!settings.replay.empty())
        usage("--replay: " + settings.programs.front() + " has no exploration of its orders of signal events");
    std::vector<std::string> words;
    for (const auto &check : checks)
        if (std::find(settings.programs.begin(), settings.programs.end(), check.program) != settings.programs.end())
            words.push_back(check.words);
    std::string near = closest(settings.only, words);
    usage("--only '" + settings.only + "' matches no check of the programs asked for" +
          (near.empty() ? "" : "; did you mean '" + near + "'?") + " (--list names them)");
}

}  // namespace

int main(int argc, char **argv)
{
    Settings settings = parse(argc, argv);
    std::optional<results::Key> key = readKey(settings);
    if (settings.summary)
        return summarise(settings.files, settings.roster, outputs(settings),
                         {SIGNALS_VERSION, settings.arguments, ""}, settings.colour, key ? &*key : nullptr);
    std::string started = utcNow();
    takeSignals();
    // What a signals-check killed with SIGKILL could not remove, any run
    // removes first.
    contain::removeStaleGroups("signals-check-");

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
    std::vector<const Check *> wanted = selected(settings, checks);
    if (wanted.empty())
        refuseNoChecks(settings, checks);
    if (settings.list) {
        for (const Check *check : wanted)
            std::cout << (check->advice() ? "advice    " : "required  ") << check->program
                      << std::string(12 - std::min<size_t>(check->program.size(), 11), ' ') << check->words << "\n";
        return 0;
    }

    if (!prepareSandbox(settings))
        return 2;
    Limit limit = processLimit();
    Progress progress(settings.bins, Runner::places(settings, settings.bins.size()),
                      Runner::waitingAtOnce(settings.jobs, settings.bins.size(), limit), settings.stress,
                      Runner::stressWithBuild(settings.bins.size()));
    // On a terminal the parts come in the builds' order, the first not yet
    // whole as it goes; in a log, each as its build is done.
    OrderedReport report(std::cout, settings.bins, &progress,
                  settings.quiet ? OrderedReport::ProgressLine::None : liveTerminal() ? OrderedReport::ProgressLine::Live : OrderedReport::ProgressLine::Plain,
                  liveTerminal() ? OrderedReport::Order::Given : OrderedReport::Order::Done);
    Snapshots snapshots;
    std::vector<Target> all = targets(settings, wanted, report, snapshots);
    if (all.empty())
        return 2;
    BuildEndListener copies([&](std::size_t b) { snapshots.drop(b); });
    ProgressListener progressed(progress);
    OrderedReportListener parts(report, settings.colour, settings.boxDrawing,
                                [&](std::size_t b, const BuildChecked &checked) {
                                    return buildOf(settings, all[b], checked, wanted, started);
                                });
    Runner runner(settings, limit, interrupted, {&copies, &progressed, &parts});
    runner.run(all);
    return conclude(settings, all, runner, report, parts, wanted, started, key ? &*key : nullptr);
}
