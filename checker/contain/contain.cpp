#include "contain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace contain {

namespace {

bool hasWord(const std::string &list, const std::string &word, char separator)
{
    std::istringstream words(list);
    for (std::string item; std::getline(words, item, separator);)
        if (item == word)
            return true;
    return false;
}

bool writeFile(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd == -1)
        return false;
    bool done = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return done;
}

// A cgroup path as /proc/self/cgroup gives it, under the mount whose root
// is `root` (a container may see only part of the hierarchy).
std::string underMount(const std::string &mount, const std::string &root, std::string path)
{
    if (root != "/" && path.starts_with(root))
        path.erase(0, root.size());
    return mount + path;
}

// The folder of this process's own cgroup in the hierarchy that has the pids
// controller (cgroup v1), or in the unified hierarchy (v2) when pids is
// available there; empty if neither.
std::pair<std::string, bool> ownPidsCgroup()
{
    std::string v1Mount, v1Root, v2Mount, v2Root;
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::istringstream fields(line);
        std::string id, parent, device, root, point, options, field, type, source, super;
        fields >> id >> parent >> device >> root >> point >> options;
        while (fields >> field && field != "-") {
        }
        fields >> type >> source >> super;
        if (type == "cgroup" && hasWord(super, "pids", ',') && v1Mount.empty()) {
            v1Mount = point;
            v1Root = root;
        } else if (type == "cgroup2" && v2Mount.empty()) {
            v2Mount = point;
            v2Root = root;
        }
    }
    std::string v2Path;
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
        // hierarchy-ID:controllers:path
        auto first = line.find(':');
        auto second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        if (!v1Mount.empty() && hasWord(controllers, "pids", ','))
            return {underMount(v1Mount, v1Root, path), false};
        if (line.starts_with("0::"))
            v2Path = path;
    }
    if (v2Mount.empty() || v2Path.empty())
        return {};
    std::string folder = underMount(v2Mount, v2Root, v2Path);
    std::ifstream available(folder + "/cgroup.controllers");
    std::string controllers;
    std::getline(available, controllers);
    if (!hasWord(controllers, "pids", ' '))
        return {};
    return {folder, true};
}

// Each process's children, from the parent that every process names.
std::multimap<pid_t, pid_t> childrenOfAll()
{
    std::multimap<pid_t, pid_t> result;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        if (rest >> state >> parent)
            result.emplace(parent, std::stoi(name));
    }
    return result;
}

std::vector<pid_t> children(pid_t pid)
{
    // The kernel lists a process's children under each of its threads.
    std::vector<pid_t> result;
    std::error_code error;
    for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream list(task.path() / "children");
        for (pid_t child; list >> child;)
            result.push_back(child);
    }
    return result;
}

// Whether a process has ended: a zombie whose threads have all ended too.
bool ended(pid_t pid)
{
    std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream stat(proc + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return true;  // already reaped
    // "pid (name) state ...": the name may hold spaces and parentheses.
    auto close = text.rfind(')');
    char state = close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
    if (state != 'Z' && state != 'X')
        return false;
    // A leader that has ended before its other threads shows as a zombie.
    std::error_code error;
    auto tasks = fs::directory_iterator(proc + "/task", error);
    return error || std::distance(fs::begin(tasks), fs::end(tasks)) <= 1;
}

// Whether a process is one of the `keep` ones, or in the process group of
// one: what a process that has ended left of its group, come back to the
// subreaper, still belongs to it.
bool kept(pid_t pid, const std::set<pid_t> &keep)
{
    return keep.contains(pid) || (!keep.empty() && keep.contains(getpgid(pid)));
}

void reap(const std::set<pid_t> &keep)
{
    for (pid_t child : children(getpid()))
        if (!kept(child, keep))
            waitpid(child, nullptr, WNOHANG);
}

}  // namespace

std::optional<PidsGroup> PidsGroup::make(const std::string &name, int limit)
{
    auto [parent, unified] = ownPidsCgroup();
    if (parent.empty())
        return std::nullopt;
    // In the unified hierarchy a controller reaches a child group only once
    // its parent passes it on (it may well do so already).
    if (unified)
        writeFile(parent + "/cgroup.subtree_control", "+pids");
    std::string path = parent + "/" + name;
    if (mkdir(path.c_str(), 0755) == -1)
        return std::nullopt;
    PidsGroup group(path);
    if (!writeFile(path + "/pids.max", std::to_string(limit)))
        return std::nullopt;  // the destructor removes the folder
    return group;
}

