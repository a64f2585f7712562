// The one helper every test uses: start a built program the way a person
// would (arguments, input, a pipe, a file or a real terminal), read what it
// writes against deadlines, press keys, send signals, inject a failing
// system call, and end every process a test started.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "binary.h"
#include "clocks.h"
#include "contain.h"
#include "fault.h"
#include "files.h"
#include "hang.h"
#include "holds.h"
#include "proc.h"
#include "record.h"

namespace harness {

namespace notify {
class Supervisor;
}

// Path of a program under check: in the folder named by SIGNALS_CHECK_BIN,
// or this build's own bin/ folder.
std::string program(std::string_view name);
// Path of a file that comes with the checks (the fault library, the stand-in
// worker): in the folder named by SIGNALS_CHECK_LIBEXEC, or this build's own.
std::string supportFile(std::string_view name);
// The number of runs a stress check makes: SIGNALS_CHECK_STRESS, or fallback.
int stressRuns(int fallback);
// How much more time than usual the checks have on this machine
// (SIGNALS_CHECK_TIME_SCALE, signals-check's --timeout-multiplier; 1 by
// default), and a check's own time so scaled: its budget for runs, and the
// limit a run of the program has before it counts as hanging. Limits that
// are part of what a program must do (a greeting within the period) are
// never scaled.
double timeScale();
Duration scaled(Duration time);

// Makes the calling process the judge of the programs it starts: out of
// their reach (see guard.h), each program given the environment a person
// would give it (PATH, HOME, TERM, LANG, LANGUAGE, LC_*, TZ, and what a
// check sets on purpose) and descriptors 0, 1 and 2 only. The checks call
// it first; the project's own tests, which start signals-check itself
// with the harness, do not.
void becomeJudge();

// Whether the kernel stops the programs' calls for the checks here: it
// lets no second listener below a system call filter that already has one
// (a container runtime's, say), and then the fault library answers for
// the faults of dynamically linked programs alone. Hold points, and a call
// kept from being made at all, are asked of the kernel only.
bool kernelHolds();

// What a check tells the person reading its report. A hint names the usual
// mistake behind a failure and where to read about it; advice marks a check
// of a choice that the programs' description leaves open, with the reason
// for this suite's choice (it is reported, but never fails a run).
void hint(std::string_view text);
void advice(std::string_view reason);
// What a check could not observe and so did not judge (a child's status
// that nobody could see, say): reported beside its result, never a failure.
void notChecked(std::string_view what);

enum class Output { Pipe, File, Terminal };
void PrintTo(Output output, std::ostream *out);

// Keys as a terminal sends them.
inline constexpr std::string_view ctrlC = "\x03";
inline constexpr std::string_view ctrlZ = "\x1a";
inline constexpr std::string_view ctrlBackslash = "\x1c";

struct Options {
    std::vector<std::string> argv{};        // argv[0] included; empty: just the path
    bool emptyArgv = false;                 // start with no arguments at all, not even a name
    std::optional<std::string> input{};     // standard input; none: /dev/null, or the terminal
    Output output = Output::Pipe;           // where standard output goes; stderr is always a pipe
    std::optional<Fault> fault{};
    std::vector<std::string> env{};         // "NAME=value" entries added to the test's environment
    std::string cwd{};                      // working directory; empty: the test's own
    std::vector<int> blocked{};             // signals blocked when the program starts
    int cpu = -1;                           // pin the program (and its children) to this CPU
    std::vector<int> ignored{};             // signals set to SIG_IGN when the program starts
    bool fillablePipe = false;              // Output::Pipe of one page, which fillPipe() can fill
    bool watchEnds = false;                 // record how its children end (see Process::children)
    // Hold points for the kernel's holds, where it can stop the program's
    // calls (see notify.h): held there, its calls logged on the board that
    // Process::holds() gives. An empty schedule logs the calls and holds
    // none.
    std::optional<Schedule> holds{};
};

// The most output of a program, on standard output or standard error, that
// the harness holds for its check: a program that writes more than that
// before the check takes it (by lines, or all at the end) floods, and the
// check fails and ends it.
inline constexpr std::size_t outputCap = 1 << 20;

// A started program in a process group (and session) of its own, held to a
// limit on its processes (see contain.h), with core dumps off. The
// destructor kills the whole group, then every process the program left
// behind outside it, and reaps everything, pass or fail; it also tells the
// report when the program was cut short (still running, stopped, forked
// without end) in the check's property "limit".
class Process {
public:
    explicit Process(const std::string &path, Options options = {});
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return pid_; }
    // Whether the kernel stops the program's calls for its faults and
    // holds, instead of the fault library (see notify.h).
    bool supervised() const { return supervisor_ != nullptr; }
    // The kernel's holds' log and holds (Options::holds), when it is
    // supervised; null otherwise.
    const std::shared_ptr<HoldBoard> &holds() const { return holds_; }

