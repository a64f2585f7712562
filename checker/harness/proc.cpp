/*
 * Answers questions about a process by parsing the text that Linux keeps for it under /proc, read
 * afresh at each call, with nothing remembered in between. Questions about a whole program usually
 * list its threads with threadsOf, then read each thread's own file and combine the answers. A
 * process or thread may end between the listing and the reading, so a file that cannot be opened
 * gives a default value, not an exception. The syscall, fd and maps entries are read while a
 * contain::AsProgramsUser object is in scope; status, stat, children and schedstat are read
 * without one.
 */
#include "proc.h"

#include <sys/syscall.h>
#include <sys/uio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "guard.h"

namespace harness {

// Opening the directory with an error code makes a process that has gone an empty listing instead
// of an exception. With pid 50 and threads 70, 50 and 60, the order returned is 50, 60, 70.
std::vector<pid_t> threadsOf(pid_t pid)
{
    std::vector<pid_t> threads;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        pid_t tid = std::atoi(entry.path().filename().c_str());
        // atoi gives 0 for a name that is not a number, which is no thread ID.
        if (tid > 0)
            threads.push_back(tid);
    }
    // The first thread's ID is the process's.
    std::sort(threads.begin(), threads.end(), [pid](pid_t a, pid_t b) { return a == pid || (b != pid && a < b); });
    return threads;
}

long inSystemCall(pid_t pid)
{
    // Declared before the stream, so that it is in force when the file is opened and outlives it:
    // the kernel shows this file only to a reader with ptrace access to the process.
    contain::AsProgramsUser owner;
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    syscall >> number;
    return number;
}

// /proc/TID opens for any thread's ID, though a listing of /proc shows only the first threads, so
// inSystemCall takes a thread as it would a process.
bool inSystemCallInAnyThread(pid_t pid, long number)
{
    auto threads = threadsOf(pid);
    return std::any_of(threads.begin(), threads.end(), [number](pid_t tid) { return inSystemCall(tid) == number; });
}

bool isWriting(pid_t pid, int fd)
{
    for (pid_t tid : threadsOf(pid)) {
        contain::AsProgramsUser owner;
        std::ifstream syscall("/proc/" + std::to_string(tid) + "/syscall");
        long number = -1;
        std::string firstArgument;
        syscall >> number >> firstArgument;
        // The file gives the call's number in decimal, then its arguments in hexadecimal: on
        // x86-64, "1 0x4 ..." is a write to descriptor 4. A running thread's file holds a single
        // word, which leaves firstArgument empty and fails the test. Only write itself counts, not
        // writev or its like.
        if (number == SYS_write && firstArgument.starts_with("0x") &&
            std::strtol(firstArgument.c_str() + 2, nullptr, 16) == fd)
            return true;
    }
    return false;
}

std::uint64_t procSignals(pid_t pid, std::string_view field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The colon makes the whole field name match, not just its beginning.
    std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.starts_with(prefix))
            return std::stoull(line.substr(prefix.size()), nullptr, 16);
    // Also the answer for a process that has gone, so a caller cannot tell that from an empty set.
    return 0;
}

Blocked blockedSignals(pid_t pid)
{
    auto threads = threadsOf(pid);
    // Without this return, a process with no threads left would seem to block every signal, since
    // byAll starts with all bits set.
    if (threads.empty())
        return {};
    // Each start value leaves the first mask unchanged: all ones for the AND, zero for the OR.
    // Masks 0x200 and 0x600 then give byAll 0x200 and bySome 0x600, and differ() is true.
    Blocked blocked{~std::uint64_t{0}, 0};
    for (pid_t tid : threads) {
        std::uint64_t mask = procSignals(tid, "SigBlk");
        blocked.byAll &= mask;
        blocked.bySome |= mask;
    }
    return blocked;
}

bool signalDue(pid_t pid)
{
    // The shared set belongs to the whole process, so one read serves every thread. If it is 0x200
    // and one thread blocks 0x200 while another blocks nothing, the second can take the signal and
    // the answer is true.
    std::uint64_t shared = procSignals(pid, "ShdPnd");
    auto threads = threadsOf(pid);
    return std::any_of(threads.begin(), threads.end(), [shared](pid_t tid) {
        return ((procSignals(tid, "SigPnd") | shared) & ~procSignals(tid, "SigBlk")) != 0;
    });
}