PidsGroup::PidsGroup(PidsGroup &&other) noexcept : path_(std::exchange(other.path_, {})) {}

PidsGroup &PidsGroup::operator=(PidsGroup &&other) noexcept
{
    std::swap(path_, other.path_);
    return *this;
}

PidsGroup::~PidsGroup()
{
    if (path_.empty())
        return;
    killAll();
    // The folder goes once the last process in it has been reaped.
    for (int attempt = 0; attempt < 1000 && rmdir(path_.c_str()) == -1 && errno == EBUSY; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

long PidsGroup::limitHits() const
{
    return contain::limitHits(path_);
}

std::size_t PidsGroup::killAll(const std::set<pid_t> &keep) const
{
    std::set<pid_t> killed;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // A process killed cannot fork any more, and one it forked before
        // is listed by the time it was killed: a list with none not killed
        // yet is the last one needed. (Killed ones stay listed until they
        // have exited.)
        std::ifstream procs(path_ + "/cgroup.procs");
        bool more = false;
        for (pid_t pid; procs >> pid;) {
            if (keep.contains(pid) || killed.contains(pid))
                continue;
            kill(pid, SIGKILL);
            killed.insert(pid);
            more = true;
        }
        if (!more || std::chrono::steady_clock::now() > deadline)
            return killed.size();
    }
}

std::size_t removeStaleGroups(const std::string &prefix)
{
    std::string parent = ownPidsCgroup().first;
    if (parent.empty())
        return 0;
    std::size_t removed = 0;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(parent, error)) {
        std::string name = entry.path().filename();
        if (!name.starts_with(prefix))
            continue;
        std::string pid = name.substr(prefix.size(), name.find('-', prefix.size()) - prefix.size());
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid.size() > 9)
            continue;
        // rmdir refuses a group with processes in it.
        if (kill(std::stoi(pid), 0) == -1 && errno == ESRCH && rmdir(entry.path().c_str()) == 0)
            ++removed;
    }
    return removed;
}

bool joinPidsGroup(const std::string &path)
{
    // "0" stands for the process that writes it.
    return writeFile(path + "/cgroup.procs", "0");
}

long limitHits(const std::string &path)
{
    std::ifstream events(path + "/pids.events");
    std::string key;
    long count = 0;
    while (events >> key >> count)
        if (key == "max")
            return count;
    return 0;
}

long userTasks(uid_t uid)
{
    long tasks = 0;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream status(entry.path() / "status");
        bool mine = false;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("Uid:"))
                mine = std::stol(line.substr(4)) == static_cast<long>(uid);
            else if (line.starts_with("Threads:") && mine)
                tasks += std::stol(line.substr(8));
        }
    }
    return tasks;
}

bool nprocBinds()
{
    return getuid() != 0 && geteuid() != 0;
}

std::set<pid_t> below(pid_t root, const std::set<pid_t> &keep, Scan scan)
{
    std::multimap<pid_t, pid_t> all;
    if (scan == Scan::Thorough)
        all = childrenOfAll();
    std::set<pid_t> found;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        pid_t pid = todo.back();
        todo.pop_back();
        std::vector<pid_t> next;
        if (scan == Scan::Thorough)
            for (auto [from, to] = all.equal_range(pid); from != to; ++from)
                next.push_back(from->second);
        else
            next = children(pid);
        for (pid_t child : next)
            if (!kept(child, keep) && found.insert(child).second)
                todo.push_back(child);
    }
    std::erase_if(found, ended);
    return found;
}

std::size_t sweep(pid_t root, const std::set<pid_t> &keep, std::chrono::milliseconds patience)
{
    std::set<pid_t> killed;
    auto deadline = std::chrono::steady_clock::now() + patience;
    for (Scan scan = Scan::Quick;;) {
        std::set<pid_t> running = below(root, keep, scan);
        for (pid_t pid : running) {
            kill(pid, SIGKILL);
            killed.insert(pid);
        }
        // What was below a killed process comes back to this process, the
        // nearest subreaper, when it is our own tree.
        if (root == getpid())
            reap(keep);
        if (std::chrono::steady_clock::now() > deadline)
            return killed.size();
        if (running.empty()) {
            if (killed.empty() || scan == Scan::Thorough)
                return killed.size();
            scan = Scan::Thorough;
            continue;
        }
        scan = Scan::Quick;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace contain
