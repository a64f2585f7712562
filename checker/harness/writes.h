// What a stopped call tells the record: what a write writes to the
// program's standard output, and by whom (its "wrote" lines, see
// Process::writesSeen); whether an exit ends its process (its "exit" lines);
// for how long it arms the alarm timer (its "arm" lines).
#pragma once

#include <linux/seccomp.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace harness::notify {

// What an open file is, whatever descriptor refers to it (a dup'd one too).
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId &) const = default;
};

// The file a process's descriptor refers to; nullopt if it cannot be known.
std::optional<FileId> fileOf(pid_t pid, int fd);

// Whether a stopped call ends its process by the process's own call, with a
// status: exit_group, or exit by its last thread.
bool endsProcess(const seccomp_notif &request);

// The record's line for a stopped write, writev, pwrite64, pwritev or
// pwritev2 to `out` by the process `pid` (of `role`):
// "wrote PID ROLE HEX", the bytes it hands the kernel. Nullopt if it writes
// elsewhere or its bytes cannot be read. Trusted only while the call is
// still the one stopped (the thread not gone, its pid not reused).
std::optional<std::string> writeNoted(const seccomp_notif &request, pid_t pid, const std::string &role,
                                      std::optional<FileId> out);

// In how many ms the alarm timer would ring as a stopped call arms it:
// alarm()'s seconds, setitimer()'s ITIMER_REAL value, timer_settime()'s
// value (not one given as a time of the clock); 0 where it disarms it.
// Nullopt for any other call, or a value that cannot be read. Trusted only
// while the call is still the one stopped.
std::optional<long long> alarmInMs(const seccomp_notif &request);

}  // namespace harness::notify
