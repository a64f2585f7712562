#!/usr/bin/python3
# A relay in Python: every signal stays blocked and each process takes the
# one it expects with sigwaitinfo; the parent collects both children with
# waitpid before its closing line.
import os
import signal
import sys


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def fail(what, error):
    sys.stdout.flush()
    sys.stderr.write(f"{what}: {error.strerror}\n")
    sys.stderr.flush()
    os._exit(1)


def take(sig):
    signal.sigwaitinfo({sig})


def child1(parent):
    say("<child1> sending SIGUSR1 to parent")
    try:
        os.kill(parent, signal.SIGUSR1)
    except OSError as error:
        fail("send SIGUSR1 failed", error)
    take(signal.SIGUSR2)
    say("<child1> received SIGUSR2!")
    os._exit(0)


def child2(parent):
    take(signal.SIGUSR1)
    say("<child2> received SIGUSR1. Sending SIGUSR2 to parent")
    os.kill(parent, signal.SIGUSR2)
    os._exit(0)


def main():
    signal.pthread_sigmask(signal.SIG_SETMASK, signal.valid_signals())
    parent = os.getpid()
    try:
        first = os.fork()
    except OSError as error:
        fail("fork failed", error)
    if first == 0:
        child1(parent)
    try:
        second = os.fork()
    except OSError as error:
        os.kill(first, signal.SIGKILL)
        fail("fork failed", error)
    if second == 0:
        child2(parent)

    take(signal.SIGUSR1)
    say("<parent> received SIGUSR1. Sending SIGUSR1 to child2")
    os.kill(second, signal.SIGUSR1)
    take(signal.SIGUSR2)
    say("<parent> received SIGUSR2. Sending SIGUSR2 to child1")
    os.kill(first, signal.SIGUSR2)
    for child in (first, second):
        try:
            os.waitpid(child, 0)
        except ChildProcessError:
            pass  # started with SIGCHLD ignored: the kernel collected it
    say("Both the child processes are terminated")
    return 0


if __name__ == "__main__":
    sys.exit(main())
