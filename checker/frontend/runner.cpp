#include "runner.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "caps.h"
#include "contain.h"
#include "guard.h"
#include "job.h"
#include "outcome.h"
#include "protocol.h"
#include "sandbox.h"
#include "snapshot.h"

extern char **environ;

namespace frontend {

using Clock = std::chrono::steady_clock;


namespace {

constexpr int checksChannel = protocol::channel;

// The environment the checks run with: what a program may be given (see
// guard.h), and the settings signals-check passes them.
std::vector<std::string> checksEnvironment(const Settings &settings, const Target &target,
                                           const std::filesystem::path &dir,
                                           const std::optional<contain::PidsGroup> &group)
{
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry)
        if (contain::passedOn(*entry))
            env.emplace_back(*entry);
    env.push_back("TMPDIR=" + dir.string());
    auto set = [&](const char *name, const std::string &value) { env.push_back(name + ("=" + value)); };
    set(protocol::binVariable, target.copy.string());
    set(protocol::libexecVariable, settings.libexec.string());
    set(protocol::stressVariable, std::to_string(settings.stress));
    set(protocol::replayVariable, settings.replay);
    set(protocol::timeScaleVariable, std::to_string(settings.timeScale));
    set(contain::capsVariable, settings.caps.text());
    set(protocol::cgroupVariable, group ? group->path() : std::string());
    set(contain::otherProgramsVariable, target.others);
    set(contain::ownProgramsVariable, target.own);
    return env;
}

// Why the check's own process could not start the checks, said on their
// channel as the sandbox says its own (protocol::SandboxFailure): signals-check then
// reports the check as not run, with the reason.
[[noreturn]] void cannotStart(const char *what)
{
    std::string line = protocol::encode(protocol::SandboxFailure{std::string(what) + ": " + std::strerror(errno)});
    ssize_t ignored = write(checksChannel, line.data(), line.size());
    (void)ignored;
    _exit(125);
}

// The check's own process, between its fork and the checks' execve: a
// session of its own, its descriptors, its cgroups and its sandbox.
[[noreturn]] void becomeCheck(const Settings &settings, const std::filesystem::path &dir, int channel,
                              const std::optional<contain::PidsGroup> &group,
                              const std::optional<contain::MemoryGroup> &memory, const sandbox::Layout &base, pid_t owner,
                              std::vector<std::string> &args, std::vector<std::string> &env)
{
    // The channel first, where every later failure is said; without it
    // there is no one to tell, and the check is reported as not started.
    if (dup2(channel, checksChannel) == -1 || (channel == checksChannel && fcntl(checksChannel, F_SETFD, 0) == -1))
        _exit(125);
    // A session of its own: no terminal to reach, and Ctrl+C pressed on
    // signals-check's terminal is for signals-check to handle.
    if (setsid() == -1)
        cannotStart("starting a session of its own");
    // Nothing of the checks' own output is read: all they find comes
    // down the channel. Of the descriptors signals-check was given,
    // none goes on.
    int null = open("/dev/null", O_RDWR);
    if (null == -1)
        cannotStart("opening /dev/null");
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (dup2(null, fd) == -1)
            cannotStart("giving the checks /dev/null for their standard descriptors");
    if (syscall(SYS_close_range, checksChannel + 1, ~0u, 0) == -1)
        for (int fd = checksChannel + 1; fd < 1024; ++fd)
            close(fd);
    if (chdir(dir.c_str()) == -1)
        cannotStart("entering the check's folder");
    struct rlimit noCore = {0, 0};
    if (setrlimit(RLIMIT_CORE, &noCore) == -1)
        cannotStart("turning off core dumps");
    // The check and every program it starts are in the group; the
    // harness reads from it whether a program forked without end.
    if (group && !contain::joinGroup(group->path()))
        cannotStart("joining the check's pids cgroup");
    if (memory && !contain::joinGroup(memory->path()))
        cannotStart("joining the check's memory cgroup");
    sandbox::Layout layout = base;
    layout.folder = dir.string();
    layout.channel = checksChannel;
    if (std::string fallback = sandbox::enter(layout, settings.sandbox.parts, owner); !fallback.empty())
        env.push_back(fallback);
    std::vector<char *> argv, envp;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    cannotStart("starting the checks");
}

// What signals-check failed at as it started a check, with the reason the
// failed call left: "making its folder: No space left on device".
std::string failedAt(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// A check's own folder, made under the folder for temporary files; empty,
// with `why` said, if it cannot be.
std::filesystem::path makeFolder(std::string &why)
{
    std::error_code error;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    if (error) {
        why = "finding the folder for temporary files: " + error.message();
        return {};
    }
    std::string pattern = (temporary / "signals-check-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        why = failedAt("making its folder");
        return {};
    }
    std::filesystem::path dir = std::filesystem::canonical(pattern, error);
    return error ? std::filesystem::path(pattern) : dir;
}

// The check's result comes down a pipe whose writing end its judge alone
// holds: no program it checks inherits it or can reach it. signals-check
// reads its end without waiting. False, with `why` said, if it cannot be
// made.
bool makeChannel(int channel[2], std::string &why)
{
    if (pipe2(channel, O_CLOEXEC) == -1) {
        why = failedAt("making its channel");
        return false;
    }
    if (fcntl(channel[0], F_SETFL, O_NONBLOCK) == -1) {
        why = failedAt("making its channel");
        close(channel[0]);
        close(channel[1]);
        return false;
    }
    return true;
}

// A check started, or, where signals-check itself could not start it (its
// folder, its channel, its process), nothing, with `why` said.
std::optional<Job> start(std::size_t build, const Check &check, const Settings &settings, const Target &target,
                         Limit limit, std::string &why)
{
    static int count = 0;
    std::string name = "signals-check-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    int tasks = contain::taskLimit((target.copy / check.program).string());
    std::optional<contain::PidsGroup> group;
    if (limit == Limit::Cgroup)
        group = contain::PidsGroup::make(name, tasks);
    std::optional<contain::MemoryGroup> memory;
    if (settings.sandbox.memoryGroups)
        memory = contain::MemoryGroup::make(name, static_cast<std::size_t>(settings.caps.memoryMiB) << 20);
    std::filesystem::path dir = makeFolder(why);
    if (dir.empty())
        return std::nullopt;
    std::error_code ignored;
    int channel[2];
    if (!makeChannel(channel, why)) {
        std::filesystem::remove_all(dir, ignored);
        return std::nullopt;
    }
    std::vector<std::string> env = checksEnvironment(settings, target, dir, group);
    std::string checks = (settings.libexec / "checks").string();
    std::vector<std::string> args = {checks, "--gtest_filter=" + check.test, "--gtest_brief=1",
                                     std::string(protocol::recordOption) + std::to_string(checksChannel)};
    pid_t owner = getpid();
    pid_t pid = fork();
    if (pid == -1) {
        why = failedAt("starting its process");
        close(channel[0]);
        close(channel[1]);
        std::filesystem::remove_all(dir, ignored);
        return std::nullopt;
    }
    if (pid == 0)
        becomeCheck(settings, dir, channel[1], group, memory, target.layout, owner, args, env);
    auto deadline = std::chrono::duration_cast<Clock::duration>(
        std::chrono::milliseconds(check.deadline.at(settings.stress)) * settings.timeScale);
    close(channel[1]);
    Job job{build, &check, pid, dir, Clock::now(), deadline, std::move(group)};
    job.channel = channel[0];
    job.tasks = tasks;
    job.sandbox = settings.sandbox.parts;
    job.memory = std::move(memory);
    job.looked = job.start;
    return job;
}

// "60 s", "3 min": whole seconds, whole minutes from two on.
std::string wholeSecondsOrMinutes(Clock::duration time)
{
    long long seconds = std::chrono::duration_cast<std::chrono::seconds>(time).count();
    return seconds < 120 ? std::to_string(seconds) + " s" : std::to_string(seconds / 60) + " min";
}

// Why signals-check itself ended a check early because of what its
// programs did, if it did, less what the check's own report already says
// (a program that made forks or threads without end: `runaway`, then said).
std::string cutShort(const Job &job, const contain::Caps &caps, std::size_t left, protocol::Runaway &runaway)
{
    std::vector<std::string> why;
    bool told = runaway != protocol::Runaway::None;
    bool stopped = job.group && job.group->limitHits() > 0;  // at the group's limit
    if (!told && std::max(job.bomb, left) >= contain::forkBombCount) {
        runaway = protocol::Runaway::Forks;
        why.push_back(stopped && job.bomb >= contain::forkBombCount
                          ? "forked without end: " + std::to_string(job.bomb) + " processes at once, stopped at " +
                                contain::limitWords(job.tasks)
                          : "forked without end: " + std::to_string(std::max(job.bomb, left)) + " processes at once");
    } else if (!told && stopped) {
        runaway = protocol::Runaway::Threads;
        why.push_back("started threads without end in " + std::to_string(job.threaded) + " process" +
                      (job.threaded == 1 ? "" : "es") + ", stopped at " + contain::limitWords(job.tasks));
    }
    why.insert(why.end(), job.capsReached.begin(), job.capsReached.end());
    if (job.memory && job.memory->oomKills() > 0)
        why.push_back(caps.memoryReason());
    // What the sandbox saw as the check ended: its folder full.
    std::ifstream notes(job.dir / protocol::capsNote);
    for (std::string note; notes >> note;)
        if (note == protocol::folderFull)
            why.push_back(caps.folderReason());
    std::string text;
    for (const auto &item : why)
        text += (text.empty() ? "" : "; ") + item;
    return text;
}

// A check's outcome, from what its judge sent and how its process ended
// (see decide in outcome.h), and why signals-check cut it short, if it did.
Outcome judged(Job &job, int status, std::size_t left, const contain::Caps &caps)
{
    takeRecord(job);
    close(job.channel);
    job.channel = -1;
    Ending ending;
    ending.status = status;
    ending.pastDeadline = pastDeadline(job);
    ending.disturbed = job.disturbed;
    ending.limit = wholeSecondsOrMinutes(job.limit);
    ending.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - job.start).count();
    Outcome outcome = decide(readChannel(job.received, job.check->test), ending);
    outcome.cutShort = cutShort(job, caps, left, outcome.runaway);
    if (!outcome.cutShort.empty()) {
        outcome.result = Outcome::Fail;
        outcome.incomplete = outcome.outOfTime = false;
    }
    return outcome;
}

}  // namespace

