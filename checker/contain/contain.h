// Keeping the programs under check in bounds: a limit on how many processes
// they may have, and the means to end every process they started, also
// those that left their process group or session. Used by the harness
// (after each program) and by signals-check (after each check, and when it
// is interrupted).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace contain {

// Writes a value to a file of the kernel's (a cgroup's, /proc's) whole, in
// one write, as the kernel takes it: the one way the containment writes a
// file. False if it could not.
bool writeFile(const std::string &path, const std::string &text);

// The most processes one check's programs may have at once. A correct
// program of the suite has three at most. Kept low because a program that
// forks without end keeps that many processes trying to fork again, each
// taking its share of the CPUs from the processes that have to end them:
// at 1024 it took signals-check two seconds of a saturated machine to end
// one such program, at 256 six of them at once took seven seconds each,
// at 64 twenty of them took three seconds in all.
inline constexpr int processLimit = 64;
// The pids group and RLIMIT_NPROC count threads as they count processes,
// and a runtime runs each process on threads of its own (Go five to eight
// in a relay's process, held or not; Node seven or more), of which an
// exploration runs several copies side by side: the kernel holds a check to
// four times processLimit tasks, for every program. That still stops a
// program that forks without end, as signals-check ends a check's programs
// at once when they meet it with forkBombCount processes or more (a C fork
// bomb at about 250 processes, ended within 0.05 s on an idle machine; a Go
// one at about 70, within 0.35 s). Whether it forked without end is judged
// by its processes alone (thread groups): a runtime's threads never count.
inline constexpr int checkTaskLimit = 4 * processLimit;
// Processes seen at once beyond which a check's programs are taken to fork
// without end where no kernel limit tells (its pids.events).
inline constexpr std::size_t forkBombCount = processLimit / 2;

// A control group of the pids controller that holds at most `limit`
// processes: the limit that binds root as well. Made for one check and
// removed, with whatever is still in it, when the object is destroyed.
class PidsGroup {
public:
    // Nullopt where this process may not make one (an ordinary user without
    // a delegated cgroup, or no pids controller at all).
    static std::optional<PidsGroup> make(const std::string &name, int limit);
    PidsGroup(PidsGroup &&other) noexcept;
    PidsGroup &operator=(PidsGroup &&other) noexcept;
    ~PidsGroup();

    const std::string &path() const { return path_; }
    // How many times a fork failed at the limit.
    long limitHits() const;
    // Kills every process in the group but the `keep` ones, and those they
    // forked meanwhile; returns how many. (They may take a moment to exit.)
    std::size_t killAll(const std::set<pid_t> &keep = {}) const;

private:
    explicit PidsGroup(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// A control group of the memory controller (cgroup v1 or v2) that holds its
// processes to `bytes` of memory together, swap included where the kernel
// counts it: past that, the kernel reclaims what it can and then kills one
// of them. Made for one check and removed when the object is destroyed.
class MemoryGroup {
public:
    // Nullopt where this process may not make one.
    static std::optional<MemoryGroup> make(const std::string &name, std::size_t bytes);
    MemoryGroup(MemoryGroup &&other) noexcept;
    MemoryGroup &operator=(MemoryGroup &&other) noexcept;
    ~MemoryGroup();

    const std::string &path() const { return path_; }
    // How many processes the kernel killed at the limit.
    long oomKills() const;

private:
    MemoryGroup(std::string path, bool unified) : path_(std::move(path)), unified_(unified) {}
    std::string path_;
    bool unified_ = false;
};

// Removes the groups (pids and memory) that a process killed before it
// could remove them left beside this process's own (named `prefix` + its
// PID, then maybe "-" and more, and its PID namespace), once that process
// has gone and the group is empty. Returns how many.
std::size_t removeStaleGroups(const std::string &prefix);

// Moves the calling process into the group at `path` (made by PidsGroup or
// MemoryGroup), where all it starts from then on will be too.
bool joinGroup(const std::string &path);
// How many times a fork failed at the limit of the pids group at `path`.
long limitHits(const std::string &path);
// How many processes (thread groups) the group at `path` holds now.
long processesIn(const std::string &path);

// What ends the name of each group or folder that a run names by its PID:
// its PID namespace. Runs in other PID namespaces (a container, a test's
// own) share the cgroups and /tmp, and may have the same PIDs: without it,
// two runs would name theirs alike, and one take the other's for stale.
std::string namespaceSuffix();

// The most tasks (processes and threads) one check of `program` may have at
// once: checkTaskLimit, whatever runtime it has.
int taskLimit(const std::string &program);
// "the limit of 256 processes and threads"
std::string limitWords(int tasks);

// The threads that the user with this real ID has: what RLIMIT_NPROC counts.
long userTasks(uid_t uid);
// Whether the kernel holds this process to RLIMIT_NPROC: not for root.
bool nprocBinds();

// How to find the processes below another. Quick reads the kernel's list of
// each process's children, which may miss some while many come and go;
// Thorough reads the parent of every process on the system.
enum class Scan { Quick, Thorough };

// Every process below `root` that has not ended (zombies are left out),
// apart from the `keep` processes and all that is below them, and the
// processes in the process group of a `keep` one (come back to `root`, a
// subreaper, when their parent ended).
std::set<pid_t> below(pid_t root, const std::set<pid_t> &keep = {}, Scan scan = Scan::Quick);

// A program of a build as the kernel knows the file (its device and
// inode), its size and the copy of it that the checks may read (to tell a
// copy of its bytes elsewhere), with the name the report gives it
// ("class/ada/relay"). Where neither a root of its own nor Landlock hides
// the other builds of a run from a check's programs, signals-check hands
// each build's checks the files of every other build's programs (their
// folders' and their copies'), in otherProgramsVariable, and an exec of
// any of them is refused.
struct ProgramFile {
    dev_t device = 0;
    ino_t inode = 0;
    std::uintmax_t size = 0;
    std::string copy;
    std::string name;
};
inline constexpr const char *otherProgramsVariable = "SIGNALS_CHECK_OTHER_PROGRAMS";
// The build's own, beside them: never another's, whatever bytes they hold
// (two builds of the same code may be alike).
inline constexpr const char *ownProgramsVariable = "SIGNALS_CHECK_OWN_PROGRAMS";
// One line a file: "DEVICE INODE SIZE COPY<tab>NAME".
std::string programFilesText(const std::vector<ProgramFile> &files);
std::vector<ProgramFile> programFilesFromText(const std::string &text);

// SIGKILLs every process below `root` but the `keep` ones (and theirs, and
// those of their process groups, as for below()),
// again and again until none is left running (one that forks without end
// races it, but a killed process cannot fork, and the processes it kills
// hold their place in any limit until reaped), and reaps those that are
// this process's children. Once it has killed any, it ends only when a
// thorough scan finds none left. Returns how many it killed; gives up after
// `patience` (a process stuck in the kernel cannot be killed sooner).
std::size_t sweep(pid_t root, const std::set<pid_t> &keep = {},
                  std::chrono::milliseconds patience = std::chrono::seconds(10));

}  // namespace contain
