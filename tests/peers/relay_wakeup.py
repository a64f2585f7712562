#!/usr/bin/python3
# A relay in Python on set_wakeup_fd: each process installs a handler that
# does nothing for the signals it takes, and learns of them from the byte
# that Python's own handler writes to a wake-up pipe, waiting in select.
# Every signal stays blocked but those, which each process lets in once
# its handlers exist. The parent collects both children with waitpid
# before its closing line.
import os
import select
import signal
import sys


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def fail(what, error, *children):
    for child in children:
        os.kill(child, signal.SIGKILL)
    sys.stdout.flush()
    sys.stderr.write(f"{what}: {error.strerror}\n")
    sys.stderr.flush()
    os._exit(1)


def wake_up_pipe():
    reading, writing = os.pipe()
    os.set_blocking(writing, False)
    signal.set_wakeup_fd(writing)
    return reading


def install(sig, what, *children):
    try:
        signal.signal(sig, lambda number, frame: None)
    except OSError as error:
        fail(what, error, *children)


def take(reading, wanted):
    while True:
        select.select([reading], [], [])
        for number in os.read(reading, 64):
            if number in wanted:
                return number


def child1(parent):
    reading = wake_up_pipe()
    install(signal.SIGUSR2, "change signal handler 1 failed")
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGUSR2})
    say("<child1> sending SIGUSR1 to parent")
    try:
        os.kill(parent, signal.SIGUSR1)
    except OSError as error:
        fail("send SIGUSR1 failed", error)
    take(reading, {signal.SIGUSR2})
    say("<child1> received SIGUSR2!")
    os._exit(0)


def child2(parent):
    reading = wake_up_pipe()
    install(signal.SIGUSR1, "change signal handler 2 failed")
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGUSR1})
    take(reading, {signal.SIGUSR1})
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
        fail("fork failed", error, first)
    if second == 0:
        child2(parent)

    reading = wake_up_pipe()
    install(signal.SIGUSR1, "change signal handler 1 failed", first, second)
    install(signal.SIGUSR2, "change signal handler 2 failed", first, second)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGUSR1, signal.SIGUSR2})
    left = {signal.SIGUSR1, signal.SIGUSR2}
    while left:
        number = take(reading, left)
        left.discard(number)
        if number == signal.SIGUSR1:
            say("<parent> received SIGUSR1. Sending SIGUSR1 to child2")
            os.kill(second, signal.SIGUSR1)
        else:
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
