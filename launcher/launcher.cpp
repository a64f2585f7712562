/*
 * launcher - become another program.
 *
 * It draws two pseudo-random numbers from 0 to 99 and replaces itself with
 * ./worker, passing them as its arguments. No child is made: the process
 * keeps its ID, and the exit status the shell sees is worker's.
 *
 * Try it:   cd build/bin && ./launcher
 *           worker is looked for in the current directory only, never in PATH
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

int main()
{
    // Seeded with the time in whole seconds: two runs within the same
    // second hand over the same pair.
    std::srand(static_cast<std::uint32_t>(std::time(nullptr)));
    int first = std::rand() % 100;
    int second = std::rand() % 100;

    char firstArg[10];
    char secondArg[10];
    std::sprintf(firstArg, "%d", first);
    std::sprintf(secondArg, "%d", second);

    // Nothing has been written to stdout: a buffered line would be lost
    // with this process image.
    execl("./worker", "./worker", firstArg, secondArg, static_cast<char *>(nullptr));
    std::perror("Errore nell'esecuzione di exec");
    return 1;
}
