/*
 * Plain POSIX and stream helpers for whole-file work, where the two functions report failure
 * through their result and a TempDir owns its folder from constructor to destructor.
 */
#include "files.h"

#include "guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace harness {

bool appendToFile(const std::string &path, std::string_view text, bool create)
{
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd == -1)
        return false;
    // A short write counts as failure and is not retried, since the rest could land after another
    // process's line: 5 bytes of 12 give false, yet those 5 stay in the file.
    bool written = text.empty() || write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return written;
}

std::string readFile(const std::string &path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TempDir::TempDir()
{
    // mkdtemp overwrites the six X's in place, so this string then holds the real name.
    std::string pattern = std::filesystem::temp_directory_path() / "harness-dir-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    path_ = pattern;
    // The programs' own, where they run as a user of the check's own.
    if (unsigned uid = contain::programsUid(); uid != 0 && chown(path_.c_str(), uid, uid) == -1)
        throw std::runtime_error(std::string("chown: ") + std::strerror(errno));
}

TempDir::~TempDir()
{
    // With an error code, remove_all reports filesystem errors without throwing, which would
    // terminate the process from a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace harness
