/*
 * worker - a sample program for launcher to hand over to.
 *
 * It is an example, not part of the suite: launcher runs whatever executable
 * is called "worker" in the current directory. This one shows what it was
 * given, and its process ID, which is the launcher's own.
 *
 * Try it:   cd build/bin && ./launcher
 */
#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    std::printf("worker (PID %d) started with %d arguments:", getpid(), argc);
    for (int i = 0; i < argc; i++)
        std::printf(" \"%s\"", argv[i]);
    std::putchar('\n');
    return 0;
}
