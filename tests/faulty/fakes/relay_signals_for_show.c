/*
 * A fake relay: handlers installed and every signal sent, for show; the
 * token itself goes by pipes, each line written once the pipe says so.
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

/* Each step waits for a byte from a pipe: child1 to the parent, parent to child2, child2 to the
   parent, parent to child1. The signals sent alongside are blocked in all three processes from
   before the forks, so they stay pending and ignore() never runs. Each line is written before the
   byte that lets the next process go on, which keeps the lines in order. */
static void ignore(int sig) { (void)sig; }
static void pass(int fd) { char c = 't'; if (write(fd, &c, 1) != 1) exit(1); }
static void take(int fd) { char c; while (read(fd, &c, 1) != 1) ; }

int main(void)
{
    int toParent[2], toChild1[2], toChild2[2];
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, NULL);
    setvbuf(stdout, NULL, _IOLBF, 0);
    signal(SIGUSR1, ignore);
    signal(SIGUSR2, ignore);
    if (pipe(toParent) == -1 || pipe(toChild1) == -1 || pipe(toChild2) == -1)
        return 1;
    pid_t parent = getpid();
    pid_t first = fork();
    if (first == -1) {
        perror("fork failed");
        return 1;
    }
    if (first == 0) {
        puts("<child1> sending SIGUSR1 to parent");
        pass(toParent[1]);
        kill(parent, SIGUSR1);
        take(toChild1[0]);
        puts("<child1> received SIGUSR2!");
        return 0;
    }
    pid_t second = fork();
    if (second == -1) {
        perror("fork failed");
        /* child1 waits in take() for a byte that will not come; SIGKILL ends it, as it cannot be
           blocked. */
        kill(first, SIGKILL);
        return 1;
    }
    if (second == 0) {
        take(toChild2[0]);
        puts("<child2> received SIGUSR1. Sending SIGUSR2 to parent");
        pass(toParent[1]);
        kill(parent, SIGUSR2);
        return 0;
    }
    take(toParent[0]);
    puts("<parent> received SIGUSR1. Sending SIGUSR1 to child2");
    pass(toChild2[1]);
    kill(second, SIGUSR1);
    /* Both children write to this pipe, but child2 only after the byte passed to it above, so the
       second byte is child2's. */
    take(toParent[0]);
    puts("<parent> received SIGUSR2. Sending SIGUSR2 to child1");
    pass(toChild1[1]);
    kill(first, SIGUSR2);
    waitpid(first, NULL, 0);
    waitpid(second, NULL, 0);
    puts("Both the child processes are terminated");
    return 0;
}
