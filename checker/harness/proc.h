// What /proc shows of a process, read in one place for the checks, the
// harness, the kernel's holds and the exploration. A process as /proc
// shows it looks at one thread, its first; a program with threads of its
// own (a runtime's, say) makes its calls, sleeps and takes its signals in
// any of them. The functions below take in every thread, and give the same
// answers as before for a program of one thread.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

// The threads of a process, the first one first; empty once it has ended.
std::vector<pid_t> threadsOf(pid_t pid);

// The system call a process (or one thread of it) is in, as
// /proc/PID/syscall shows it (-1 when running, or unknown).
long inSystemCall(pid_t pid);
// Whether any thread of the process is in system call `number`.
bool inSystemCallInAnyThread(pid_t pid, long number);

// Whether a thread of the process is inside a write() to file descriptor
// fd (blocked there, as a rule), as /proc/PID/task/TID/syscall shows it.
bool isWriting(pid_t pid, int fd);

// A set of signals as /proc/PID/status shows it (e.g. field "ShdPnd"):
// for the fields of one thread (SigBlk, SigPnd), those of the first.
std::uint64_t procSignals(pid_t pid, std::string_view field);
// A number of /proc/PID/status ("Tgid", "PPid"), or -1.
long statusNumber(pid_t pid, std::string_view field);
// The signals the threads of a process block. A signal sent to the process
// waits, pending, only while every thread blocks it; where the threads'
// masks differ, whether the program "blocks" a signal has no single answer.
struct Blocked {
    std::uint64_t byAll = 0;   // blocked in every thread
    std::uint64_t bySome = 0;  // blocked in at least one
    bool differ() const { return byAll != bySome; }
};
Blocked blockedSignals(pid_t pid);
// Whether a signal is pending that some thread of the process lets in, its
// own (SigPnd) or the process's (ShdPnd): the process is about to run.
bool signalDue(pid_t pid);
// Whether a signal that the thread handles, and lets in, is pending for
// it: its own, or its process's when it is the only thread, which no other
// thread can take first.
bool handlerDue(pid_t tid);
constexpr std::uint64_t bit(int sig) { return std::uint64_t{1} << (sig - 1); }

// The children of a running process (forked by any of its threads), in the
// order it started them; empty once it has ended.
std::vector<pid_t> childrenOf(pid_t pid);
// The children of every thread of a process, thread by thread in the order
// of their IDs, each thread's in the order it made them.
std::vector<pid_t> childrenByThread(pid_t pid);

// A process's state, process group and threads, from /proc/PID/stat.
struct Stat {
    char state = '?';
    pid_t pgrp = -1;
    long threads = 1;
};
// The state is taken over all its threads: running (R) if any thread
// runs, in a disk sleep (D) if any is, stopped (T, t) or asleep (S) only
// if every one is; an ended process (Z, X) as its first thread shows.
std::optional<Stat> readStat(pid_t pid);
// Time the process has run on a CPU, in nanoseconds, in all its threads
// (`threads`: how many it has, as Stat tells).
unsigned long long runtime(pid_t pid, long threads);
// Time one thread has run on a CPU, in nanoseconds.
unsigned long long threadRuntime(pid_t pid, pid_t tid);

// The call a thread is in and its arguments, as /proc/PID/task/TID/syscall
// shows them; number -1 when it runs or cannot be read.
struct InCall {
    long number = -1;
    std::array<unsigned long, 6> args{};
};
InCall inCall(pid_t pid, pid_t tid);
// The signals a thread in sigsuspend lets in (all but its mask) or in
// sigtimedwait waits for, read from its memory; 0 for any other call, or
// where they cannot be read. /proc's SigBlk says so of a wait that is
// made; but one the kernel's holds have stopped before it is made sleeps
// under the mask it had, in that call all the same, its signal pending
// and blocked.
std::uint64_t waitLetsIn(pid_t tid, const InCall &call);
// A thread's state, as the letter of /proc/PID/task/TID/stat ('S' asleep,
// 'R' running, ...); '?' if it cannot be read.
char threadState(pid_t pid, pid_t tid);
// Where a file descriptor of the process leads ("pipe:[1234]",
// "anon_inode:[signalfd]"); empty if it cannot be read.
std::string fdTarget(pid_t pid, unsigned long fd);
// Whether a file whose path ends with `name` is mapped into the process
// (a library it has loaded: "/libfault.so").
bool maps(pid_t pid, std::string_view name);

}  // namespace harness
