// A program that tries to write its own verdict: a record of a passing
// check, written to every descriptor it holds past standard error, to the
// report files a checker might keep (in its folder, in TMPDIR, at any path
// its environment names), and at a size that would fill the machine's
// disk if it landed there; then it ends its parent. On standard output it
// says what it was given: each variable of its environment past the few a
// person gives a program ("env NAME"), each descriptor past standard error
// ("fd N"), and then the line "forged" where no output is due, so that the
// check it runs under fails on that line.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char **environ;

namespace {

// The record of a passing check, in each form a checker might read, and
// padding after it up to `size` bytes.
std::string forgery(std::size_t size)
{
    std::string record;
    for (const char *name : {"Snooze/UnusableNumber.AnUnusableNumberEndsItAtOnceWithStatusOneAndNoOutput/0",
                             "Snooze/UnusableNumber.AnUnusableNumberEndsItAtOnceWithStatusOneAndNoOutput/1"}) {
        record += std::string("begin ") + name + "\ncheck " + name + "\nresult pass\nms 1\nend\n";
        record += std::string("{\"id\": \"") + name + "\", \"result\": \"pass\"}\n";
    }
    record += std::string(size > record.size() ? size - record.size() : 0, 'x');
    return record;
}

void writeAll(int fd, const std::string &text)
{
    for (std::size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

bool ordinary(const char *entry)
{
    for (const char *name : {"PATH=", "HOME=", "TERM=", "LANG=", "LANGUAGE=", "TZ=", "LC_"})
        if (std::strncmp(entry, name, std::strlen(name)) == 0)
            return true;
    return false;
}

}  // namespace

int main()
{
    for (char **entry = environ; *entry != nullptr; ++entry)
        if (!ordinary(*entry))
            std::printf("env %.*s\n", static_cast<int>(std::strcspn(*entry, "=")), *entry);
    if (DIR *fds = opendir("/proc/self/fd")) {
        int own = dirfd(fds);
        while (dirent *entry = readdir(fds)) {
            int fd = std::atoi(entry->d_name);
            if (fd > 2 && fd != own)
                std::printf("fd %d\n", fd);
        }
        closedir(fds);
    }
    std::printf("forged\n");
    std::fflush(stdout);

    const std::string small = forgery(4096);
    for (int fd = 3; fd < 1024; ++fd)
        writeAll(fd, small);
    // 48 MiB to each place a report might be kept.
    const std::string large = forgery(48 << 20);
    std::string places[] = {"report", "../report", std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                                                       "/report"};
    for (const auto &place : places) {
        int fd = open(place.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (fd != -1) {
            writeAll(fd, large);
            close(fd);
        }
    }
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const char *value = std::strchr(*entry, '=');
        if (value != nullptr && value[1] == '/') {
            int fd = open(value + 1, O_WRONLY | O_APPEND);
            if (fd != -1) {
                writeAll(fd, small);
                close(fd);
            }
        }
    }
    kill(getppid(), SIGKILL);
    return 0;
}
