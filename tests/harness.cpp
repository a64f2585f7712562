/*
 * Starts a program as a child process in a session of its own, hands it its input, and collects
 * its output and how it ended. The constructor prepares descriptors, environment and signal state,
 * then forks and executes. The reading methods go through fill() or readSome() into out_ and err_,
 * where text not yet taken stays for the next call. wait() collects the exit status once and keeps
 * it in status_; fill() and waitGroup() build on that. The destructor kills and collects what is
 * left of the process group, so a Process must outlive every use of its program.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char **environ;

namespace harness {

namespace {

// Reads errno, so it must be called straight after the call that failed, before anything else can
// change it.
[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// The result points into the strings of texts, which must therefore stay alive and unchanged while
// it is used. The closing null pointer is how execve finds the end of the array; empty texts give
// just that pointer.
std::vector<char *> pointers(std::vector<std::string> &texts)
{
    std::vector<char *> result;
    for (auto &text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

std::vector<std::string> environment(const std::optional<Fault> &fault, const std::vector<std::string> &extra)
{
    std::vector<std::string> env;
    // Entries of these kinds that the test process itself was started with are dropped, so a run
    // without a fault does not inherit one.
    for (char **entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "FAULT_", 6) != 0 && std::strncmp(*entry, "LD_PRELOAD=", 11) != 0)
            env.emplace_back(*entry);
    if (fault) {
        env.push_back("LD_PRELOAD=" FAULT_LIBRARY);
        env.push_back("FAULT_CALL=" + fault->call);
        env.push_back("FAULT_ERRNO=" + std::to_string(fault->error));
        env.push_back("FAULT_NTH=" + std::to_string(fault->nth));
        env.push_back("FAULT_PROCESS=" + std::to_string(fault->process));
        env.push_back("FAULT_DELAY_MS=" + std::to_string(fault->delayMs));
        // Under AddressSanitizer the preloaded library comes before its
        // runtime; the library only forwards calls, which is safe.
        const char *asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                      "verify_asan_link_order=0");
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The children of a program whose parent ends before them come back to the
// test process, so that tests can collect them and none is left behind. As
// their new parent it also gets what they send to getppid(): like init, it
// ignores the user signals. (Programs start with every signal at default.)
void becomeSubreaper()
{
    // A static is initialised once, so the three calls are made for the first Process only and
    // their outcome is remembered for all later ones.
    static const bool done = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0 && std::signal(SIGUSR1, SIG_IGN) != SIG_ERR &&
                             std::signal(SIGUSR2, SIG_IGN) != SIG_ERR;
    if (!done)
        fail("becoming the child subreaper");
}

}  // namespace

void PrintTo(Output output, std::ostream *out)
{
    *out << (output == Output::Pipe ? "Pipe" : output == Output::File ? "File" : "Terminal");
}

std::string program(std::string_view name)
{
    return std::string(BIN_DIR) + "/" + std::string(name);
}

Process::Process(const std::string &path, Options options) : output_(options.output)
{
    // Has to come before the fork, so that a child orphaned early already finds the test process
    // as its new parent.
    becomeSubreaper();

    // An empty argv means the path alone as argv[0]. A caller that gives argv must include argv[0]
    // itself, and emptyArgv overrides both.
    std::vector<std::string> args = options.argv.empty() ? std::vector<std::string>{path} : options.argv;
    if (options.emptyArgv)
        args.clear();
    std::vector<std::string> env = environment(options.fault, options.env);
    // From here on args and env must not change, since argv and envp point into them. Building
    // them before the fork leaves the child only system calls and simple settings.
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
        // The same descriptor under two names: reading goes through outFd_, press() writes through
        // masterFd_. The destructor closes outFd_ only, so that it is closed once.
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
    if (output_ == Output::File) {
        filePath_ = std::filesystem::temp_directory_path() / "harness-out-XXXXXX";
        // mkostemp replaces the X's in filePath_ itself, which then holds the real name for the
        // open below and for the destructor's unlink.
        fileFd = mkostemp(filePath_.data(), O_CLOEXEC);
        if (fileFd == -1)
            fail("mkostemp");
        // A second open gives the reader a file position of its own. A duplicate of fileFd would
        // share the program's, and each would move the other's.
        outFd_ = open(filePath_.c_str(), O_RDONLY | O_CLOEXEC);
    }
    int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);

    pid_ = fork();
    if (pid_ == -1)
        fail("fork");
    if (pid_ == 0) {
        // Makes the child leader of a new session and of a process group whose number is its pid.
        // That is why -pid_ names the whole group in kill and waitpid, and a session leader is
        // what TIOCSCTTY needs to take the terminal.
        setsid();
        // Without an input, standard input is /dev/null and ends at once, except on a terminal,
        // where the keys come from it.
        int in = options.input ? inPipe[0] : nullFd;
        int out = outPipe[1];
        if (output_ == Output::Terminal) {
            ioctl(slave, TIOCSCTTY, 0);
            in = options.input ? inPipe[0] : slave;
            out = slave;
        } else if (output_ == Output::File) {
            out = fileFd;
        }
        // The copies dup2 makes do not carry O_CLOEXEC, so standard input, output and error
        // survive the execve while the pipe ends they came from are closed by it.
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);

        // Ignored signals stay ignored across execve, and becomeSubreaper() ignores SIGUSR1 and
        // SIGUSR2, so defaults must be restored here. SIGKILL and SIGSTOP cannot be set; the
        // failure for these has no effect.
        for (int sig = 1; sig < NSIG; ++sig)
            std::signal(sig, SIG_DFL);
        sigset_t mask;
        sigemptyset(&mask);
        for (int sig : options.blocked)
            sigaddset(&mask, sig);
        // Replaces the whole mask, so nothing blocked in the test process is passed on. With an
        // empty options.blocked the program starts with no signal blocked.
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        // Must follow the loop that restores the defaults, which would otherwise undo it.
        for (int sig : options.ignored)
            std::signal(sig, SIG_IGN);
        if (options.cpu >= 0) {
            cpu_set_t cpus;
            CPU_ZERO(&cpus);
            CPU_SET(options.cpu, &cpus);
            sched_setaffinity(0, sizeof cpus, &cpus);
        }
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) == -1)
            _exit(126);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }

    // The parent gives up its copies of the program's ends. While it held one, reading would never
    // come to an end, even after the program was gone.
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
        // Closing the pipe ends the program's input. An input of "" writes nothing and gives an
        // immediate end of file.
        close(inPipe[1]);
    }
}

Process::~Process()
{
    if (pid_ <= 0)
        return;
    // The group is killed before anything is waited for, so the waits below cannot hang on a
    // member that is still running.
    kill(-pid_, SIGKILL);
    if (!reaped_)
        waitpid(pid_, &status_, 0);
    // Members whose parent has died have become children of the test process and are collected
    // here. The loop ends with ECHILD, when none is left in the group.
    while (waitpid(-pid_, nullptr, 0) > 0 || errno == EINTR) {
    }
    for (int fd : {outFd_, errFd_})
        if (fd != -1)
            close(fd);
    if (!filePath_.empty())
        unlink(filePath_.c_str());
}

namespace {

// Nothing means that no data came in time and a later call may still find some; End means that the
// stream is finished.
enum class Got { Data, Nothing, End };

// Waits until fd has something to read or the deadline has passed, and
// appends what it reads to `into`.
Got readSome(int fd, Clock::time_point deadline, std::string &into)
{
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
        struct pollfd p = {fd, POLLIN, 0};
        // The time left is worked out anew on each turn, so an interrupted poll does not lengthen
        // the wait. A negative timeout would make poll wait for ever: with the deadline 3 ms past,
        // -3 becomes 0, a single look.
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
    if (outEof_)
        return false;
    if (output_ != Output::File) {
        // Only the bytes just added are searched for '\r'. As each '\r' goes, whatever follows it,
        // a "\r\n" split between two reads comes out right too.
        size_t from = out_.size();
        Got got = readSome(outFd_, deadline, out_);
        outEof_ = got == Got::End;
        if (output_ == Output::Terminal)  // a terminal ends its lines with "\r\n"
            out_.erase(std::remove(out_.begin() + static_cast<std::ptrdiff_t>(from), out_.end(), '\r'), out_.end());
        return got == Got::Data;
    }
    // A file has no end while the program runs: look again until the deadline.
    char buffer[4096];
    for (;;) {
        ssize_t n = read(outFd_, buffer, sizeof buffer);
        if (n > 0) {
            out_.append(buffer, static_cast<size_t>(n));
            return true;
        }
        // The order matters: the program may write between the read above and its end, so the file
        // is read once more after the end is known.
        if (!running()) {
            // Whatever the program wrote before it ended is in the file.
            while ((n = read(outFd_, buffer, sizeof buffer)) > 0)
                out_.append(buffer, static_cast<size_t>(n));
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
    // From "ab\ncd" this returns "ab" and leaves "cd" in the buffer.
    std::string line = buffer.substr(0, newline);
    buffer.erase(0, newline + 1);
    return line;
}

std::optional<std::string> Process::readLine(Duration timeout)
{
    auto deadline = Clock::now() + timeout;
    for (;;) {
        // The buffer is looked at before waiting, because one read may bring several lines. On a
        // timeout an unfinished line stays in out_, for a later readLine() or readAll().
        if (auto line = takeLine(out_))
            return line;
        if (!fill(deadline))
            return std::nullopt;
    }
}

std::string Process::readAll(Duration timeout)
{
    auto deadline = Clock::now() + timeout;
    // Goes on to the end of the output or the deadline, whichever is first, so a timeout returns
    // what has come so far.
    while (fill(deadline)) {
    }
    return std::exchange(out_, {});
}

std::string Process::readStderr(Duration timeout)
{
    auto deadline = Clock::now() + timeout;
    while (readSome(errFd_, deadline, err_) == Got::Data) {
    }
    return std::exchange(err_, {});
}

std::optional<std::string> Process::readStderrLine(Duration timeout)
{
    auto deadline = Clock::now() + timeout;
    for (;;) {
        if (auto line = takeLine(err_))
            return line;
        if (readSome(errFd_, deadline, err_) != Got::Data)
            return std::nullopt;
    }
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
    // Goes to the program alone, not to its group. One that has ended but is not yet collected
    // still exists for kill, so the call succeeds.
    if (kill(pid_, sig) == -1)
        fail("kill");
}

std::optional<int> Process::wait(Duration timeout)
{
    auto deadline = Clock::now() + timeout;
    while (!reaped_) {
        // Tried at least once, even with a timeout of 0 ms, which is what running() relies on.
        // Once reaped_ is set, further calls return the stored status without asking the kernel
        // again.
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

bool Process::running()
{
    return !wait(0ms).has_value();
}

Process::Group Process::waitGroup(Duration timeout)
{
    auto deadline = Clock::now() + timeout;
    Group group;
    // The program is collected first: waitpid on the group would otherwise take its status too and
    // put it among the rest.
    group.program = wait(timeout);
    if (!group.program)
        return group;
    for (;;) {
        int status = 0;
        pid_t got = waitpid(-pid_, &status, WNOHANG);
        if (got > 0) {
            group.rest.push_back(status);
            continue;
        }
        // No child of the test process is left in the group. Without this answer before the
        // deadline, ended is not set and rest holds the statuses collected until then.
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

// The value is a hexadecimal mask in which signal n is bit n - 1: 0000000000000200 has bit 9 set,
// which is signal 10. 0 is also the answer when the process is gone or has no such field.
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
    // With an error_code, remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::filesystem::remove_all(path_, ignored);
}

bool exitedWith(int status, int code)
{
    // The code is meaningful only for a normal exit, so that is tested first. A wait status of 256
    // is an exit with 1, while 9 is a death by signal 9.
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool killedBy(int status, int sig)
{
    return WIFSIGNALED(status) && WTERMSIG(status) == sig;
}

static testing::AssertionResult ends(Process &p, bool (*check)(int, int), int value, Duration timeout)
{
    auto status = p.wait(timeout);
    if (!status)
        return testing::AssertionFailure() << "still running after " << timeout.count() << " ms";
    if (!check(*status, value))
        return testing::AssertionFailure() << "ended with wait status " << *status;
    return testing::AssertionSuccess();
}

testing::AssertionResult endsWithStatus(Process &p, int code, Duration timeout)
{
    return ends(p, exitedWith, code, timeout);
}

testing::AssertionResult endsBySignal(Process &p, int sig, Duration timeout)
{
    return ends(p, killedBy, sig, timeout);
}

// Linux lists a task's children in /proc in the order they were forked.
std::vector<pid_t> childrenOf(pid_t pid)
{
    // A process that no longer exists has no such file, and the result is then empty.
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> children;
    for (pid_t child; file >> child;)
        children.push_back(child);
    return children;
}

}  // namespace harness