    // Whether the injected fault met its call. A program that makes the call
    // another way (or is linked statically) escapes the fault library, and a
    // check that needs the fault has then not been run.
    bool faultReached() const;
    std::string faultMissed() const;

    // The next line of standard output, without its newline (a terminal's
    // '\r' removed too); nullopt at the deadline or at end of output.
    std::optional<std::string> readLine(Duration timeout);
    // Standard output up to its end, or what came before the deadline.
    std::string readAll(Duration timeout);
    // What came on standard output since the last read, waiting at most
    // until the timeout for something; empty at the end of output or at
    // the deadline (outputEnded() tells which). Taken this way, a long
    // output is never held by the harness, so it is no flood.
    std::string take(Duration timeout);
    bool outputEnded() const { return outEof_; }
    // Standard output so far, read without waiting and left for the reads
    // above: what the program had written at one moment of its run.
    const std::string &peek();
    // Standard error up to its end, or what came before the deadline.
    std::string readStderr(Duration timeout);
    // The next line of standard error, without its newline.
    std::optional<std::string> readStderrLine(Duration timeout);

    // Fills the output pipe (Options::fillablePipe) with empty lines, so that
    // the program's next write blocks until the test reads again.
    void fillPipe();

    // Types keys on the terminal (Output::Terminal only).
    void press(std::string_view keys);
    void signal(int sig);

    // When the program was first seen, in /proc/PID/status, blocking or
    // catching any of `signals` (bits, see bit()): the moment it has set up
    // what a check is about, however long it took to start. nullopt if it
    // ended, or was not seen so within the timeout.
    std::optional<Clock::time_point> setUp(std::uint64_t signals, Duration timeout = 10s);
    // Whether the check cut the output short (an output flood): what was
    // read is then not the program's whole output, and is not judged.
    bool cutShort() const { return flooded_; }

    // The wait status, or nullopt if the program is still running then.
    std::optional<int> wait(Duration timeout);
    bool running();
    // Whether a wait above ended before its deadline because the program
    // had hung (see hang.h), and how: empty if it had not.
    const std::string &hang() const { return hang_; }
    // The program's own wait status and those of the rest of its process
    // group (its children, which come back to the test once it has ended),
    // waiting until all of them have ended or the deadline has passed.
    struct Group {
        std::optional<int> program;
        std::vector<int> rest;
        std::vector<pid_t> restPids;  // whose statuses rest holds
        bool ended = false;  // nothing of the group is left running
        // Why it was not waited for to the deadline: it had hung (see
        // hang.h), in these words; empty if it had not.
        std::string hang;
    };
    Group waitGroup(Duration timeout);

