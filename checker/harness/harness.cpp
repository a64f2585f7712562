#include "harness.h"

#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <set>
#include <thread>
#include <utility>

#include "caps.h"
#include "contain.h"
#include "guard.h"
#include "interpreter.h"
#include "notify.h"

extern char **environ;

namespace harness {

namespace {

[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> result;
    for (auto &text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

std::string fromEnv(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// What every program the judge starts is held to, once the checks process
// has become the judge (see becomeJudge()).
std::optional<contain::Guard> &judgeGuard()
{
    static std::optional<contain::Guard> guard;
    return guard;
}

// `startup`: a script's interpreter's own calls of signal's kind, let
// through a failed or held signal (see interpreter.h).
std::vector<std::string> environment(const std::optional<Fault> &fault, const std::string &mark,
                                     const std::string &ends, const std::vector<std::string> &extra,
                                     const std::string &startup)
{
    std::vector<std::string> env;
    for (char **entry = environ; *entry != nullptr; ++entry)
        if (judgeGuard() ? contain::passedOn(*entry)
                         : std::strncmp(*entry, "FAULT_", 6) != 0 && std::strncmp(*entry, "LD_PRELOAD=", 11) != 0)
            env.emplace_back(*entry);
    if (fault || !ends.empty())
        env.push_back("LD_PRELOAD=" + supportFile("libfault.so"));
    if (!ends.empty())
        env.push_back("FAULT_RECORD=" + ends);
    if (fault) {
        env.push_back("FAULT_MARK=" + mark);
        env.push_back("FAULT_CALL=" + fault->call);
        env.push_back("FAULT_ERRNO=" + std::to_string(fault->error));
        env.push_back("FAULT_NTH=" + std::to_string(fault->nth));
        env.push_back("FAULT_SIGNAL=" + std::to_string(fault->sig));
        env.push_back("FAULT_PROCESS=" + std::to_string(fault->process));
        env.push_back("FAULT_DELAY_MS=" + std::to_string(fault->delayMs));
        if (!startup.empty())
            env.push_back("FAULT_STARTUP=" + startup);
    }
    if (fault || !ends.empty()) {
        // Under AddressSanitizer the preloaded library comes before its
        // runtime; the library only forwards calls, which is safe.
        const char *asan = judgeGuard() ? nullptr : std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                      "verify_asan_link_order=0");
    }
    // A variable the check sets replaces the inherited one: with both, the
    // program would see the first.
    for (const auto &entry : extra) {
        std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env, [&](const std::string &inherited) { return inherited.starts_with(name); });
        env.push_back(entry);
    }
    return env;
}

// The children of a program whose parent ends before them come back to the
// test process, so that tests can collect them and none is left behind. As
// their new parent it also gets what they send to getppid(): like init, it
// ignores the user signals. (Programs start with every signal at default.)
void becomeSubreaper()
{
    static const bool done = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0 && std::signal(SIGUSR1, SIG_IGN) != SIG_ERR &&
                             std::signal(SIGUSR2, SIG_IGN) != SIG_ERR;
    if (!done)
        fail("becoming the child subreaper");
}

// The programs started and not yet ended by their Process: what a sweep
// after one program leaves alone.
std::set<pid_t> &runningPrograms()
{
    static std::set<pid_t> pids;
    return pids;
}

// Tells the report why a program was cut short (signals-check prints it as
// "cut short: ..."); a check that starts several programs gathers them.
void recordLimit(const std::string &why)
{
    auto &limits = record().limits;
    if (std::find(limits.begin(), limits.end(), why) == limits.end())
        limits.push_back(why);
}

// Lowers a resource limit, never raising it: only a system call, for the
// child between fork and exec.
void lowerLimit(int resource, rlim_t value)
{
    struct rlimit limit {};
    if (getrlimit(resource, &limit) == -1)
        return;
    limit.rlim_cur = std::min(limit.rlim_cur, value);
    limit.rlim_max = std::min(limit.rlim_max, value);
    setrlimit(resource, &limit);
}

// What a new process needs between its start and execve, read beforehand:
// it shares the checker's memory (see Process::Process) and may make only
// system calls.
struct Start {
    const char *path;
    char **argv;
    char **envp;
    int in, out, err;
    int terminal = -1;
    sigset_t blocked, ignored;
    int cpu;
    const char *cwd;
    rlim_t tasks;
    const contain::Caps *caps;
    std::size_t fileBytes;
    const notify::Filter *filter;
    int channel;
    const contain::Guard *guard;
};

// Left out of AddressSanitizer's reach: it runs on a stack of its own and
// never returns, and the sanitizer would take execve for a jump off its
// stack and warn on the program's standard error.
__attribute__((no_sanitize("address"))) int startProgram(void *argument)
{
    const Start &start = *static_cast<const Start *>(argument);
    setsid();
    if (start.terminal != -1)
        ioctl(start.terminal, TIOCSCTTY, 0);
    dup2(start.in, STDIN_FILENO);
    dup2(start.out, STDOUT_FILENO);
    dup2(start.err, STDERR_FILENO);

    for (int sig = 1; sig < NSIG; ++sig)
        std::signal(sig, sigismember(&start.ignored, sig) == 1 ? SIG_IGN : SIG_DFL);
    sigprocmask(SIG_SETMASK, &start.blocked, nullptr);
    if (start.cpu >= 0) {
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        CPU_SET(start.cpu, &cpus);
        sched_setaffinity(0, sizeof cpus, &cpus);
    }
    if (start.cwd != nullptr && chdir(start.cwd) == -1)
        _exit(126);
    lowerLimit(RLIMIT_NPROC, start.tasks);
    lowerLimit(RLIMIT_CORE, 0);
    // The caps of the check (CPU time, file size, open files); a program
    // whose output goes to a file and floods it is stopped by SIGXFSZ, not
    // by a full disk.
    start.caps->holdProgram(start.fileBytes);
    if (start.guard != nullptr && !start.guard->apply()) {
        static const char why[] = "signals-check: the checker could not be kept out of the program's reach\n";
        ssize_t ignored = write(STDERR_FILENO, why, sizeof why - 1);
        (void)ignored;
        _exit(125);
    }
    // Last, so that the filter stops the program's calls and none of these;
    // a refusal leaves the program as out of reach as before.
    if (start.channel != -1)
        start.filter->install(start.channel);
    execve(start.path, start.argv, start.envp);
    _exit(127);
}

// The caps that signals-check set for the check (the defaults when the
// checks run by themselves).
const contain::Caps &caps()
{
    static const contain::Caps read = contain::Caps::fromEnvironment();
    return read;
}

// "5 s", or "40 ms" under a second: a check that fails at once ends a
// program it has just started, which would otherwise read "after 0 s".
std::string secondsText(Clock::duration elapsed)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    if (ms < 1000)
        return std::to_string(ms) + " ms";
    return std::to_string(std::lround(std::chrono::duration<double>(elapsed).count())) + " s";
}

}  // namespace

void becomeJudge()
{
    if (!judgeGuard())
        judgeGuard() = contain::guardJudge();
}

void PrintTo(Output output, std::ostream *out)
{
    *out << (output == Output::Pipe ? "Pipe" : output == Output::File ? "File" : "Terminal");
}

std::string program(std::string_view name)
{
    return fromEnv("SIGNALS_CHECK_BIN", BIN_DIR) + "/" + std::string(name);
}

std::string supportFile(std::string_view name)
{
    return fromEnv("SIGNALS_CHECK_LIBEXEC", LIBEXEC_DIR) + "/" + std::string(name);
}

int stressRuns(int fallback)
{
    int runs = std::atoi(fromEnv("SIGNALS_CHECK_STRESS", "0").c_str());
    return runs > 0 ? runs : fallback;
}

double timeScale()
{
    static const double scale = [] {
        double value = std::atof(fromEnv("SIGNALS_CHECK_TIME_SCALE", "1").c_str());
        return value >= 1 ? value : 1.0;
    }();
    return scale;
}

Duration scaled(Duration time)
{
    return Duration(std::llround(static_cast<double>(time.count()) * timeScale()));
}

void hint(std::string_view text)
{
    record().hint = text;
}

void advice(std::string_view reason)
{
    record().advice = reason;
}

void notChecked(std::string_view what)
{
    auto &unchecked = record().unchecked;
    if (std::find(unchecked.begin(), unchecked.end(), what) == unchecked.end())
        unchecked.emplace_back(what);
}

Process::Process(const std::string &path, Options options)
    : path_(path), fault_(options.fault), output_(options.output)
{
    becomeSubreaper();
    if (fault_) {
        markPath_ = std::filesystem::temp_directory_path() / "harness-mark-XXXXXX";
        int fd = mkostemp(markPath_.data(), O_CLOEXEC);
        if (fd == -1)
            fail("mkostemp");
        close(fd);
    }

    std::vector<std::string> args = options.argv.empty() ? std::vector<std::string>{path} : options.argv;
    if (options.emptyArgv)
        args.clear();
    if (options.watchEnds) {
        endsPath_ = std::filesystem::temp_directory_path() / "harness-ends-XXXXXX";
        int fd = mkostemp(endsPath_.data(), O_CLOEXEC);
        if (fd == -1)
            fail("mkostemp");
        close(fd);
    }
    bool scriptHandler = options.fault && options.fault->call == "signal" && isScript(path_);
    std::vector<std::string> env = environment(options.fault, markPath_, endsPath_, options.env,
                                               scriptHandler ? interpreterStartup(path_) : "");
    std::vector<char *> argv = pointers(args);
    std::vector<char *> envp = pointers(env);

    int slave = -1;
    if (output_ == Output::Terminal) {
        struct winsize size {};
        size.ws_row = 24;
        size.ws_col = 80;
        if (openpty(&masterFd_, &slave, nullptr, nullptr, &size) == -1)
            fail("openpty");
        // A terminal as a person has it, less the echo of typed keys, which
        // would only mix "^C" into the lines the tests read, and with
        // noflsh: by default ^C, ^Z and ^\ also make the terminal discard
        // output not yet read, and the tests read every line.
        struct termios mode {};
        tcgetattr(slave, &mode);
        mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        mode.c_lflag |= NOFLSH;
        tcsetattr(slave, TCSANOW, &mode);
        outFd_ = masterFd_;
    }

    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    int inPipe[2] = {-1, -1};
    if (pipe2(errPipe, O_CLOEXEC) == -1)
        fail("pipe2");
    if (options.input && pipe2(inPipe, O_CLOEXEC) == -1)
        fail("pipe2");
    int fileFd = -1;
    if (output_ == Output::Pipe && pipe2(outPipe, O_CLOEXEC) == -1)
        fail("pipe2");
    if (output_ == Output::Pipe && options.fillablePipe) {
        if (fcntl(outPipe[1], F_SETPIPE_SZ, 4096) == -1)
            fail("F_SETPIPE_SZ");
        // Opened anew, so that O_NONBLOCK is ours alone: set on outPipe[1],
        // it would make the program's own writes fail instead of waiting.
        fillFd_ = open(("/proc/self/fd/" + std::to_string(outPipe[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fillFd_ == -1)
            fail("reopening the output pipe");
    }
    if (output_ == Output::File) {
        filePath_ = std::filesystem::temp_directory_path() / "harness-out-XXXXXX";
        fileFd = mkostemp(filePath_.data(), O_CLOEXEC);
        if (fileFd == -1)
            fail("mkostemp");
        outFd_ = open(filePath_.c_str(), O_RDONLY | O_CLOEXEC);
    }
    int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);

    // Every process the program starts counts against a limit that the
    // kernel enforces: the pids cgroup that signals-check made for this
    // check, which binds root too (this process is in it already, and the
    // program inherits it: moving each program into it would hold up every
    // fork on the machine for a while), or else, for an ordinary user,
    // RLIMIT_NPROC a margin above the tasks the user has now (it counts them
    // all). Root without a pids cgroup has no such limit: the sweep in the
    // destructor and signals-check's watch are all there is then.
    group_ = fromEnv("SIGNALS_CHECK_CGROUP", "");
    if (!group_.empty())
        limitHits_ = contain::limitHits(group_);
    rlim_t tasks = RLIM_INFINITY;
    if (group_.empty() && contain::nprocBinds())
        tasks = static_cast<rlim_t>(contain::userTasks(getuid()) + contain::taskLimit(path));

    // Read here: between fork and exec only system calls are safe (another
    // thread may hold the allocator's lock).
    const contain::Caps &limits = caps();
    // A program out of the fault library's reach has its calls stopped by
    // the kernel instead, and answered here (see notify.h).
    int channel[2] = {-1, -1};
    const notify::Filter *filter = nullptr;
    if (notify::asked(env) && notify::wanted(path)) {
        static const notify::Filter stops, goStops(true);
        filter = isGoProgram(path) ? &goStops : &stops;
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) == -1)
            fail("socketpair");
    }
    // Started as vfork() starts a process: sharing this process's memory
    // until it calls execve, so that no copy of the checker's page tables is
    // made only to be thrown away (on a virtual machine, half the cost of a
    // run of a small program). Every signal stays blocked meanwhile, so that
    // no handler of the checker runs on the new process's stack.
    Start start{};
    start.path = path.c_str();
    start.argv = argv.data();
    start.envp = envp.data();
    start.in = options.input ? inPipe[0] : nullFd;
    start.out = outPipe[1];
    start.err = errPipe[1];
    if (output_ == Output::Terminal) {
        start.terminal = slave;
        start.in = options.input ? inPipe[0] : slave;
        start.out = slave;
    } else if (output_ == Output::File) {
        start.out = fileFd;
    }
    sigemptyset(&start.blocked);
    for (int sig : options.blocked)
        sigaddset(&start.blocked, sig);
    sigemptyset(&start.ignored);
    for (int sig : options.ignored)
        sigaddset(&start.ignored, sig);
    start.cpu = options.cpu;
    start.cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
    start.tasks = tasks;
    start.caps = &limits;
    start.fileBytes = fileCap();
    start.filter = filter;
    start.channel = channel[1];
    start.guard = judgeGuard() ? &*judgeGuard() : nullptr;
    std::vector<char> stack(256 * 1024);
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    pid_ = clone(startProgram, stack.data() + stack.size(), CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    int cloneError = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = cloneError;
    if (pid_ == -1)
        fail("fork");

    runningPrograms().insert(pid_);
    if (channel[0] != -1) {
        close(channel[1]);
        if (int listener = notify::receive(channel[0]); listener != -1)
            supervisor_ = std::make_unique<notify::Supervisor>(listener, pid_, env);
        close(channel[0]);
    }
    if (slave != -1)
        close(slave);
    close(nullFd);
    close(errPipe[1]);
    errFd_ = errPipe[0];
    if (outPipe[1] != -1) {
        close(outPipe[1]);
        outFd_ = outPipe[0];
    }
    if (fileFd != -1)
        close(fileFd);
    if (options.input) {
        close(inPipe[0]);
        const std::string &text = *options.input;
        for (size_t done = 0; done < text.size();) {
            ssize_t n = write(inPipe[1], text.data() + done, text.size() - done);
            if (n <= 0)
                break;  // the program stopped reading: that is its business
            done += static_cast<size_t>(n);
        }
        close(inPipe[1]);
    }
}

namespace {

// The lines of a stream, each quoted, a run of equal lines once with its
// count, or "nothing"; of a long one only the first lines, and its size.
std::string quotedLines(const std::string &text, std::size_t total)
{
    if (text.empty())
        return "nothing";
    std::vector<std::pair<std::string, int>> runs;
    for (size_t from = 0; from < text.size();) {
        size_t newline = text.find('\n', from);
        size_t end = newline == std::string::npos ? text.size() : newline;
        // A line of a thousand characters or more shows its start: the
        // report is read by a person.
        const size_t longest = 1000;
        std::string line = inQuotes(std::string_view(text).substr(from, std::min(end - from, longest)));
        if (end - from > longest)
            line += "... (a line of " + std::to_string(end - from) + " characters or more)";
        if (newline == std::string::npos)
            line += " (no newline)";
        if (!runs.empty() && runs.back().first == line)
            ++runs.back().second;
        else
            runs.emplace_back(line, 1);
        from = end + 1;
    }
    std::string result;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (i == 10 || result.size() > 1000) {
            result += ", ... (" + std::to_string(total) + " bytes in all)";
            break;
        }
        result += (i ? ", " : "") + runs[i].first + (runs[i].second > 1 ? " x" + std::to_string(runs[i].second) : "");
    }
    return result;
}

}  // namespace

bool isScript(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    char start[2] = {};
    return file.read(start, sizeof start) && start[0] == '#' && start[1] == '!';
}

bool isStaticallyLinked(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    Elf64_Ehdr header{};
    if (!file.read(reinterpret_cast<char *>(&header), sizeof header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return false;  // not a 64-bit ELF file: a script, say, which the loader does reach
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        file.seekg(static_cast<std::streamoff>(header.e_phoff + static_cast<Elf64_Off>(i) * header.e_phentsize));
        if (!file.read(reinterpret_cast<char *>(&segment), sizeof segment))
            return false;
        if (segment.p_type == PT_INTERP)
            return false;
    }
    return true;
}

std::string Process::seen()
{
    auto ms = std::chrono::duration_cast<Duration>(Clock::now() - start_).count();
    std::string how = reaped_ ? describeStatus(status_) : "had not ended";
    std::string out = quotedLines(outSeen_.start, outSeen_.total);
    if (outClosed_)
        out += " (it closed its standard output after " + std::to_string(outClosed_->count()) + " ms and ran on)";
    std::string err = quotedLines(errSeen_.start, errSeen_.total);
    return "stdout: " + out + "; stderr: " + err + "; " + how + " after " + std::to_string(ms) + " ms";
}

Process::~Process()
{
    if (pid_ <= 0)
        return;
    bool wasRunning = running();
    int stopSignal = wasRunning ? stoppedBy() : 0;
    wasRunning = !reaped_;
    bool failed = testing::Test::HasFailure();
    if (failed) {
        // Whatever is still on its way belongs to the report.
        fill(Clock::now());
        readStderr(0ms);
        record().seen = seen();
        if (wasRunning)
            recordLimit(stillRunning(stopSignal));
    }
    kill(-pid_, SIGKILL);
    if (!reaped_)
        waitpid(pid_, &status_, 0);
    else if (WIFSIGNALED(status_))
        if (std::string why = caps().reason(WTERMSIG(status_), fileCap()); !why.empty())
            recordLimit(why);  // a cap ended it
    reaped_ = true;
    std::size_t groupReaped = 0;
    for (;;) {
        if (waitpid(-pid_, nullptr, 0) > 0)
            ++groupReaped;
        else if (errno != EINTR)
            break;
    }
    runningPrograms().erase(pid_);
    endLeftovers(groupReaped);
    if (!failed && testing::Test::HasFailure()) {
        fill(Clock::now());
        readStderr(0ms);
        record().seen = seen();
    }
    for (int fd : {outFd_, errFd_, fillFd_})
        if (fd != -1)
            close(fd);
    if (!filePath_.empty())
        unlink(filePath_.c_str());
    if (!markPath_.empty())
        unlink(markPath_.c_str());
    if (!endsPath_.empty())
        unlink(endsPath_.c_str());
}

int Process::stoppedBy()
{
    int status = 0;
    if (reaped_ || waitpid(pid_, &status, WNOHANG | WUNTRACED) != pid_)
        return 0;
    if (WIFSTOPPED(status))
        return WSTOPSIG(status);
    reaped_ = true;  // it has just ended
    status_ = status;
    return 0;
}

namespace {

std::string signalName(int sig)
{
    const char *name = sigabbrev_np(sig);
    return name ? std::string("SIG") + name : "signal " + std::to_string(sig);
}

}  // namespace

std::string Process::stillRunning(int stopSignal)
{
    std::string after = " after " + secondsText(Clock::now() - start_) + ", ended by the check";
    if (stopSignal == SIGSTOP && !sentStop_)
        return "stopped itself (SIGSTOP); still stopped" + after;
    if (stopSignal != 0)
        return "stopped by " + signalName(stopSignal) + "; still stopped" + after;
    // A program that ignores the signals meant to end it outlasts a grader
    // that sends them; the check ends it with SIGKILL all the same.
    std::string ignored;
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        if (procSignals(pid_, "SigIgn") & bit(sig))
            ignored += (ignored.empty() ? "" : ", ") + signalName(sig);
    return "still running" + after + (ignored.empty() ? "" : " (it ignores " + ignored + ")");
}

void Process::endLeftovers(std::size_t groupReaped)
{
    // Processes that left the program's process group (a double fork with
    // setsid, say) escaped the group kill; they came back to this process,
    // the subreaper, as their parents ended. The processes of programs
    // still running beside this one (the exploration runs several at once)
    // may have come back here too: those still in their program's process
    // group are left to it.
    std::size_t left = contain::sweep(getpid(), runningPrograms());
    bool atLimit = !group_.empty() && contain::limitHits(group_) > limitHits_;
    if (atLimit || groupReaped + left >= contain::forkBombCount) {
        if (atLimit)
            recordLimit("forked without end, stopped at " + contain::limitWords(contain::taskLimit(path_)));
        else
            recordLimit("forked without end: " + std::to_string(groupReaped + left) + " processes at once" +
                        (group_.empty() && !contain::nprocBinds() ? ", with no limit on processes in force here" : ""));
        if (!testing::Test::HasFailure())
            failure("it forked without end");
    } else if (left > 0) {
        failure("it left " + std::to_string(left) + " process" + (left == 1 ? "" : "es") +
                " running outside its process group (a double fork with setsid?), ended by the check");
    }
}

void Process::Seen::add(std::string_view data)
{
    total += data.size();
    const size_t kept = 64 * 1024;
    if (start.size() < kept)
        start.append(data.substr(0, kept - start.size()));
}

bool Process::flooded(const std::string &held, const Seen &seen, const char *stream)
{
    if (flooded_)
        return true;
    if (held.size() <= outputCap)
        return false;
    flooded_ = true;
    kill(-pid_, SIGKILL);
    recordLimit("output flood: more than " + std::to_string(outputCap >> 20) + " MiB on " + stream +
                ", ended by the check");
    failure("output flood: more than " + std::to_string(outputCap >> 20) + " MiB on " + stream +
            " before the check took it, which begins " + quotedLines(seen.start.substr(0, 200), seen.total));
    return true;
}

bool Process::faultReached() const
{
    struct stat mark {};
    return !fault_ || (stat(markPath_.c_str(), &mark) == 0 && mark.st_size > 0);
}

std::string Process::faultMissed() const
{
    std::string call = fault_ ? fault_->call + "()" : "";
    if (call == "signal()")
        call = "signal() or sigaction()";
    else if (call == "kill()")
        call = "kill(), sigqueue(), killpg() or raise()";
    else if (call == "wait()")
        // The kernel's holds stop no read: a static program's signalfd is
        // not one of its waits.
        call = supervised() ? "pause(), sigsuspend(), sigwait(), sigwaitinfo() or sigtimedwait()"
                            : "pause(), sigsuspend(), sigwait(), sigwaitinfo(), sigtimedwait() or a signalfd's read()";
    if (isGoProgram(path_) && fault_ && fault_->call == "signal")
        return "not run: " + path_ + " is a Go program: its runtime sets every signal's handler as it starts, "
               "before the program's own code runs (signal.Notify sets none), and ends the program itself (\"fatal "
               "error: sigaction failed\") if setting one later fails, so the program sets no handler of its own " +
               (fault_->delayMs == 0 ? "whose failure it could report" : "to hold it at");
    if (isGoProgram(path_) && supervised() && fault_ && fault_->call == "wait")
        return "not run: " + path_ + " is a Go program, which waits for a signal on a channel, in its runtime, "
               "never in a call that waits for signals";
    if (supervised())
        return "not run: " + path_ + " never made the " + call + " call this check needs (it makes it another way, "
               "or not at all)";
    if (isGoProgram(path_))
        return "not run: " + path_ + " is a Go program, whose runtime makes its system calls itself, without the C "
               "library, so the fault library cannot reach its calls";
    if (isStaticallyLinked(path_))
        return "not run: " + path_ + " is statically linked, so the fault library cannot reach its calls";
    return "not run: the fault library never met the " + call + " call this check needs (" + path_ +
           " makes it another way, or not at all)";
}

namespace {

enum class Got { Data, Nothing, End };

// Waits until fd has something to read or the deadline has passed, and
// appends what it reads to `into`.
Got readSome(int fd, Clock::time_point deadline, std::string &into)
{
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(std::max<Duration::rep>(left.count(), 0)));
        if (ready == -1 && errno == EINTR)
            continue;
        if (ready <= 0)
            return Got::Nothing;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == -1 && errno == EINTR)
            continue;
        if (n <= 0)  // end of a pipe; EIO once no one holds the terminal
            return Got::End;
        into.append(buffer, static_cast<size_t>(n));
        return Got::Data;
    }
}

}  // namespace