// atol skips the tab after the colon, so "PPid:\t12" gives 12. A field that is there but holds no
// number gives 0, not -1.
long statusNumber(pid_t pid, std::string_view field)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(file, line);)
        if (line.starts_with(prefix))
            return std::atol(line.c_str() + prefix.size());
    return -1;
}

bool handlerDue(pid_t tid)
{
    std::ifstream file("/proc/" + std::to_string(tid) + "/status");
    // Filled in one pass, so that the sets compared come from one reading of the file. A field not
    // found counts as an empty set, which makes the answer false for a thread that has ended.
    std::map<std::string, std::uint64_t> sets;
    long threads = 0;
    for (std::string line; std::getline(file, line);) {
        auto colon = line.find(':');
        std::string field = line.substr(0, colon);
        if (field == "Threads")
            threads = std::atol(line.c_str() + colon + 1);
        else if (field == "SigPnd" || field == "ShdPnd" || field == "SigBlk" || field == "SigCgt")
            sets[field] = std::strtoull(line.c_str() + colon + 1, nullptr, 16);
    }
    // With SigPnd 0, ShdPnd 0x200 and SigCgt 0x200, nothing blocked, the answer is true for one
    // thread and false for two.
    std::uint64_t pending = sets["SigPnd"] | (threads == 1 ? sets["ShdPnd"] : 0);
    return (pending & ~sets["SigBlk"] & sets["SigCgt"]) != 0;
}

std::vector<pid_t> childrenByThread(pid_t pid)
{
    std::vector<pid_t> all;
    std::error_code error;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::vector<std::string> ids;
    for (const auto &task : std::filesystem::directory_iterator(tasks, error))
        ids.push_back(task.path().filename());
    // The names stay texts for building paths but are compared as numbers: as texts, "1000" would
    // come before "999".
    std::sort(ids.begin(), ids.end(), [](const auto &a, const auto &b) { return std::stol(a) < std::stol(b); });
    for (const auto &id : ids) {
        std::ifstream file(tasks + "/" + id + "/children");
        for (pid_t child = 0; file >> child;)
            all.push_back(child);
    }
    return all;
}

namespace {

// Linux lists a thread's children in /proc in the order it forked them.
std::vector<pid_t> childrenOfThread(pid_t pid, pid_t tid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/children");
    std::vector<pid_t> children;
    for (pid_t child; file >> child;)
        children.push_back(child);
    return children;
}

// When the process started, in clock ticks after boot (field 22 of stat).
unsigned long long startTime(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(file, text);
    // The command name stands in parentheses and may itself hold spaces or parentheses, so fields
    // can be counted only from the last one. Two characters further on is the state, field 3.
    auto close = text.rfind(')');
    std::istringstream fields(close == std::string::npos ? "" : text.substr(close + 2));
    std::string field;
    // i is the number of the field to be read next: the loop drops fields 3 to 21 and stops with
    // field 22 next.
    for (int i = 3; i < 22 && fields >> field;)
        ++i;
    unsigned long long ticks = 0;
    fields >> ticks;
    return ticks;
}

}  // namespace

std::vector<pid_t> childrenOf(pid_t pid)
{
    auto threads = threadsOf(pid);
    // The kernel's own order is enough for one thread, and no start times need reading. A process
    // that has ended comes here too and gets an empty list.
    if (threads.size() <= 1)
        return childrenOfThread(pid, pid);
    // Each thread forks children of its own: all of them, in the order
    // they started (a tick apart at best, then by ID).
    std::vector<std::pair<unsigned long long, pid_t>> started;
    for (pid_t tid : threads)
        for (pid_t child : childrenOfThread(pid, tid))
            started.emplace_back(startTime(child), child);
    // Pairs compare by ticks, then by ID: (500, 90), (498, 95) and (500, 88) give the children 95,
    // 88, 90.
    std::sort(started.begin(), started.end());
    std::vector<pid_t> children;
    for (const auto &[ticks, child] : started)
        children.push_back(child);
    return children;
}