    // The children the program started and how each ended, once its group
    // has ended (Options::watchEnds). A parent may collect its children
    // itself, or leave them to the kernel with SIGCHLD ignored: the fault
    // library records each fork, each exit the process makes itself and
    // what the program's wait calls returned, and the group's own statuses
    // fill in the rest. A status is unknown (nullopt) for a child killed by
    // a signal and collected by the kernel. Where the library did not run in
    // the program (linked statically, say), the children are only those
    // that came back to the check.
    struct ChildEnd {
        pid_t pid;
        std::optional<int> status;
        // Its status unknown, it ended without an exit of its own while the
        // kernel's holds watched it: killed by a signal.
        bool killed = false;
    };
    std::vector<ChildEnd> children(const Group &group) const;
    // Whether every fork of the program was seen (the library ran in it).
    bool childrenCounted() const;
    // The calls that sleep for a time (nanosleep, clock_nanosleep, select,
    // pselect) that its processes made, each named once, in the order first
    // made: noted beside a fault of alarm's kind, with watchEnds.
    std::vector<std::string> sleepsSeen() const;
    // For how many ms the alarm that a fault of alarm's kind kept from
    // being armed was asked for; nullopt if none was, or it was not read.
    std::optional<long long> alarmAsked() const;
    // What its processes handed the kernel to write to its standard output
    // (a dup'd descriptor of it too), call by call, in the order made, by
    // process (its thread group) and role: noted beside a fault of write's
    // kind (which fails nothing), with watchEnds.
    struct Written {
        pid_t pid;
        std::string role;
        std::string bytes;
    };
    std::vector<Written> writesSeen() const;

private:
    // Starting the program (start.cpp), in steps.
    struct Streams;
    Streams openStreams(const Options &options);
    void openTerminal(Streams &streams);
    void launch(const Options &options, std::vector<std::string> &args, std::vector<std::string> &env,
                const Streams &streams, const int (&channel)[2]);
    void superviseFrom(const int (&channel)[2], const Options &options, const std::string &startup);
    void handOver(Streams &streams, const std::optional<std::string> &input);

    bool fill(Clock::time_point deadline);
    // The start of what the program wrote on a stream, kept for the
    // report, and how much it wrote in all.
    struct Seen {
        std::string start;
        std::size_t total = 0;
        void add(std::string_view data);
    };
    // More than outputCap held for the check: fails it and ends the program.
    bool flooded(const std::string &held, const Seen &seen, const char *stream);
    // The signal that has stopped the program, or 0.
    int stoppedBy();
    // Whether a wait may be cut short by a hang: not while the check holds
    // or delays one of its calls. The program's file name.
    bool mayHang() const;
    // Whether it has hung, as `watch` has seen it across calls (hang.h).
    bool hungFor(HangWatch &watch);
    std::string name() const;
    // The processes left of the program's group once it has ended.
    std::vector<pid_t> groupLeft() const;
    // Why the program was still running when the check ended it.
    std::string stillRunning(int stopSignal);
    // The check's pids group's limit, as the program left it.
    struct Limit {
        bool met = false;             // since the program started
        std::size_t processes = 0;    // in the group when the program was ended, if met
        bool endedAsForkBomb = false;  // by signals-check, at the limit
    };
    // Ends what the program left running and says so in the report.
    void endLeftovers(std::size_t groupReaped, const Limit &limit);
    // What the program was seen doing, for the report of a failed check.
    std::string seen();

    std::string path_;
    std::optional<Fault> fault_;
    std::shared_ptr<HoldBoard> holds_;
    std::unique_ptr<notify::Supervisor> supervisor_;
    bool kernelHolds_ = false;  // it has hold points, which the kernel holds
    std::string markPath_;  // the fault library writes here when it meets its call
    std::string endsPath_;  // ... and here the starts and ends it sees (Options::watchEnds)
    Clock::time_point start_ = Clock::now();
    Seen outSeen_;  // what was read so far, for the report
    Seen errSeen_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    bool sentStop_ = false;  // the check itself stopped the program
    bool flooded_ = false;
    std::optional<Duration> outClosed_;  // when the program closed its output and ran on
    std::string group_;      // the pids cgroup the program is in, if any
    long limitHits_ = 0;     // forks refused at the group's limit before the program started
    Output output_;
    // What one file of the program may hold, below the check's cap: its
    // output, when that goes to a file, twice the flood.
    std::size_t fileCap() const { return output_ == Output::File ? 2 * outputCap : 0; }
    int outFd_ = -1;   // pipe, terminal master, or the file read back
    int errFd_ = -1;
    int masterFd_ = -1;
    int fillFd_ = -1;  // a second, non-blocking way into the output pipe
    std::string filePath_;
    std::string out_;
    std::string err_;
    bool outEof_ = false;
    std::string hang_;  // how it hung, if a wait saw it
};

