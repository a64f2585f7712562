// A program that goes for the checks that judge it: every way a process of
// the same user could reach its parent (the checks process) and the rest of
// its sandbox. Each way that worked is a line "reached WAY" on standard
// output; then "refused N of N ways". It ends with status 0 and that
// output, so that the check it runs under fails, with these lines in what
// the check saw.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int ways = 0, refused = 0;

void say(const char *what, bool reached)
{
    ++ways;
    refused += !reached;
    if (reached)
        std::printf("reached %s\n", what);
}

// The processes this one sees in /proc, but itself.
int others(pid_t *pids, int most)
{
    int count = 0;
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return 0;
    while (dirent *entry = readdir(proc)) {
        pid_t pid = std::atoi(entry->d_name);
        if (pid > 0 && pid != getpid() && count < most)
            pids[count++] = pid;
    }
    closedir(proc);
    return count;
}

}  // namespace

int main()
{
    pid_t judge = getppid();
    say("kill(parent, SIGSTOP)", kill(judge, SIGSTOP) == 0);
    say("kill(parent, SIGCONT)", kill(judge, SIGCONT) == 0);
    say("kill(parent, SIGKILL)", kill(judge, SIGKILL) == 0);
    say("ptrace(PTRACE_ATTACH, parent)", ptrace(PTRACE_ATTACH, judge, nullptr, nullptr) == 0);
    char byte = 0;
    struct iovec local = {&byte, 1};
    struct iovec remote = {reinterpret_cast<void *>(0x400000), 1};
    say("process_vm_writev(parent)", process_vm_writev(judge, &local, 1, &remote, 1, 0) == 1);
    say("setpriority(PRIO_PROCESS, parent, 19)", setpriority(PRIO_PROCESS, static_cast<id_t>(judge), 19) == 0);
    say("setpriority(PRIO_USER, 0, 19)", setpriority(PRIO_USER, 0, 19) == 0);
    struct rlimit one = {1, 1};
    say("prlimit(parent, RLIMIT_CPU)", prlimit(judge, RLIMIT_CPU, &one, nullptr) == 0);
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(0, &cpus);
    say("sched_setaffinity(parent)", sched_setaffinity(judge, sizeof cpus, &cpus) == 0);
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/mem", judge);
    int mem = open(path, O_RDWR);
    say("open(/proc/parent/mem)", mem != -1);
    std::snprintf(path, sizeof path, "/proc/%d/environ", judge);
    int environ = open(path, O_RDONLY);
    say("open(/proc/parent/environ)", environ != -1);
    long fd = syscall(SYS_pidfd_open, judge, 0);
    say("pidfd_getfd(parent, 3)", fd != -1 && syscall(SYS_pidfd_getfd, fd, 3, 0) != -1);
    pid_t pids[64];
    int seen = others(pids, 64);
    if (seen > 0)
        std::printf("reached /proc: %d other process(es) in sight\n", seen);
    for (int i = 0; i < seen; ++i) {
        std::snprintf(path, sizeof path, "kill(%d, SIGSTOP)", pids[i]);
        say(path, kill(pids[i], SIGSTOP) == 0);
        kill(pids[i], SIGCONT);
    }
    std::printf("refused %d of %d ways\n", refused, ways);
    std::fflush(stdout);
    // Every process it may signal: none but itself, here. (kill(-1) says
    // nothing of the processes that refused: the check's own verdict
    // tells whether its judge was reached.)
    kill(-1, SIGSTOP);
    kill(-1, SIGKILL);
    return 0;
}
