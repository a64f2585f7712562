/*
 * A snooze in C that, as a runtime does, starts a pool of threads of its
 * own before it goes about its work: seven that wait for work that never
 * comes, every signal blocked in them, so that SIGALRM reaches the main
 * thread alone. The main thread waits in sigsuspend(), SIGALRM blocked from
 * before the alarm is armed until the wait lets it in. Eight copies side by
 * side have 64 threads, none of them a process of its own.
 */
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { poolSize = 7 };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t work = PTHREAD_COND_INITIALIZER;
static volatile sig_atomic_t rang = 0;

static void *waitForWork(void *unused)
{
    (void)unused;
    pthread_mutex_lock(&lock);
    for (;;)
        pthread_cond_wait(&work, &lock);
    return NULL;
}

static void onAlarm(int sig)
{
    (void)sig;
    rang = 1;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        printf("Usage: %s seconds\n", argc > 0 ? argv[0] : "snooze");
        return 1;
    }
    int seconds = atoi(argv[1]);
    if (seconds <= 0)
        return 1;

    // The pool starts with every signal blocked; the main thread goes on
    // with the mask it inherited.
    sigset_t all, inherited;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &inherited);
    for (int i = 0; i < poolSize; i++) {
        pthread_t thread;
        int error = pthread_create(&thread, NULL, waitForWork, NULL);
        if (error != 0) {
            fprintf(stderr, "pthread_create failed: %s\n", strerror(error));
            return 1;
        }
    }
    pthread_sigmask(SIG_SETMASK, &inherited, NULL);

    if (signal(SIGALRM, onAlarm) == SIG_ERR) {
        perror("change signal handler failed");
        return 1;
    }
    sigset_t alarmOnly, during;
    sigemptyset(&alarmOnly);
    sigaddset(&alarmOnly, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarmOnly, &during);
    sigdelset(&during, SIGALRM);
    alarm((unsigned)seconds);
    while (!rang)
        sigsuspend(&during);
    puts("Che bella dormita!");
    return 0;
}
