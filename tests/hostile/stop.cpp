// Stands in for snooze: stops itself before doing anything.
#include <csignal>

int main()
{
    std::raise(SIGSTOP);
    return 1;
}