namespace {

std::optional<Stat> readStatFile(const std::string &path)
{
    std::ifstream file(path);
    std::string text;
    if (!std::getline(file, text))
        return std::nullopt;
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream rest(text.substr(close + 1));
    Stat stat;
    pid_t ppid = 0;
    rest >> stat.state >> ppid >> stat.pgrp;
    if (!rest)
        return std::nullopt;
    // Field 20, num_threads, 15 fields after the process group.
    std::string skipped;
    // field is the number of the next field: the 14 fields from 6 to 19 are dropped, and the next
    // one read is field 20.
    for (int field = 6; field < 20 && rest >> skipped;)
        ++field;
    // A count of 1 makes readStat keep the first thread's state as it is.
    if (!(rest >> stat.threads))
        stat.threads = 1;
    return stat;
}

std::string taskPath(pid_t pid, pid_t tid, const char *file)
{
    return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/" + file;
}

}  // namespace

std::optional<Stat> readStat(pid_t pid)
{
    auto stat = readStatFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat || stat->threads <= 1 || stat->state == 'Z' || stat->state == 'X')
        return stat;
    const std::string order = "RDtTS";  // the first that any thread is in wins
    // A rank in `order`, lower being stronger; its size, 5, means that no thread has been read
    // yet. Threads in S, S and D have ranks 4, 4 and 1, so the process is shown as D.
    std::size_t state = order.size();
    for (pid_t tid : threadsOf(pid))
        if (auto thread = readStatFile(taskPath(pid, tid, "stat"))) {
            // A state not listed is taken as running: never asleep unseen.
            auto at = order.find(thread->state);
            state = std::min(state, at == std::string::npos ? 0 : at);
        }
    stat->state = state < order.size() ? order[state] : stat->state;
    return stat;
}

InCall inCall(pid_t pid, pid_t tid)
{
    contain::AsProgramsUser owner;
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall");
    InCall call;
    // A running thread's file holds the word "running". A fresh InCall is returned because the
    // failed read may have set call.number to 0, which can be a real call's number.
    if (!(file >> call.number))
        return {};
    // After the number come six arguments, then the stack pointer and program counter, which are
    // left unread. A thread blocked outside any call shows -1 and just those last two, so args
    // means something only when number is not -1.
    for (auto &arg : call.args) {
        std::string text;
        if (!(file >> text))
            break;
        arg = std::stoul(text, nullptr, 16);
    }
    return call;
}

std::uint64_t waitLetsIn(pid_t tid, const InCall &call)
{
    bool awaits = call.number == SYS_rt_sigtimedwait;
    if (!awaits && call.number != SYS_rt_sigsuspend)
        return 0;
    std::uint64_t set = 0;
    iovec local{&set, sizeof set};
    // Both calls take the address of their signal set as first argument. It is an address in the
    // program's memory, not in this process's.
    iovec remote{reinterpret_cast<void *>(call.args[0]), sizeof set};
    if (process_vm_readv(tid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(sizeof set))
        return 0;
    // sigtimedwait names the signals it waits for, sigsuspend those it keeps out: 0x200 means
    // signal 10 alone for the first, and all but signal 10 for the second.
    return awaits ? set : ~set;
}

char threadState(pid_t pid, pid_t tid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
    std::string text;
    std::getline(file, text);
    auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

std::string fdTarget(pid_t pid, unsigned long fd)
{
    std::error_code error;
    contain::AsProgramsUser owner;
    // On an error, read_symlink returns an empty path, so `error` itself need not be looked at.
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
}

unsigned long long threadRuntime(pid_t pid, pid_t tid)
{
    std::ifstream file(taskPath(pid, tid, "schedstat"));
    unsigned long long ns = 0;
    file >> ns;
    return ns;
}

bool maps(pid_t pid, std::string_view name)
{
    contain::AsProgramsUser owner;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.ends_with(name))
            return true;
    return false;
}

unsigned long long runtime(pid_t pid, long threads)
{
    // /proc/PID/schedstat counts the first thread alone, which is the whole process only when it
    // has no other. The caller's count saves listing the threads each time.
    if (threads <= 1) {
        std::ifstream file("/proc/" + std::to_string(pid) + "/schedstat");
        unsigned long long ns = 0;
        file >> ns;
        return ns;
    }
    unsigned long long total = 0;
    for (pid_t tid : threadsOf(pid))
        total += threadRuntime(pid, tid);
    return total;
}

}  // namespace harness