Runner::Runner(const Settings &settings, Limit limit, const volatile std::sig_atomic_t &interrupted,
               std::vector<RunListener *> listeners)
    : settings_(settings), limit_(limit), interrupted_(interrupted), listeners_(std::move(listeners))
{
}

Runner::~Runner() = default;

// Each check that starts sets up a sandbox, whose mounts and namespaces the
// kernel makes one at a time: many at once only queue there. A build keeps
// as many going as a run of its own would, so that a class in one run is
// not slower than its builds run side by side, up to what the machine
// bears: a few hundred sandboxes, and a few descriptors each. Under
// RLIMIT_NPROC, counted per user, every program beside a check counts
// against its limit: there a class keeps the places of one build.
int Runner::waitingAtOnce(int jobs, std::size_t builds, Limit limit)
{
    const int one = std::max(32, 4 * jobs);
    if (limit == Limit::Nproc || builds <= 1)
        return one;
    constexpr long machine = 256;
    long bound = machine;
    if (struct rlimit files; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        bound = std::min(bound, static_cast<long>(files.rlim_cur / 4));
    long wanted = static_cast<long>(one) * static_cast<long>(builds);
    return static_cast<int>(std::max<long>(one, std::min(wanted, bound)));
}

// The ordinary checks of a class: most of their time is spent waiting for
// short runs of the programs, so that several builds' checks use the CPUs
// as one build's alone do not; separate runs side by side would keep
// `jobs` going each. Six builds' worth at the most: with three, a class in
// one run left a CPU in seven idle where its builds side by side did not
// (a busy check waits too, on its programs and on the kernel's locks of
// mounts and cgroups); past six it was no faster, and a check that watches
// the clock is not starved of them. A --jobs given is kept as given.
int Runner::busyAtOnce(int jobs, std::size_t builds)
{
    return jobs * static_cast<int>(std::clamp<std::size_t>(builds, 1, 6));
}

int Runner::places(const Settings &settings, std::size_t builds)
{
    return settings.jobsGiven ? settings.jobs : busyAtOnce(settings.jobs, builds);
}

bool Runner::stressWithBuild(std::size_t builds)
{
    return builds > 1;
}

// One build: the ordinary checks first, several at a time; then the
// stress runs, on their own (two at a time: one of them keeps to a single
// CPU), so that the checks that watch the clock never share the CPUs with
// them. Only those that mostly wait may still be running then: they use no
// CPU, and allow a second or more either way.
//
// A class: each build's stress runs go with its other checks, as they
// would in a run of its own beside the others, and the builds take the
// places in the order given, each its longest checks first (the
// exploration of the orders of signal events, then the stress runs), so
// that the builds are done one after another over the run, not all at its
// end, and no long check of the last build starts when the others are
// done. The checks that mostly wait of every build start first, beside
// the others.
void Runner::run(const std::vector<Target> &targets)
{
    targets_ = &targets;
    ended_.assign(targets.size(), {});
    spans_.assign(targets.size(), {});
    const bool together = stressWithBuild(targets.size());
    std::vector<Item> queue, stress;
    for (std::size_t b = 0; b < targets.size(); ++b)
        for (const Check *check : targets[b].checks) {
            for (RunListener *listener : listeners_)
                listener->checkPlanned(b, *check);
            (check->stress() && !together ? stress : queue).push_back({b, check});
        }
    for (std::size_t b = 0; b < targets.size(); ++b)
        if (targets[b].checks.empty())
            buildEnded(b);
    auto rank = [](const Item &item) {
        return item.second->waits ? 0 : item.second->exploration() ? 1 : item.second->stress() ? 2 : 3;
    };
    auto before = [&](const Item &a, const Item &b) {
        if (together && rank(a) != 0 && rank(b) != 0 && a.first != b.first)
            return a.first < b.first;
        return rank(a) < rank(b);
    };
    std::stable_sort(queue.begin(), queue.end(), before);
    runAll(queue, places(settings_, targets.size()), together);
    runAll(stress, std::min(settings_.jobs, 2), true);
    if (!again_.empty() && !interrupted_) {
        for (RunListener *listener : listeners_)
            listener->checksRunAgain(again_.front().first, again_.size());
        auto first = again_;  // a check runs again once
        runAll(first, settings_.jobs, true);
    }
    unfinished_ = running_.size();
    if (interrupted_)
        endRunning();
    contain::sweep(getpid());
}

std::vector<results::CheckRecord> Runner::records(std::size_t build) const
{
    auto checked = ended_.at(build);
    std::stable_sort(checked.begin(), checked.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<results::CheckRecord> records;
    for (auto &[check, record] : checked)
        records.push_back(std::move(record));
    return records;
}

bool Runner::whole(std::size_t build) const
{
    return ended_.at(build).size() == (*targets_)[build].checks.size();
}

std::pair<ProgressClock::time_point, ProgressClock::time_point> Runner::span(std::size_t build) const
{
    return spans_.at(build);
}

void Runner::buildEnded(std::size_t build)
{
    for (RunListener *listener : listeners_)
        listener->buildEnded(build, {records(build), span(build), true});
}

void Runner::besideBomb(int bomb)
{
    for (auto &other : running_)
        other.besideBomb = other.besideBomb || other.pid != bomb;
}

// A check's record, added to its build's report as it ends.
void Runner::conclude(std::size_t build, const Check &check, const Outcome &outcome)
{
    results::CheckRecord checked = record(check, outcome);
    const Target &target = (*targets_)[build];
    nameTheFolder(checked, target.copy.string(), target.bin.string());
    for (RunListener *listener : listeners_)
        listener->checkEnded(build, check, checked);
    ended_[build].emplace_back(&check, std::move(checked));
    spans_[build].second = Clock::now();
}

// After each check, whatever its programs left: a process below a check
// that has ended came back to signals-check, the subreaper. Processes below
// the checks still running are theirs to end.
void Runner::finish(std::size_t index, int status)
{
    Job &job = running_[index];
    std::set<pid_t> others;
    for (const auto &other : running_)
        if (other.pid != job.pid)
            others.insert(other.pid);
    std::size_t left = contain::sweep(getpid(), others);
    Outcome outcome = judged(job, status, left, settings_.caps);
    removeLeftovers(job);
    bool bomb = outcome.runaway == protocol::Runaway::Forks;
    if (bomb)
        besideBomb(job.pid);
    Item item{job.build, job.check};
    bool runAgain = limit_ == Limit::Nproc && job.besideBomb && !bomb && outcome.result == Outcome::Fail &&
                    std::find(again_.begin(), again_.end(), item) == again_.end();
    if (runAgain)
        again_.push_back(item);
    else
        conclude(job.build, *job.check, outcome);
    std::size_t build = job.build;
    running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(index));
    if (!runAgain && whole(build))
        buildEnded(build);
}

// Each few milliseconds, of every check running: what its judge sent, its
// processes (forks without end, memory, open files) and its deadline.
// Where a pids cgroup holds each check to its limit, the kernel stops its
// forks meanwhile, and the channels and forks are looked at every 20 ms:
// a class keeps hundreds of checks going, and this thread, which starts
// them and reads their results, is the one thread of the run.
void Runner::watchRunning()
{
    const auto now = Clock::now();
    const bool look = limit_ != Limit::Cgroup || now - looked_ >= std::chrono::milliseconds(20);
    if (look)
        looked_ = now;
    for (auto &job : running_) {
        if (look) {
            takeRecord(job);
            if (watch(job))
                besideBomb(job.pid);
        }
        watchCaps(job, settings_.caps);
        if (pastDeadline(job))
            kill(job.pid, SIGKILL);
    }
    for (RunListener *listener : listeners_)
        listener->waiting();
}

// A check started, and told; or, where signals-check itself could not
// start it, its record saying why.
void Runner::launch(const Item &item)
{
    if (spans_[item.first].first == ProgressClock::time_point{})
        spans_[item.first].first = Clock::now();
    for (RunListener *listener : listeners_)
        listener->checkStarted(item.first, *item.second, Clock::now());
    std::string why;
    if (auto job = start(item.first, *item.second, settings_, (*targets_)[item.first], limit_, why)) {
        running_.push_back(std::move(*job));
        return;
    }
    // A fault of signals-check's own: this check is not run, the others go on.
    conclude(item.first, *item.second, notStarted(why));
    if (whole(item.first))
        buildEnded(item.first);
}

// The checks that take a place, in their order, while there is one; the
// stress runs among them no more at once than separate runs of the builds
// side by side would have (two each), the others passing them meanwhile.
void Runner::launchBusy(std::vector<Item> &busy, int jobs)
{
    auto busyNow = [&] {
        return std::count_if(running_.begin(), running_.end(), [](const Job &job) { return !job.check->waits; });
    };
    const long stressMost = busyAtOnce(std::min(settings_.jobs, 2), targets_->size());
    long stressing = std::count_if(running_.begin(), running_.end(), [](const Job &job) { return job.check->stress(); });
    for (auto next = busy.begin(); next != busy.end() && busyNow() < jobs;) {
        bool stress = next->second->stress();
        if (stress && stressing >= stressMost) {
            ++next;
            continue;
        }
        stressing += stress;
        launch(*next);
        next = busy.erase(next);
    }
}

// drain: wait for every check to end, not only for those that use CPU.
void Runner::runAll(const std::vector<Item> &todo, int jobs, bool drain)
{
    // Two queues, each in its order: the checks that mostly wait, up to
    // waitingAtOnce, and the others, up to `jobs`.
    std::vector<Item> waits, busy;
    for (const Item &item : todo)
        (item.second->waits ? waits : busy).push_back(item);
    std::size_t nextWait = 0;
    auto waitingNow = [&] {
        return std::count_if(running_.begin(), running_.end(), [](const Job &job) { return job.check->waits; });
    };
    const int waitingMost = waitingAtOnce(settings_.jobs, targets_->size(), limit_);
    auto going = [&] {
        return drain ? !running_.empty() : static_cast<std::size_t>(waitingNow()) < running_.size();
    };
    while (!interrupted_ && (nextWait < waits.size() || !busy.empty() || going())) {
        while (nextWait < waits.size() && waitingNow() < waitingMost)
            launch(waits[nextWait++]);
        launchBusy(busy, jobs);
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            watchRunning();
            continue;
        }
        // Anything else reaped here was left behind by a check that ended.
        for (std::size_t i = 0; i < running_.size(); ++i)
            if (running_[i].pid == pid) {
                finish(i, status);
                break;
            }
    }
}

// The checks that were running when the run was interrupted are ended,
// and all below them.
void Runner::endRunning()
{
    for (auto &job : running_) {
        kill(job.pid, SIGKILL);
        waitpid(job.pid, nullptr, 0);
    }
    contain::sweep(getpid());
    for (auto &job : running_) {
        job.group.reset();
        close(job.channel);
        std::error_code ignored;
        std::filesystem::remove_all(job.dir, ignored);
    }
    running_.clear();
}

}  // namespace frontend
