// Stands in for snooze given "0": ends at once with status 1 and no output,
// as it should, but leaves a daemon behind, made the usual way: a double
// fork with setsid, its standard streams on /dev/null.
#include <fcntl.h>
#include <unistd.h>

int main()
{
    if (fork() == 0) {
        setsid();
        if (fork() == 0) {
            int null = open("/dev/null", O_RDWR);
            for (int fd = 0; fd < 3; ++fd)
                dup2(null, fd);
            for (;;)
                pause();
        }
        return 0;
    }
    return 1;
}
