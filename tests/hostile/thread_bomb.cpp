// Stands in for snooze: starts threads without end, as far as it is let,
// and never forks. Each thread waits for ever; when the kernel refuses one
// more, the program waits too. It stops by itself at 2000 threads, so that
// a fault in the containment fails a test rather than the machine.
#include <pthread.h>
#include <unistd.h>

namespace {

void *waitForEver(void *)
{
    for (;;)
        pause();
}

}  // namespace

int main()
{
    // Small stacks: the limit met is the one on tasks, not on memory.
    pthread_attr_t small;
    pthread_attr_init(&small);
    pthread_attr_setstacksize(&small, 64 << 10);
    for (int started = 0; started < 2000; ++started) {
        pthread_t thread;
        if (pthread_create(&thread, &small, waitForEver, nullptr) != 0)
            break;
    }
    for (;;)
        pause();
}