// Reads what standard output has for us, waiting at most until the deadline.
// Returns false when nothing came.
bool Process::fill(Clock::time_point deadline)
{
    if (outEof_ || flooded_)
        return false;
    if (output_ != Output::File) {
        size_t from = out_.size();
        Got got = readSome(outFd_, deadline, out_);
        outEof_ = got == Got::End;
        if (output_ == Output::Terminal)  // a terminal ends its lines with "\r\n"
            out_.erase(std::remove(out_.begin() + static_cast<std::ptrdiff_t>(from), out_.end(), '\r'), out_.end());
        outSeen_.add(std::string_view(out_).substr(from));
        if (flooded(out_, outSeen_, "standard output"))
            return false;
        // The output of a program that ends closes a moment before the end
        // shows: one that still runs a while later closed it itself.
        auto closed = std::chrono::duration_cast<Duration>(Clock::now() - start_);
        if (outEof_ && output_ == Output::Pipe && !wait(200ms))
            outClosed_ = closed;
        return got == Got::Data;
    }
    // A file has no end while the program runs: look again until the deadline.
    char buffer[4096];
    for (;;) {
        ssize_t n = read(outFd_, buffer, sizeof buffer);
        if (n > 0) {
            out_.append(buffer, static_cast<size_t>(n));
            outSeen_.add({buffer, static_cast<size_t>(n)});
            return !flooded(out_, outSeen_, "standard output");
        }
        if (!running()) {
            // Whatever the program wrote before it ended is in the file.
            while (!flooded(out_, outSeen_, "standard output") && (n = read(outFd_, buffer, sizeof buffer)) > 0) {
                out_.append(buffer, static_cast<size_t>(n));
                outSeen_.add({buffer, static_cast<size_t>(n)});
            }
            outEof_ = true;
            return !out_.empty();
        }
        auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        std::this_thread::sleep_for(std::min<Duration>(left, 5ms));
    }
}

