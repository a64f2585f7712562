#include "contain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "binary.h"

namespace fs = std::filesystem;

namespace contain {

bool writeFile(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd == -1)
        return false;
    bool done = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return done;
}

namespace {

bool hasWord(const std::string &list, const std::string &word, char separator)
{
    std::istringstream words(list);
    for (std::string item; std::getline(words, item, separator);)
        if (item == word)
            return true;
    return false;
}

// A cgroup path as /proc/self/cgroup gives it, under the mount whose root
// is `root` (a container may see only part of the hierarchy).
std::string underMount(const std::string &mount, const std::string &root, std::string path)
{
    if (root != "/" && path.starts_with(root))
        path.erase(0, root.size());
    return mount + path;
}

// The folder of this process's own cgroup in the hierarchy that has the
// `controller` (cgroup v1), or in the unified hierarchy (v2) when the
// controller is available there; empty if neither.
std::pair<std::string, bool> findOwnCgroup(const std::string &controller)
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
        if (type == "cgroup" && hasWord(super, controller, ',') && v1Mount.empty()) {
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
        if (!v1Mount.empty() && hasWord(controllers, controller, ','))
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
    if (!hasWord(controllers, controller, ' '))
        return {};
    return {folder, true};
}

// The same, read once a run for each controller: every check makes its
// groups under it, and the machine's mount table is long.
std::pair<std::string, bool> ownCgroup(const std::string &controller)
{
    static std::mutex lock;
    static std::map<std::string, std::pair<std::string, bool>> found;
    std::lock_guard hold(lock);
    if (auto known = found.find(controller); known != found.end())
        return known->second;
    auto own = findOwnCgroup(controller);
    if (!own.first.empty())
        found.emplace(controller, own);
    return own;
}

// Removes a group's folder, which goes once the last process in it has
// been reaped.
void removeGroup(const std::string &path)
{
    for (int attempt = 0; attempt < 1000 && rmdir(path.c_str()) == -1 && errno == EBUSY; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A count in a flat keyed file of a cgroup ("key value" lines).
long keyed(const std::string &path, const std::string &wanted)
{
    std::ifstream events(path);
    std::string key;
    long count = 0;
    while (events >> key >> count)
        if (key == wanted)
            return count;
    return 0;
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

}  // namespace

std::string namespaceSuffix()
{
    struct stat info {};
    return "-ns" + std::to_string(stat("/proc/self/ns/pid", &info) == 0 ? info.st_ino : 0);
}

namespace {

// The groups named `prefix` + a PID (then maybe "-" and more) in `parent`,
// of this PID namespace, whose process has gone, and which are empty.
std::size_t removeStaleGroupsIn(const std::string &parent, const std::string &prefix)
{
    std::size_t removed = 0;
    std::error_code error;
    std::string ours = namespaceSuffix();
    for (const auto &entry : fs::directory_iterator(parent, error)) {
        std::string name = entry.path().filename();
        if (!name.starts_with(prefix) || !name.ends_with(ours))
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
    auto [parent, unified] = ownCgroup("pids");
    if (parent.empty())
        return std::nullopt;
    // In the unified hierarchy a controller reaches a child group only once
    // its parent passes it on (it may well do so already).
    if (unified)
        writeFile(parent + "/cgroup.subtree_control", "+pids");
    std::string path = parent + "/" + name + namespaceSuffix();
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
    removeGroup(path_);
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

std::optional<MemoryGroup> MemoryGroup::make(const std::string &name, std::size_t bytes)
{
    auto [parent, unified] = ownCgroup("memory");
    if (parent.empty())
        return std::nullopt;
    if (unified)
        writeFile(parent + "/cgroup.subtree_control", "+memory");
    std::string path = parent + "/" + name + namespaceSuffix();
    if (mkdir(path.c_str(), 0755) == -1)
        return std::nullopt;
    MemoryGroup group(path, unified);
    std::string limit = std::to_string(bytes);
    // Swap counts too, where the kernel accounts for it: a program must not
    // hold its memory by pushing the rest out to disk.
    bool set = unified ? writeFile(path + "/memory.max", limit)
                       : writeFile(path + "/memory.limit_in_bytes", limit);
    if (unified && access((path + "/memory.swap.max").c_str(), F_OK) == 0)
        set = set && writeFile(path + "/memory.swap.max", "0");
    if (!unified && access((path + "/memory.memsw.limit_in_bytes").c_str(), F_OK) == 0)
        set = set && writeFile(path + "/memory.memsw.limit_in_bytes", limit);
    if (!set)
        return std::nullopt;  // the destructor removes the folder
    return group;
}

MemoryGroup::MemoryGroup(MemoryGroup &&other) noexcept
    : path_(std::exchange(other.path_, {})), unified_(other.unified_)
{
}

MemoryGroup &MemoryGroup::operator=(MemoryGroup &&other) noexcept
{
    std::swap(path_, other.path_);
    std::swap(unified_, other.unified_);
    return *this;
}

MemoryGroup::~MemoryGroup()
{
    if (path_.empty())
        return;
    // Its processes are ended by the pids group or the sweep beside it.
    std::ifstream procs(path_ + "/cgroup.procs");
    for (pid_t pid; procs >> pid;)
        kill(pid, SIGKILL);
    removeGroup(path_);
}

long MemoryGroup::oomKills() const
{
    return unified_ ? keyed(path_ + "/memory.events", "oom_kill") : keyed(path_ + "/memory.oom_control", "oom_kill");
}

std::size_t removeStaleGroups(const std::string &prefix)
{
    std::size_t removed = 0;
    for (const char *controller : {"pids", "memory"}) {
        std::string parent = ownCgroup(controller).first;
        if (!parent.empty())
            removed += removeStaleGroupsIn(parent, prefix);
    }
    return removed;
}

bool joinGroup(const std::string &path)
{
    // "0" stands for the process that writes it.
    return writeFile(path + "/cgroup.procs", "0");
}

long limitHits(const std::string &path)
{
    return keyed(path + "/pids.events", "max");
}

long processesIn(const std::string &path)
{
    std::ifstream procs(path + "/cgroup.procs");
    long processes = 0;
    for (std::string line; std::getline(procs, line);)
        processes += !line.empty();
    return processes;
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

int taskLimit(const std::string &)
{
    return checkTaskLimit;
}

std::string limitWords(int tasks)
{
    return "the limit of " + std::to_string(tasks) + " processes and threads";
}

std::string programFilesText(const std::vector<ProgramFile> &files)
{
    std::string text;
    for (const auto &file : files) {
        std::string name = file.name;
        std::replace(name.begin(), name.end(), '\n', '?');  // a line a file
        text += std::to_string(file.device) + " " + std::to_string(file.inode) + " " + std::to_string(file.size) + " " +
                file.copy + "\t" + name + "\n";
    }
    return text;
}

std::vector<ProgramFile> programFilesFromText(const std::string &text)
{
    std::vector<ProgramFile> files;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        ProgramFile file;
        if (fields >> file.device >> file.inode >> file.size && fields.get() == ' ' &&
            std::getline(fields, file.copy, '\t') && std::getline(fields, file.name))
            files.push_back(std::move(file));
    }
    return files;
}

}  // namespace contain
