/*
 * A fake snooze: a SIGALRM handler is installed, and then it sleeps; the
 * alarm timer is never armed.
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void ring(int sig) { (void)sig; }

int main(int argc, char **argv)
{
    if (argc != 2) {
        printf("Usage: %s seconds\n", argc > 0 ? argv[0] : "");
        return 1;
    }
    char *end;
    long seconds = strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || seconds <= 0 || seconds > 100000)
        return 1;
    if (signal(SIGALRM, ring) == SIG_ERR) {
        perror("change signal handler failed");
        return 1;
    }
    sleep((unsigned)seconds);
    puts("Che bella dormita!");
    return 0;
}
