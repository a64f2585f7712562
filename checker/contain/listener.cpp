// Whether the checks can have the kernel's holds here: a filter with a
// listener of their own, which the kernel allows only where no filter above
// has one already.
#include "sandbox.h"

#include "filter.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace sandbox {

// Empty means a listener can be had; otherwise the text says why not. The probe runs on the first
// call only, and later calls get the same answer.
std::string whyNoListener()
{
    static const std::string why = [] {
        if (contain::nativeArch == 0)
            return std::string("no filter of the checks' is made for this architecture");
        int result[2];
        if (pipe2(result, O_CLOEXEC) == -1)
            return std::string("pipe: ") + std::strerror(errno);
        // A seccomp filter cannot be taken off again, so a child tries it and the caller stays
        // unfiltered.
        pid_t pid = fork();
        if (pid == 0) {
            sock_filter allow = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
            sock_fprog program = {1, &allow};
            prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
            // Success returns the listener's descriptor, 0 or more, reported as error 0; the
            // descriptor goes when the child exits.
            int error = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program) >= 0
                            ? 0 : errno;
            ssize_t ignored = write(result[1], &error, sizeof error);
            (void)ignored;
            _exit(0);
        }
        // Were this write end left open, read() would wait forever on a child that died before
        // writing; closed, it meets end of file and error becomes ECHILD.
        close(result[1]);
        int error = ECHILD;
        if (pid == -1 || read(result[0], &error, sizeof error) != sizeof error)
            error = pid == -1 ? errno : ECHILD;
        close(result[0]);
        // Reaps the child so that no zombie stays; an interrupted wait is tried again.
        if (pid > 0)
            while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
            }
        if (error == 0)
            return std::string();
        if (error == EBUSY)
            return std::string("a supervisor of the machine's own already listens to this process's system calls, "
                               "and the kernel allows one listener only: ") + std::strerror(error);
        return std::string("a system call filter with a listener: ") + std::strerror(error);
    }();
    return why;
}

}  // namespace sandbox