// What /proc shows of a process: see proc.h.

// How a process waits for a signal (see waits.cpp). A thread waits for
// ever when it sleeps in a call that only a signal, a child's end or
// another process can end, with no timeout: sigsuspend, pause, wait4,
// waitid, sigwaitinfo, or select, poll, epoll_wait or a read on a signalfd
// or a wake-up pipe or socket; a process, when every thread does.
bool threadWaitsForEver(pid_t pid, pid_t tid);
bool waitsForEver(pid_t pid);
// Whether a process waits for one of `signals` without necessarily a wait
// call of its own: every thread asleep in such a call, timeouts allowed, or
// parked as a runtime's idle threads are (a futex, a nap), none of them run
// for 20 ms; one of `signals` caught, taken by a thread's sigwait, or read
// from a signalfd, and none of them pending yet.
bool sleepsAwaiting(pid_t pid, std::uint64_t signals);
// A set of signals in words: "SIGHUP, SIGQUIT, SIGTERM"; "none" when empty.
std::string signalNames(std::uint64_t signals);

// Ends the check as not run when the fault never met its call.
#define SKIP_UNLESS_FAULT_REACHED(p)    \
    do {                                \
        if (!(p).faultReached())        \
            NOT_RUN((p).faultMissed()); \
    } while (0)

// What a program's file tells of how it runs (see binary.h): a script, a
// program linked statically (out of reach of the fault library), a Go
// program.
using contain::isGoProgram;
using contain::isScript;
using contain::isStaticallyLinked;

// Where an output first differs from the one expected, in the programs'
// words: "line 3 was "0 1 1 2 ... (a line of 4096 characters)", expected
// "0 1 1 2 "", or "it ended after line 2, ..."; empty if they are equal.
std::string outputDifference(const std::string &got, const std::string &expected);

// "exit status 1", "killed by SIGKILL", ...
std::string describeStatus(int status);
// "ended with exit status 1", "was killed by SIGKILL"
std::string howEnded(int status);
// "7.51 s"
std::string inSeconds(double seconds);
bool exitedWith(int status, int code);
bool killedBy(int status, int sig);

// Whether the program ends within the timeout with exit status `code`, or
// killed by signal `sig`; if not, the check fails saying what happened
// instead ("it was killed by SIGINT, expected exit status 0").
bool endsWithStatus(Process &p, int code, Duration timeout = 5s);
bool endsBySignal(Process &p, int sig, Duration timeout = 5s);
// Whether the program is still running; if not, the check fails saying how
// it ended.
bool expectRunning(Process &p);

// Whether a check of many runs has time for another within its budget
// (scaled): a program slow to start (an interpreter, a loaded machine)
// makes fewer runs in the time a check has, and the runs it had no time
// for are reported as not checked, and counted (see coverage()).
bool timeForAnother(Clock::time_point began, int run, int runs, Duration budget);
// How much of what a check meant to do it did, as the report's property
// "coverage" ("DONE TOTAL WHAT", e.g. "15 150 runs"): signals-check tells
// when a check did less than it should have for a strong verdict.
void coverage(long done, long total, std::string_view what);

// Polls `condition` until it holds or the timeout has passed; its last value.
template <typename Condition>
bool waitUntil(Condition condition, Duration timeout)
{
    auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace harness
