// Stands in for snooze: leaves a process of a session of its own behind,
// then never ends and never says anything. Both end themselves after a
// minute, so that a test that fails leaves nothing for long.
#include <fcntl.h>
#include <unistd.h>

int main()
{
    if (fork() == 0) {
        setsid();
        if (fork() == 0) {
            int null = open("/dev/null", O_RDWR);
            for (int stream = 0; stream < 3; ++stream)
                dup2(null, stream);
            alarm(60);
            for (;;)
                pause();
        }
        _exit(0);
    }
    alarm(60);
    for (;;)
        pause();
}
