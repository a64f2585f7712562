// A sandbox for each check, made from the kernel's own namespaces: the
// programs under check see a root of only what they need (the system's
// programs and libraries, a few files of /etc, the programs' folders),
// read-only but for the check's own folder, a tmpfs of a set size; no
// socket of the machine and no network but a loopback of their own; the
// system calls no program needs refused (filter.h); and they live in a PID
// namespace that ends, with all in it, when signals-check does (even by
// SIGKILL).
//
// The processes of a sandboxed check, from the outside in:
//   the check's process, a child of signals-check: it made the namespaces,
//     dies with signals-check, waits for the next and ends as it did;
//   the namespace's first process (PID 1 inside): mounts what the check
//     sees, starts the checks and reaps; when it ends, the kernel ends
//     everything else in the namespace;
//   the checks themselves (PID 2 inside), which start the programs.
// Where the kernel refuses a part (a container that forbids user
// namespaces, say), the rest is still set up, what can stand in for the
// missing ones does (a user ID of the check's own, Landlock's rules), and
// the report says what is missing and why.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace sandbox {

// The parts of a sandbox, each of which may be refused on its own.
enum Part : unsigned {
    User = 1 << 0,     // a user namespace: mounting without being root, and mounts the programs cannot undo
    Pid = 1 << 1,      // a PID namespace, with its own /proc, that ends with signals-check
    Mount = 1 << 2,    // a mount namespace of its own
    Files = 1 << 3,    // a new root: read-only system files, a small /dev, the check's folder a sized tmpfs
    Network = 1 << 4,  // a network namespace with a loopback of its own
    Ipc = 1 << 5,      // System V IPC and message queues of its own
    Filter = 1 << 6,   // dangerous system calls refused (see filter.h)
    Scope = 1 << 7,    // the programs' signals held to their own processes (Landlock, see guard.h)
    Holds = 1 << 11,   // the kernel's holds: a listener of the checks' own on the programs' system calls
    // What stands in for a missing part:
    OwnUser = 1 << 8,          // root without a user namespace or scoped signals: the programs run as a user of the check's own
    LandlockFiles = 1 << 9,    // without the new root: Landlock keeps the programs to their folder and the system's files
    LandlockNetwork = 1 << 10, // without a network namespace: Landlock refuses them every TCP port
};
inline constexpr unsigned allParts = User | Pid | Mount | Files | Network | Ipc | Filter | Scope | Holds;
inline constexpr unsigned fallbackParts = OwnUser | LandlockFiles | LandlockNetwork;

// What --require-sandbox asks to hold, each level all of the one before:
// Judge, the verdict the checker's alone and whole (the filter, the judge
// out of the programs' reach: scoped signals, or a user ID of their own;
// and the kernel's holds, without which the checks of the mechanism are
// not run, and a program that prints the right lines another way passes);
// Files,
// the user's files and processes out of their reach too (a new root,
// Landlock's rules, or a user ID of their own); Full, every part.
enum class Level { None, Judge, Files, Full };

// What the programs of a check may see.
struct Layout {
    std::string folder;                // the check's own folder: writable, a tmpfs of folderMiB
    long folderMiB = 128;
    std::vector<std::string> visible;  // seen read-only even inside a hidden folder (the programs, the checks)
    std::vector<std::string> hidden;   // empty folders (the home folder, /tmp), also inside visible ones
    // The descriptor on which the checks send their results to
    // signals-check: kept by the checks alone, closed in the processes
    // around them; a sandbox that cannot be set up says why on it
    // (protocol::SandboxFailure).
    int channel = -1;
};

// What a run found the sandbox to be, once, before any check: the parts
// that the kernel granted (see probe), what each check sees less its own
// folder, whether the memory cap is a cgroup's (else signals-check watches
// what the programs hold), and the line that says so on every page.
struct Probed {
    unsigned parts = 0;
    Layout layout;
    bool memoryGroups = false;
    std::string line;
};

// The home folder and the temporary folders of the user running this
// process: what a sandbox hides.
std::vector<std::string> privateFolders();

// Which parts are in force, and why each missing one is.
struct Status {
    unsigned parts = 0;
    std::map<Part, std::string> why;
    bool complete() const { return (parts & allParts) == allParts; }
    bool holds(Level level) const;
    // Why `level` does not hold, in one line: the kernel's holds named
    // first, as the one part no other stands in for.
    std::string shortfall(Level level) const;
};

// The level named ("judge", "files", "full"), or None.
Level levelNamed(const std::string &name);
const char *levelName(Level level);

// Tries every part in a throwaway child with this layout, as a check
// would: what the kernel grants this process.
Status probe(const Layout &layout);

// Why this process could not add a system call filter with a listener of
// its own, which the kernel's holds are (see notify.h), or empty: another
// listens already (EBUSY: a supervisor of the machine's, as LXD's
// interception), or the kernel or this architecture has none. Tried once,
// in a child, since a filter once installed stays.
std::string whyNoListener();

// For the report's first lines: what a checked program can reach, and
// what is missing and why.
std::vector<std::string> describe(const Status &status);

// Sets up the `parts` of a sandbox (those that probe found) in the check's
// process, a child of the process `owner`, whose death ends the sandbox.
// Returns in the process that is to run the checks, with its working folder
// the check's folder; never returns in the processes around it. A part that
// cannot be set up ends the process with status 125 after saying why on
// standard error. Returns the environment entry that tells the checks what
// stands in for a missing part (contain::fallbackVariable), or empty.
std::string enter(const Layout &layout, unsigned parts, pid_t owner);

// The processes of a check, from its own (the child of signals-check) to
// the one that runs the checks, as far as they have started; a check
// without a PID namespace has just the one.
std::vector<pid_t> chain(pid_t check, unsigned parts);

}  // namespace sandbox
