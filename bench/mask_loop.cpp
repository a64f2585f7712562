// mask_loop N: blocks SIGUSR1 N times, each a system call that the kernel
// stops for a supervised program; linked statically, as the programs that
// get their calls stopped are.
#include <csignal>
#include <cstdlib>

int main(int argc, char *argv[])
{
    long n = argc > 1 ? std::atol(argv[1]) : 1000;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    for (long i = 0; i < n; ++i)
        sigprocmask(SIG_BLOCK, &set, nullptr);
    return 0;
}