// Removes the first whole line from buffer and returns it without its newline.
static std::optional<std::string> takeLine(std::string &buffer)
{
    auto newline = buffer.find('\n');
    if (newline == std::string::npos)
        return std::nullopt;
    std::string line = buffer.substr(0, newline);
    buffer.erase(0, newline + 1);
    return line;
}

std::optional<std::string> Process::readLine(Duration timeout)
{
    auto deadline = Clock::now() + timeout;
    for (;;) {
        if (auto line = takeLine(out_))
            return line;
        if (!fill(deadline))
            return std::nullopt;
    }
}

std::string Process::readAll(Duration timeout)
{
    auto deadline = Clock::now() + timeout;
    while (fill(deadline)) {
    }
    return std::exchange(out_, {});
}

std::string Process::take(Duration timeout)
{
    if (out_.empty())
        fill(Clock::now() + timeout);
    return std::exchange(out_, {});
}

const std::string &Process::peek()
{
    while (fill(Clock::now())) {
    }
    return out_;
}

std::string Process::readStderr(Duration timeout)
{
    auto deadline = Clock::now() + timeout;
    while (!flooded_) {
        size_t from = err_.size();
        Got got = readSome(errFd_, deadline, err_);
        errSeen_.add(std::string_view(err_).substr(from));
        if (got != Got::Data || flooded(err_, errSeen_, "standard error"))
            break;
    }
    return std::exchange(err_, {});
}

