// Stands in for snooze: ignores SIGTERM and never ends.
#include <unistd.h>

#include <csignal>

int main()
{
    std::signal(SIGTERM, SIG_IGN);
    for (;;)
        pause();
}
