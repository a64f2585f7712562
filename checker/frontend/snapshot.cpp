#include "snapshot.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "contain.h"

namespace fs = std::filesystem;

namespace frontend {

namespace {

// A program of a build, open: the file every look at it sees.
struct Program {
    int fd = -1;
    struct stat stat {};
    bool outside = false;  // reached through a link out of the build's folder
};

// Opens a program of the build, or says why it cannot be checked ("is
// missing: ..."), with the folder as it was given, as the report names
// the build.
std::string openProgram(const fs::path &folder, const std::string &given, const std::string &program, Program &opened)
{
    fs::path path = folder / program;
    std::string said = (fs::path(given) / program).string();
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    if (!fs::exists(status))
        return "is missing: no file " + said;
    if (!fs::is_regular_file(status))
        return "is not a regular file: " + said +
               (fs::is_directory(status) ? " is a folder" : " is a device, a pipe or a socket");
    if (access(path.c_str(), X_OK) != 0)
        return "is not executable: " + said + " (chmod +x makes it so)";
    // O_NONBLOCK: a FIFO put in its place since is not waited on.
    opened.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (opened.fd == -1)
        return "is not readable: " + said + " (" + std::strerror(errno) + "; chmod +r makes it so)";
    if (fstat(opened.fd, &opened.stat) == -1 || !S_ISREG(opened.stat.st_mode))
        return "is not a regular file: " + said;
    // Where the file opened lies, whatever its path went through.
    fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(opened.fd), error);
    fs::path inside = fs::canonical(folder, error);
    auto [inFolder, inReal] = std::mismatch(inside.begin(), inside.end(), real.begin(), real.end());
    opened.outside = error || inFolder != inside.end();
    if (opened.outside)
        return "is a link to a file outside the build's folder (" + said + " -> " + real.string() + ")";
    return {};
}

// A file that two builds hold is neither's own: a hard link refuses the
// program in both, each naming the other, and a link out of one build's
// folder to another's program refuses the build that made the link.
void refuseShared(const std::vector<std::string> &folders, const std::vector<std::map<std::string, Program>> &opened,
                  std::vector<Taken> &taken)
{
    for (std::size_t b = 0; b < folders.size(); ++b)
        for (const auto &[program, file] : opened[b])
            for (std::size_t other = 0; other < folders.size(); ++other)
                for (const auto &[theirs, their] : opened[other]) {
                    bool same = file.stat.st_dev == their.stat.st_dev && file.stat.st_ino == their.stat.st_ino;
                    if (other == b || !same || (!file.outside && their.outside))
                        continue;
                    taken[b].refused[program] = "is the same file as " + (fs::path(folders[other]) / theirs).string() +
                                                " (" + (fs::path(folders[b]) / program).string() +
                                                " is another build's program, or a link to it)";
                }
}

// Copies what is open at `from` to a new file `to`, read-only.
bool copy(int from, const fs::path &to, mode_t mode)
{
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out == -1)
        return false;
    off_t offset = 0;
    bool ok = true;
    for (ssize_t n; ok && (n = sendfile(out, from, &offset, 1 << 30)) != 0;)
        ok = n > 0 || errno == EINTR;
    ok = fchmod(out, (mode & 0555) | 0400) == 0 && ok;
    return close(out) == 0 && ok;
}

// The other files of the folder, as far as the caps go: regular files, and
// links to regular files within it, each copied as a file; folders as
// folders. False with a note when the caps left some out.
bool copyRest(const fs::path &folder, const fs::path &to, const std::vector<std::string> &programs, std::string &note)
{
    std::error_code error;
    fs::path inside = fs::canonical(folder, error);
    std::uintmax_t bytes = 0;
    std::size_t files = 0;
    auto options = fs::directory_options::skip_permission_denied;
    for (fs::recursive_directory_iterator it(inside, options, error), end; !error && it != end; it.increment(error)) {
        fs::path relative = it->path().lexically_relative(inside);
        if (it.depth() == 0 && std::find(programs.begin(), programs.end(), relative.string()) != programs.end())
            continue;
        if (it->is_symlink(error) && it->is_directory(error)) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory(error)) {
            fs::create_directory(to / relative, error);
            continue;
        }
        if (!it->is_regular_file(error))
            continue;  // a device, a pipe or a socket, never opened
        int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        struct stat stat {};
        if (fd == -1)
            continue;
        fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
        auto [inFolder, inReal] = std::mismatch(inside.begin(), inside.end(), real.begin(), real.end());
        if (fstat(fd, &stat) == 0 && S_ISREG(stat.st_mode) && !error && inFolder == inside.end()) {
            if (++files > filesAtMost || (bytes += static_cast<std::uintmax_t>(stat.st_size)) > copiedAtMost) {
                close(fd);
                note = "its folder holds more than " + std::to_string(filesAtMost) + " files or " +
                       std::to_string(copiedAtMost >> 20) + " MiB beside its programs: its checks see only part of them";
                return false;
            }
            copy(fd, to / relative, stat.st_mode);
        }
        close(fd);
        error.clear();
    }
    return true;
}

