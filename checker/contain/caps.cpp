/*
 * Turns one set of caps into kernel limits, into text that carries them to another process, and
 * into the words that report them. text() and fromText() are the two ends of that passage, so they
 * must agree on the order of the numbers. holdProgram() sets the CPU, file size and open file
 * limits, while memory and folder size are only put into words here. usage() measures live
 * processes through /proc and compares nothing with the caps itself.
 */
#include "caps.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace contain {

namespace {

constexpr std::size_t mib = std::size_t{1} << 20;

// Takes the minimum with the limits already in force, so a stricter inherited limit stays: asking
// for 256 where the soft limit is 100 leaves 100.
void lower(int resource, rlim_t soft, rlim_t hard)
{
    struct rlimit limit {};
    if (getrlimit(resource, &limit) == -1)
        return;
    limit.rlim_cur = std::min(limit.rlim_cur, soft);
    limit.rlim_max = std::min(limit.rlim_max, hard);
    // setrlimit refuses a soft limit above the hard one, and would then change neither.
    limit.rlim_cur = std::min(limit.rlim_cur, limit.rlim_max);
    setrlimit(resource, &limit);
}

// Zero means no further cap. With fileMiB at 64, a fileBytes of 1000 gives 1000, and one of 100
// MiB gives 64 MiB. holdProgram() and reason() both come here, so given the same fileBytes the
// message names the limit that was set.
std::size_t fileBytesOf(const Caps &caps, std::size_t fileBytes)
{
    std::size_t cap = static_cast<std::size_t>(caps.fileMiB) * mib;
    return fileBytes > 0 ? std::min(cap, fileBytes) : cap;
}

std::string size(std::size_t bytes)
{
    return bytes % mib == 0 ? std::to_string(bytes / mib) + " MiB" : std::to_string(bytes) + " bytes";
}

}  // namespace

std::string Caps::words() const
{
    return std::to_string(memoryMiB) + " MiB of memory, " + std::to_string(folderMiB) + " MiB in its folder, " +
           std::to_string(fileMiB) + " MiB a file, " + std::to_string(cpuSeconds) + " s of CPU and " +
           std::to_string(openFiles) + " open files a process";
}

std::string Caps::text() const
{
    std::ostringstream out;
    out << memoryMiB << " " << folderMiB << " " << fileMiB << " " << cpuSeconds << " " << openFiles;
    return out.str();
}

Caps Caps::fromText(const std::string &text)
{
    // Parsed into a second object so that text with fewer than five numbers, such as "512 64",
    // leaves every default in place instead of a mixture.
    Caps caps, read;
    std::istringstream in(text);
    if (in >> read.memoryMiB >> read.folderMiB >> read.fileMiB >> read.cpuSeconds >> read.openFiles)
        caps = read;
    return caps;
}

Caps Caps::fromEnvironment()
{
    const char *text = std::getenv(capsVariable);
    return fromText(text != nullptr ? text : "");
}

void Caps::holdProgram(std::size_t fileBytes) const
{
    // SIGXCPU at the cap, which a program may catch; SIGKILL a second later.
    lower(RLIMIT_CPU, static_cast<rlim_t>(cpuSeconds), static_cast<rlim_t>(cpuSeconds + 1));
    rlim_t file = fileBytesOf(*this, fileBytes);
    lower(RLIMIT_FSIZE, file, file);
    lower(RLIMIT_NOFILE, static_cast<rlim_t>(openFiles), static_cast<rlim_t>(openFiles));
}

std::string Caps::reason(int signal, std::size_t fileBytes) const
{
    switch (signal) {
    case SIGXCPU:
        return "used more than " + std::to_string(cpuSeconds) + " s of CPU time";
    case SIGXFSZ:
        return "wrote more than " + size(fileBytesOf(*this, fileBytes)) + " to a file";
    case SIGSYS:
        return "made a system call that the sandbox refuses (killed by SIGSYS)";
    default:
        return {};
    }
}

std::string Caps::memoryReason() const
{
    return "used more than " + std::to_string(memoryMiB) + " MiB of memory";
}

std::string Caps::folderReason() const
{
    return "wrote more than " + std::to_string(folderMiB) + " MiB in its folder";
}

std::string Caps::filesReason() const
{
    return "opened " + std::to_string(openFiles) + " files at once, the most a process may";
}

Usage usage(const std::set<pid_t> &pids)
{
    Usage total;
    static const long page = sysconf(_SC_PAGESIZE);
    for (pid_t pid : pids) {
        std::string proc = "/proc/" + std::to_string(pid);
        // size resident shared ...: in pages; "shared" is what files back.
        std::ifstream statm(proc + "/statm");
        std::size_t pages = 0, resident = 0, shared = 0;
        // Both counts are unsigned, so the comparison keeps the subtraction from wrapping. With
        // 4096-byte pages, 5000 resident and 3000 shared add 8192000 bytes. A process that has
        // gone fails the read and adds nothing.
        if (statm >> pages >> resident >> shared && resident > shared)
            total.residentBytes += (resident - shared) * static_cast<std::size_t>(page);
        std::error_code error;
        std::size_t files = 0;
        // The error_code forms keep a process that exits during the scan, or whose folder can't be
        // read, from throwing; the count stops where it is.
        for (auto entry = fs::directory_iterator(proc + "/fd", error); !error && entry != fs::directory_iterator();
             entry.increment(error))
            ++files;
        // The largest count, not the sum, because the open files cap applies to each process
        // separately.
        total.mostFiles = std::max(total.mostFiles, files);
    }
    return total;
}

}  // namespace contain
