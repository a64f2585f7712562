// Another build's program, refused. Where nothing hides the other builds
// of a run from a check's programs (no root of the check's own, no
// Landlock: a container's default profile), signals-check names their
// programs' files (contain::otherProgramsVariable), and the kernel stops
// every execve and execveat of a program (seccomp user notification, the
// filter of notify.h): the file it names is looked up as the process would
// see it, from its root, its working folder or the descriptor it passes,
// and one that is another build's program is refused (EACCES) and fails
// the check: "runs class/ada/relay, another build's program". At each
// process's end (its exit_group), the file it ran (/proc/PID/exe) is
// compared too, which a path changed by another thread between the look
// and the exec does not escape.
#pragma once

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace harness::execs {

// Whether this run's programs' execs are looked at: other builds are named.
bool watched();

// Whether a stopped call is an exec, which answer() answers.
bool isExec(long number);

// The filter's part that stops every exec but the one of the process
// starting, whose path is at `own` in its memory (the check's, shared
// until that exec): spliced in after the filter's load of the call's
// number, which it leaves loaded.
std::vector<sock_filter> stops(const void *own);

// Answers a stopped exec on `listener`: goes on, or is refused with
// EACCES where it names another build's program.
void answer(int listener, const seccomp_notif &request);

// At a process's end: whether the file it ran was another build's program.
void ended(pid_t tid);

// The other builds' programs that the program ran or tried to run since
// the last call, each once: "runs class/ada/relay, another build's
// program".
std::vector<std::string> takeRefused();

// Fails the check for each of takeRefused().
void reportRefused();

}  // namespace harness::execs
