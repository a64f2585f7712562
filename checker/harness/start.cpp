// Starting a program as a check asks: its arguments, environment and
// streams, its limits, out of reach of the judge, with the fault library
// or the kernel's holds (notify.h) where a fault or holds are asked.
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <set>

#include "caps.h"
#include "execs.h"
#include "guard.h"
#include "harness.h"
#include "hold.h"
#include "internal.h"
#include "interpreter.h"
#include "notify.h"
#include "protocol.h"

extern char **environ;

namespace harness {

namespace {

std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> result;
    for (auto &text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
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
    bool library = (fault || !ends.empty()) && !notify::wanted();
    if (library)
        env.push_back("LD_PRELOAD=" + supportFile("libfault.so"));
    if (library && !ends.empty())
        env.push_back(FAULT_RECORD_VARIABLE "=" + ends);
    if (library && fault) {
        env.push_back(FAULT_MARK_VARIABLE "=" + mark);
        env.push_back(FAULT_CALL_VARIABLE "=" + fault->call);
        env.push_back(FAULT_ERRNO_VARIABLE "=" + std::to_string(fault->error));
        env.push_back(FAULT_NTH_VARIABLE "=" + std::to_string(fault->nth));
        env.push_back(FAULT_SIGNAL_VARIABLE "=" + std::to_string(fault->sig));
        env.push_back(FAULT_PROCESS_VARIABLE "=" + std::to_string(fault->process));
        env.push_back(FAULT_DELAY_VARIABLE "=" + std::to_string(fault->delayMs));
        if (!startup.empty())
            env.push_back(FAULT_STARTUP_VARIABLE "=" + startup);
    }
    if (library) {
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


// A file of the check's own, made empty, for the fault library to append to.
std::string emptyFile(const char *pattern)
{
    std::string path = std::filesystem::temp_directory_path() / pattern;
    int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd == -1)
        fail("mkostemp");
    // The programs' own, where they run as a user of the check's own.
    if (unsigned uid = contain::programsUid(); uid != 0 && fchown(fd, uid, uid) == -1)
        fail("fchown");
    close(fd);
    return path;
}

}  // namespace

// The programs started and not yet ended by their Process: what a sweep
// after one program leaves alone.
std::set<pid_t> &runningPrograms()
{
    static std::set<pid_t> pids;
    return pids;
}

// The ends of the program's streams, open until it has started: its own,
// and the check's end of its input.
struct Process::Streams {
    int in = -1, out = -1, err = -1;  // the program's standard input, output and error
    int terminal = -1;                 // the terminal it is given (the slave), or -1
    int inputWrite = -1;               // where the check writes its input
    std::vector<int> programs;         // what the check closes once it has started
};

void Process::openTerminal(Streams &streams)
{
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = 80;
    if (openpty(&masterFd_, &streams.terminal, nullptr, nullptr, &size) == -1)
        fail("openpty");
    // A terminal as a person has it, less the echo of typed keys, which
    // would only mix "^C" into the lines the tests read, and with
    // noflsh: by default ^C, ^Z and ^\ also make the terminal discard
    // output not yet read, and the tests read every line.
    struct termios mode {};
    tcgetattr(streams.terminal, &mode);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    mode.c_lflag |= NOFLSH;
    tcsetattr(streams.terminal, TCSANOW, &mode);
    outFd_ = masterFd_;
    streams.in = streams.out = streams.terminal;
    streams.programs.push_back(streams.terminal);
}

Process::Streams Process::openStreams(const Options &options)
{
    Streams streams;
    int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    streams.in = nullFd;
    if (output_ == Output::Terminal)
        openTerminal(streams);
    int errPipe[2] = {-1, -1};
    if (pipe2(errPipe, O_CLOEXEC) == -1)
        fail("pipe2");
    errFd_ = errPipe[0];
    streams.err = errPipe[1];
    if (options.input) {
        int inPipe[2] = {-1, -1};
        if (pipe2(inPipe, O_CLOEXEC) == -1)
            fail("pipe2");
        streams.in = inPipe[0];
        streams.inputWrite = inPipe[1];
        streams.programs.push_back(inPipe[0]);
    }
    if (output_ == Output::Pipe) {
        int outPipe[2] = {-1, -1};
        if (pipe2(outPipe, O_CLOEXEC) == -1)
            fail("pipe2");
        outFd_ = outPipe[0];
        streams.out = outPipe[1];
        if (options.fillablePipe) {
            if (fcntl(outPipe[1], F_SETPIPE_SZ, 4096) == -1)
                fail("F_SETPIPE_SZ");
            // Opened anew, so that O_NONBLOCK is ours alone: set on outPipe[1],
            // it would make the program's own writes fail instead of waiting.
            fillFd_ = open(("/proc/self/fd/" + std::to_string(outPipe[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fillFd_ == -1)
                fail("reopening the output pipe");
        }
        streams.programs.push_back(outPipe[1]);
    }
    if (output_ == Output::File) {
        filePath_ = std::filesystem::temp_directory_path() / "harness-out-XXXXXX";
        streams.out = mkostemp(filePath_.data(), O_CLOEXEC);
        if (streams.out == -1)
            fail("mkostemp");
        outFd_ = open(filePath_.c_str(), O_RDONLY | O_CLOEXEC);
        streams.programs.push_back(streams.out);
    }
    streams.programs.push_back(nullFd);
    streams.programs.push_back(streams.err);
    return streams;
}

Process::Process(const std::string &path, Options options)
    : path_(path), fault_(options.fault), output_(options.output)
{
    becomeSubreaper();
    if (fault_)
        markPath_ = emptyFile("harness-mark-XXXXXX");
    if (options.watchEnds)
        endsPath_ = emptyFile("harness-ends-XXXXXX");
    std::vector<std::string> args = options.argv.empty() ? std::vector<std::string>{path} : options.argv;
    if (options.emptyArgv)
        args.clear();
    bool scriptHandler = options.fault && options.fault->call == "signal" && isScript(path_);
    std::string startup = scriptHandler ? interpreterStartup(path_) : "";
    std::vector<std::string> env = environment(options.fault, markPath_, endsPath_, options.env, startup);
    Streams streams = openStreams(options);
    // Faults, holds and the record of starts and ends come from the kernel,
    // which stops the program's calls and has them answered here (see
    // notify.h), whatever its linking and whatever route it takes.
    kernelHolds_ = options.holds && notify::wanted();
    int channel[2] = {-1, -1};
    if ((options.fault || kernelHolds_ || options.watchEnds || execs::watched()) && notify::wanted() &&
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, channel) == -1)
        fail("socketpair");
    launch(options, args, env, streams, channel);
    runningPrograms().insert(pid_);
    superviseFrom(channel, options, startup);
    handOver(streams, options.input);
}

// Started as vfork() starts a process: sharing this process's memory until
// it calls execve, so that no copy of the checker's page tables is made
// only to be thrown away (on a virtual machine, half the cost of a run of a
// small program). Every signal stays blocked meanwhile, so that no handler
// of the checker runs on the new process's stack.
void Process::launch(const Options &options, std::vector<std::string> &args, std::vector<std::string> &env,
                     const Streams &streams, const int (&channel)[2])
{
    std::vector<char *> argv = pointers(args);
    std::vector<char *> envp = pointers(env);
    // Every process the program starts counts against a limit that the
    // kernel enforces: the pids cgroup that signals-check made for this
    // check, which binds root too (this process is in it already, and the
    // program inherits it: moving each program into it would hold up every
    // fork on the machine for a while), or else, for an ordinary user,
    // RLIMIT_NPROC a margin above the tasks the user has now (it counts them
    // all). Root without a pids cgroup has no such limit: the sweep in the
    // destructor and signals-check's watch are all there is then.
    group_ = fromEnv(protocol::cgroupVariable, "");
    if (!group_.empty())
        limitHits_ = contain::limitHits(group_);
    rlim_t tasks = RLIM_INFINITY;
    if (group_.empty() && contain::nprocBinds())
        tasks = static_cast<rlim_t>(contain::userTasks(getuid()) + contain::taskLimit(path_));
    // Holds need every call that matters to signals stopped; faults and
    // the record of ends only their own (see notify::Filter).
    static const notify::Filter stops, goStops(true);
    std::optional<notify::Filter> fewer;
    if (!kernelHolds_ && channel[1] != -1)
        fewer.emplace(isGoProgram(path_), options.fault ? options.fault->call : std::string());
    // Everything the new process needs is read here: between its start and
    // exec only system calls are safe (another thread may hold the
    // allocator's lock).
    Start start{};
    start.path = path_.c_str();
    start.argv = argv.data();
    start.envp = envp.data();
    start.in = streams.in;
    start.out = streams.out;
    start.err = streams.err;
    start.terminal = streams.terminal;
    sigemptyset(&start.blocked);
    for (int sig : options.blocked)
        sigaddset(&start.blocked, sig);
    sigemptyset(&start.ignored);
    for (int sig : options.ignored)
        sigaddset(&start.ignored, sig);
    start.cpu = options.cpu;
    start.cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
    start.tasks = tasks;
    start.caps = &caps();
    start.fileBytes = fileCap();
    start.filter = channel[1] == -1 ? nullptr : fewer ? &*fewer : isGoProgram(path_) ? &goStops : &stops;
    std::optional<notify::Filter> watchingExecs;
    if (start.filter != nullptr && execs::watched())
        start.filter = &watchingExecs.emplace(start.filter->stoppingExecs(start.path));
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
}

// The kernel's holds answer the program's calls from here on, with its
// holds' board, when the new process could send its listener.
void Process::superviseFrom(const int (&channel)[2], const Options &options, const std::string &startup)
{
    if (channel[0] == -1)
        return;
    close(channel[1]);
    if (int listener = notify::receive(channel[0]); listener != -1) {
        auto board = kernelHolds_ ? std::make_shared<HoldBoard>(*options.holds) : nullptr;
        supervisor_ = std::make_unique<notify::Supervisor>(listener, pid_, notify::Asked{fault_, board, endsPath_, startup});
        holds_ = std::move(board);
    }
    close(channel[0]);
}

// The program has its ends of the streams: the check closes them, and
// writes the program's input.
void Process::handOver(Streams &streams, const std::optional<std::string> &input)
{
    for (int fd : streams.programs)
        close(fd);
    if (!input)
        return;
    const std::string &text = *input;
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(streams.inputWrite, text.data() + done, text.size() - done);
        if (n <= 0)
            break;  // the program stopped reading: that is its business
        done += static_cast<size_t>(n);
    }
    close(streams.inputWrite);
}

}  // namespace harness
