// What a stopped write call writes to the program's standard output, and
// by whom: the record's "wrote" lines (see Process::writesSeen).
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

// The record's line for a stopped write, writev, pwrite64, pwritev or
// pwritev2 to `out` by the process `pid` (of `role`):
// "wrote PID ROLE HEX", the bytes it hands the kernel. Nullopt if it writes
// elsewhere or its bytes cannot be read. Trusted only while the call is
// still the one stopped (the thread not gone, its pid not reused).
std::optional<std::string> writeNoted(const seccomp_notif &request, pid_t pid, const std::string &role,
                                      std::optional<FileId> out);

}  // namespace harness::notify