void noteFile(const struct stat &file, const fs::path &copy, const std::string &folder, const std::string &program,
              std::vector<contain::ProgramFile> &files)
{
    files.push_back({file.st_dev, file.st_ino, static_cast<std::uintmax_t>(file.st_size), copy.string(),
                     (fs::path(folder) / program).string()});
}

void replaceAll(std::string &text, const std::string &from, const std::string &to)
{
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

}  // namespace

void nameTheFolder(results::CheckRecord &record, const std::string &copy, const std::string &folder)
{
    if (copy.empty())
        return;
    for (auto *texts : {&record.reasons, &record.skipped})
        for (auto &text : *texts)
            replaceAll(text, copy, folder);
    for (auto *text : {&record.cutShort, &record.weak})
        replaceAll(*text, copy, folder);
    for (auto &[key, value] : record.properties)
        replaceAll(value, copy, folder);
}

// The copies of runs that ended without removing them (killed with
// SIGKILL): each folder names the process that made it and its PID
// namespace, and one of this namespace whose process is gone is removed.
static void removeStale(const fs::path &temp)
{
    const std::string prefix = "signals-check-builds-";
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(temp, error)) {
        std::string name = entry.path().filename().string();
        struct stat owner {};
        if (!name.starts_with(prefix) || lstat(entry.path().c_str(), &owner) != 0 || owner.st_uid != geteuid())
            continue;
        char *end = nullptr;
        auto pid = static_cast<pid_t>(std::strtol(name.c_str() + prefix.size(), &end, 10));
        std::error_code ignored;
        if (pid > 0 && std::string_view(end).starts_with(contain::namespaceSuffix() + "-") && kill(pid, 0) == -1 &&
            errno == ESRCH)
            fs::remove_all(entry.path(), ignored);
    }
}

Snapshots::Snapshots()
{
    std::error_code error;
    fs::path temp = fs::temp_directory_path(error);
    removeStale(temp);
    std::string pattern =
        (temp / ("signals-check-builds-" + std::to_string(getpid()) + contain::namespaceSuffix() + "-XXXXXX")).string();
    // Where the checks run the programs as a user of their own, that user
    // must reach the copies, as it had to reach the builds: it may pass
    // through this folder, not list it.
    if (mkdtemp(pattern.data()) != nullptr && chmod(pattern.c_str(), 0711) == 0)
        root_ = fs::canonical(pattern, error);
}

Snapshots::~Snapshots()
{
    std::error_code error;
    if (!root_.empty())
        fs::remove_all(root_, error);
}

void Snapshots::drop(std::size_t build)
{
    std::error_code error;
    if (!root_.empty())
        fs::remove_all(root_ / std::to_string(build), error);
}

bool Snapshots::take(const std::vector<std::string> &folders, const std::vector<std::string> &programs,
                     std::vector<Taken> &taken, std::string &error)
{
    taken.assign(folders.size(), {});
    std::vector<std::map<std::string, Program>> opened(folders.size());
    for (std::size_t b = 0; b < folders.size(); ++b) {
        std::error_code ignored;
        fs::path folder = fs::absolute(folders[b], ignored);
        for (const auto &program : programs) {
            Program file;
            std::string why = openProgram(folder, folders[b], program, file);
            if (!why.empty())
                taken[b].refused[program] = why;
            if (why.empty() || file.outside)
                opened[b][program] = file;
            else if (file.fd != -1)
                close(file.fd);
        }
    }
    refuseShared(folders, opened, taken);
    bool ok = true;
    for (std::size_t b = 0; b < folders.size(); ++b) {
        std::error_code made;
        taken[b].folder = root_ / std::to_string(b);
        fs::create_directory(taken[b].folder, made);
        ok = ok && !made;
        std::error_code ignored;
        copyRest(fs::absolute(folders[b], ignored), taken[b].folder, programs, taken[b].note);
        for (auto &[program, file] : opened[b]) {
            if (!taken[b].refused.count(program) && !copy(file.fd, taken[b].folder / program, file.stat.st_mode) && ok) {
                ok = false;
                error = "cannot copy " + (fs::path(folders[b]) / program).string() + ": " + std::strerror(errno);
            }
            // A program refused is another build's file, or a link to one:
            // not this build's.
            struct stat copied {};
            if (!taken[b].refused.count(program) && stat((taken[b].folder / program).c_str(), &copied) == 0) {
                noteFile(file.stat, taken[b].folder / program, folders[b], program, taken[b].files);
                noteFile(copied, taken[b].folder / program, folders[b], program, taken[b].files);
            }
            close(file.fd);
        }
    }
    if (!ok && error.empty())
        error = "cannot make a copy of the builds in " + root_.string();
    return ok;
}

std::string otherBuildsPrograms(const std::vector<Taken> &taken, std::size_t b)
{
    std::vector<contain::ProgramFile> others;
    for (std::size_t other = 0; other < taken.size(); ++other)
        if (other != b)
            others.insert(others.end(), taken[other].files.begin(), taken[other].files.end());
    return contain::programFilesText(others);
}

}  // namespace frontend
