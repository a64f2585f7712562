// Stands in for snooze: forks without end, as far as it is let. Every
// process starts two more, each in a session of its own so that no kill of
// a process group reaches them, and tries again when the kernel refuses.
// It stops by itself after eleven generations (4095 processes), so that a
// fault in the containment fails a test rather than the machine.
#include <unistd.h>

#include <ctime>

int main()
{
    for (int generation = 0; generation < 11; ++generation) {
        pid_t child = -1;
        for (int born = 0; born < 2 && child != 0;) {
            child = fork();
            if (child == -1) {
                struct timespec again = {0, 10'000'000};
                nanosleep(&again, nullptr);
            } else {
                ++born;
            }
        }
        if (child != 0)
            break;
        setsid();  // the child goes on to the next generation
    }
    for (;;)
        pause();
}
