// What one check may use of the machine: resident memory, disk (its folder
// and any one file), CPU time and open files. signals-check sets the caps
// (options may raise them), the sandbox sizes the check's folder, and the
// harness holds each program it starts to the rest; a program that reaches
// one fails with it as the reason, in the programs' words.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <set>
#include <string>

namespace contain {

struct Caps {
    // A correct program of the suite holds a few MiB, writes nothing, uses
    // milliseconds of CPU and a handful of files; an interpreter (Python)
    // some tens of MiB. The caps leave room for that many times over, and
    // for the sanitizers: built with them, the checks and the twelve
    // processes of four relays explored at once held 426 MB together.
    long memoryMiB = 1024;  // resident memory of the check and its programs together
    long folderMiB = 128;   // the check's folder, a tmpfs of this size
    long fileMiB = 64;      // any one file a program writes
    long cpuSeconds = 10;   // CPU time of each program process
    long openFiles = 256;   // files each program process may have open

    // For the report: "1024 MiB of memory, ..."
    std::string words() const;
    // Handed to the checks in the environment, and read back there.
    std::string text() const;
    static Caps fromText(const std::string &text);
    static Caps fromEnvironment();

    // Lowers this process's limits to the caps of a program; system calls
    // only, for a child between fork and exec. `fileBytes` lowers the file
    // size cap further, if smaller.
    void holdProgram(std::size_t fileBytes = 0) const;
    // Why a program killed by `signal` was, if a cap did it: "used more than
    // 10 s of CPU time", or empty.
    std::string reason(int signal, std::size_t fileBytes = 0) const;

    std::string memoryReason() const;
    std::string folderReason() const;
    std::string filesReason() const;
};

inline constexpr const char *capsVariable = "SIGNALS_CHECK_CAPS";

// What processes hold, as read in /proc: the resident memory that is their
// own (not the files they map) summed, and the most files one has open.
struct Usage {
    std::size_t residentBytes = 0;
    std::size_t mostFiles = 0;
};
Usage usage(const std::set<pid_t> &pids);

}  // namespace contain