std::optional<std::string> Process::readStderrLine(Duration timeout)
{
    auto deadline = Clock::now() + timeout;
    for (;;) {
        if (auto line = takeLine(err_))
            return line;
        if (flooded_)
            return std::nullopt;
        size_t from = err_.size();
        Got got = readSome(errFd_, deadline, err_);
        errSeen_.add(std::string_view(err_).substr(from));
        if (got != Got::Data || flooded(err_, errSeen_, "standard error"))
            return std::nullopt;
    }
}

void Process::fillPipe()
{
    if (fillFd_ == -1)
        throw std::logic_error("fillPipe() needs Options::fillablePipe");
    const std::string lines(4096, '\n');
    while (write(fillFd_, lines.data(), lines.size()) > 0 || errno == EINTR) {
    }
    if (errno != EAGAIN)
        fail("filling the output pipe");
}

void Process::press(std::string_view keys)
{
    if (masterFd_ == -1)
        throw std::logic_error("press() needs Output::Terminal");
    if (write(masterFd_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        fail("write to terminal");
}

void Process::signal(int sig)
{
    sentStop_ = sentStop_ || sig == SIGSTOP;
    if (kill(pid_, sig) == -1)
        fail("kill");
}

std::optional<int> Process::wait(Duration timeout)
{
    auto deadline = Clock::now() + timeout;
    while (!reaped_) {
        pid_t got = waitpid(pid_, &status_, WNOHANG);
        if (got == pid_) {
            reaped_ = true;
            break;
        }
        if (got == -1 && errno != EINTR)
            fail("waitpid");
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(1ms);
    }
    return status_;
}

std::optional<Clock::time_point> Process::setUp(std::uint64_t signals, Duration timeout)
{
    auto deadline = Clock::now() + timeout;
    for (;;) {
        // Waiting in sigtimedwait() or sigwaitinfo(), a process has the
        // signals it waits for let in, so /proc shows them neither blocked
        // nor caught: being in that wait is set up too.
        if (((blockedSignals(pid_).bySome | procSignals(pid_, "SigCgt")) & signals) != 0 ||
            inSystemCallInAnyThread(pid_, SYS_rt_sigtimedwait))
            return Clock::now();
        if (!running() || Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(1ms);
    }
}

bool Process::running()
{
    return !wait(0ms).has_value();
}

Process::Group Process::waitGroup(Duration timeout)
{
    auto deadline = Clock::now() + timeout;
    Group group;
    group.program = wait(timeout);
    if (!group.program)
        return group;
    for (;;) {
        int status = 0;
        pid_t got = waitpid(-pid_, &status, WNOHANG);
        if (got > 0) {
            group.rest.push_back(status);
            group.restPids.push_back(got);
            continue;
        }
        if (got == -1 && errno == ECHILD) {
            group.ended = true;
            return group;
        }
        if (got == -1 && errno != EINTR)
            fail("waitpid");
        if (Clock::now() >= deadline)
            return group;
        std::this_thread::sleep_for(1ms);
    }
}

std::vector<Process::ChildEnd> Process::children(const Group &group) const
{
    std::vector<ChildEnd> children;
    std::map<pid_t, int> exits, reaped;
    bool watched = false;  // the fault library ran in the program itself
    std::ifstream records(endsPath_);
    for (std::string line; std::getline(records, line);) {
        std::istringstream fields(line);
        std::string what;
        long a = 0, b = 0, c = 0;
        fields >> what >> a >> b >> c;
        if (what == "start" && a == pid_) {
            // A new image in the program's process (a wrapper script that
            // ends in exec, say): what forked before it is not the program's.
            watched = true;
            children.clear();
        }
        else if (what == "fork" && a == pid_)
            children.push_back({static_cast<pid_t>(b), std::nullopt});
        else if (what == "exit")
            exits[static_cast<pid_t>(a)] = static_cast<int>(b);
        else if (what == "reaped" && a == pid_)
            reaped[static_cast<pid_t>(b)] = static_cast<int>(c);
    }
    if (!watched) {
        children.clear();
        for (pid_t pid : group.restPids)
            children.push_back({pid, std::nullopt});
        std::sort(children.begin(), children.end(), [](const auto &x, const auto &y) { return x.pid < y.pid; });
    }
    for (auto &child : children) {
        auto mine = std::find(group.restPids.begin(), group.restPids.end(), child.pid);
        if (mine != group.restPids.end())
            child.status = group.rest[static_cast<size_t>(mine - group.restPids.begin())];
        else if (reaped.count(child.pid))
            child.status = reaped[child.pid];
        else if (exits.count(child.pid))
            child.status = W_EXITCODE(exits[child.pid], 0);
    }
    return children;
}

bool Process::childrenCounted() const
{
    std::ifstream records(endsPath_);
    std::string start = "start " + std::to_string(pid_) + " ";
    for (std::string line; std::getline(records, line);)
        if (line.starts_with(start))
            return true;
    return false;
}

std::vector<pid_t> threadsOf(pid_t pid)
{
    std::vector<pid_t> threads;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        pid_t tid = std::atoi(entry.path().filename().c_str());
        if (tid > 0)
            threads.push_back(tid);
    }
    // The first thread's ID is the process's.
    std::sort(threads.begin(), threads.end(), [pid](pid_t a, pid_t b) { return a == pid || (b != pid && a < b); });
    return threads;
}

long inSystemCall(pid_t pid)
{
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    syscall >> number;
    return number;
}

bool inSystemCallInAnyThread(pid_t pid, long number)
{
    auto threads = threadsOf(pid);
    return std::any_of(threads.begin(), threads.end(), [number](pid_t tid) { return inSystemCall(tid) == number; });
}

bool isWriting(pid_t pid, int fd)
{
    for (pid_t tid : threadsOf(pid)) {
        std::ifstream syscall("/proc/" + std::to_string(tid) + "/syscall");
        long number = -1;
        std::string firstArgument;
        syscall >> number >> firstArgument;
        if (number == SYS_write && firstArgument.starts_with("0x") &&
            std::strtol(firstArgument.c_str() + 2, nullptr, 16) == fd)
            return true;
    }
    return false;
}

std::string signalNames(std::uint64_t signals)
{
    std::string names;
    for (int sig = 1; sig <= 64; ++sig) {
        if ((signals & bit(sig)) == 0)
            continue;
        const char *name = sigabbrev_np(sig);
        names += (names.empty() ? "" : ", ") + (name ? std::string("SIG") + name : "signal " + std::to_string(sig));
    }
    return names.empty() ? "none" : names;
}

std::uint64_t procSignals(pid_t pid, std::string_view field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.starts_with(prefix))
            return std::stoull(line.substr(prefix.size()), nullptr, 16);
    return 0;
}

Blocked blockedSignals(pid_t pid)
{
    auto threads = threadsOf(pid);
    if (threads.empty())
        return {};
    Blocked blocked{~std::uint64_t{0}, 0};
    for (pid_t tid : threads) {
        std::uint64_t mask = procSignals(tid, "SigBlk");
        blocked.byAll &= mask;
        blocked.bySome |= mask;
    }
    return blocked;
}

bool signalDue(pid_t pid)
{
    std::uint64_t shared = procSignals(pid, "ShdPnd");
    auto threads = threadsOf(pid);
    return std::any_of(threads.begin(), threads.end(), [shared](pid_t tid) {
        return ((procSignals(tid, "SigPnd") | shared) & ~procSignals(tid, "SigBlk")) != 0;
    });
}

TempDir::TempDir()
{
    std::string pattern = std::filesystem::temp_directory_path() / "harness-dir-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        fail("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string describeStatus(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const char *name = sigabbrev_np(WTERMSIG(status));
        return std::string("killed by ") + (name ? std::string("SIG") + name : std::to_string(WTERMSIG(status)));
    }
    return "wait status " + std::to_string(status);
}

bool timeForAnother(Clock::time_point began, int run, int runs, Duration budget)
{
    budget = scaled(budget);
    if (Clock::now() - began < budget)
        return true;
    notChecked(std::to_string(runs - run) + " of the " + std::to_string(runs) + " runs: the first " +
               std::to_string(run) + " took the " + std::to_string(budget.count() / 1000) + " s this check has");
    coverage(run, runs, "runs");
    return false;
}

void coverage(long done, long total, std::string_view what)
{
    record().coverage = Coverage{done, total, std::string(what)};
}

std::string outputDifference(const std::string &got, const std::string &expected)
{
    if (got == expected)
        return "";
    auto quoted = [](std::string_view line) {
        const std::size_t longest = 120;
        std::string shown = inQuotes(line.substr(0, longest));
        if (line.size() > longest)
            shown += "... (a line of " + std::to_string(line.size()) + " characters)";
        return shown;
    };
    std::size_t from = 0;
    for (int number = 1;; ++number) {
        std::size_t gotEnd = got.find('\n', from), expectedEnd = expected.find('\n', from);
        std::string_view gotLine = std::string_view(got).substr(from, gotEnd == std::string::npos ? std::string::npos
                                                                                              : gotEnd - from);
        std::string_view expectedLine = std::string_view(expected).substr(
            from, expectedEnd == std::string::npos ? std::string::npos : expectedEnd - from);
        bool gotMore = from < got.size(), expectedMore = from < expected.size();
        if (!gotMore)
            return "it ended after line " + std::to_string(number - 1) + ", expected line " + std::to_string(number) +
                   " " + quoted(expectedLine);
        if (!expectedMore)
            return "line " + std::to_string(number) + " was " + quoted(gotLine) + ", expected nothing more";
        if (gotLine != expectedLine || (gotEnd == std::string::npos) != (expectedEnd == std::string::npos))
            return "line " + std::to_string(number) + " was " + quoted(gotLine) +
                   (gotEnd == std::string::npos ? " (no newline)" : "") + ", expected " + quoted(expectedLine) +
                   (expectedEnd == std::string::npos ? " (no newline)" : "");
        from = gotEnd + 1;
    }
}

std::string howEnded(int status)
{
    return (WIFSIGNALED(status) ? "was " : "ended with ") + describeStatus(status);
}

std::string inSeconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

bool exitedWith(int status, int code)
{
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool killedBy(int status, int sig)
{
    return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

static bool ends(Process &p, bool (*check)(int, int), int value, Duration timeout, const std::string &expected)
{
    auto status = p.wait(timeout);
    if (!status)
        failure("still running after " + inSeconds(static_cast<double>(timeout.count()) / 1000.0) + ", expected " +
                expected);
    else if (!check(*status, value))
        failure("it " + howEnded(*status) + ", expected " + expected);
    return status && check(*status, value);
}

bool expectRunning(Process &p)
{
    if (p.running())
        return true;
    auto status = p.wait(0ms);
    failure("it " + (status ? howEnded(*status) : std::string("ended")) + ", expected it to run on");
    return false;
}

bool endsWithStatus(Process &p, int code, Duration timeout)
{
    return ends(p, exitedWith, code, timeout, "exit status " + std::to_string(code));
}

bool endsBySignal(Process &p, int sig, Duration timeout)
{
    const char *name = sigabbrev_np(sig);
    return ends(p, killedBy, sig, timeout,
                std::string("killed by ") + (name ? std::string("SIG") + name : std::to_string(sig)));
}

namespace {

// Linux lists a thread's children in /proc in the order it forked them.
std::vector<pid_t> childrenOfThread(pid_t pid, pid_t tid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/children");
    std::vector<pid_t> children;
    for (pid_t child; file >> child;)
        children.push_back(child);
    return children;
}

// When the process started, in clock ticks after boot (field 22 of stat).
unsigned long long startTime(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(file, text);
    auto close = text.rfind(')');
    std::istringstream fields(close == std::string::npos ? "" : text.substr(close + 2));
    std::string field;
    for (int i = 3; i < 22 && fields >> field;)
        ++i;
    unsigned long long ticks = 0;
    fields >> ticks;
    return ticks;
}

}  // namespace

std::vector<pid_t> childrenOf(pid_t pid)
{
    auto threads = threadsOf(pid);
    if (threads.size() <= 1)
        return childrenOfThread(pid, pid);
    // Each thread forks children of its own: all of them, in the order
    // they started (a tick apart at best, then by ID).
    std::vector<std::pair<unsigned long long, pid_t>> started;
    for (pid_t tid : threads)
        for (pid_t child : childrenOfThread(pid, tid))
            started.emplace_back(startTime(child), child);
    std::sort(started.begin(), started.end());
    std::vector<pid_t> children;
    for (const auto &[ticks, child] : started)
        children.push_back(child);
    return children;
}

}  // namespace harness
