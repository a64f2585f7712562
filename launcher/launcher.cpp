/*
 * launcher - become another program.
 *
 * It draws two pseudo-random numbers from 0 to 99 and replaces itself with
 * ./worker, passing them as its arguments. No child is made: the process
 * keeps its ID, and the exit status the shell sees is worker's.
 *
 * Fixed texts, word for word as the exercise gives them: "./worker", as the
 * path and the first argument, and the error line. The error line stays in
 * Italian, as the exercise wrote it: it is output that every launcher writes
 * alike and signals-check compares, so translating it would change the
 * program.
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
    std::snprintf(firstArg, sizeof firstArg, "%d", first);
    std::snprintf(secondArg, sizeof secondArg, "%d", second);

    // Nothing has been written to stdout: a buffered line would be lost
    // with this process image.
    execl("./worker", "./worker", firstArg, secondArg, static_cast<char *>(nullptr));
    std::perror("Errore nell'esecuzione di exec");
    return 1;
}
