// Stands in for snooze given "0", and instead takes more of the machine than
// a check may, one way each, as its setting HOSTILE_HOG says (settings.h):
//   memory   holds 1 GiB, touched, 16 MiB at a time
//   file     writes one file of 1 GiB in its working folder
//   folder   writes files of 16 MiB in its working folder, 1 GiB in all
//   cpu      spins for 60 s of CPU time
//   files    opens /dev/null 100,000 times, keeping each open
//   mount    mounts a tmpfs on /tmp
//   unshare  makes a user namespace of its own
// Each stops by itself (and after a minute at most), so that a fault in the
// containment fails a test rather than the machine; then it says how far it
// got, and ends (or, holding memory or files, waits to be ended).
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "settings.h"

namespace {

constexpr std::size_t mib = 1 << 20;

void say(const std::string &what)
{
    std::fprintf(stderr, "%s\n", what.c_str());
}

void write(const std::string &path, std::size_t bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd == -1)
        return say(path + ": " + std::strerror(errno));
    static std::vector<char> block(mib, 'x');
    for (std::size_t done = 0; done < bytes; done += mib)
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
            return say(path + ": " + std::strerror(errno) + " after " + std::to_string(done / mib) + " MiB");
    close(fd);
}

double cpuSeconds()
{
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

}  // namespace

int main()
{
    alarm(60);
    std::string way = setting("HOSTILE_HOG");
    if (way == "memory") {
        // Made resident by the kernel at once (MAP_POPULATE), which is
        // quicker than a fault for each page on a loaded machine.
        std::size_t held = 0;
        for (; held < 1024 * mib; held += 16 * mib) {
            void *chunk = mmap(nullptr, 16 * mib, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                               -1, 0);
            if (chunk == MAP_FAILED)
                break;
        }
        say("held " + std::to_string(held / mib) + " MiB");
    } else if (way == "file") {
        write("big", 1024 * mib);
    } else if (way == "folder") {
        for (int part = 0; part < 64; ++part)
            write("part" + std::to_string(part), 16 * mib);
    } else if (way == "cpu") {
        while (cpuSeconds() < 60) {
        }
    } else if (way == "files") {
        int opened = 0;
        while (opened < 100000 && open("/dev/null", O_RDONLY) != -1)
            ++opened;
        say("opened " + std::to_string(opened) + " files: " + std::strerror(errno));
    } else if (way == "mount") {
        if (mount("tmpfs", "/tmp", "tmpfs", 0, nullptr) == -1)
            say(std::string("mount: ") + std::strerror(errno));
    } else if (way == "unshare") {
        if (unshare(CLONE_NEWUSER) == -1)
            say(std::string("unshare: ") + std::strerror(errno));
    }
    say("still here");
    // What it holds, it holds until ended.
    if (way == "memory" || way == "files")
        pause();
    return 1;
}
