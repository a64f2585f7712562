// What the tests of signals-check against hostile programs share: the
// fixtures (tests/hostile/, each built under the name of the program it
// stands in for), how signals-check is run on one, and the fixture of
// tests that run it in its sandbox as root and as an ordinary user.
#pragma once

#include <gtest/gtest.h>

#include <grp.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "contain.h"
#include "guard.h"
#include "harness.h"

namespace hostile {

using namespace harness;
namespace fs = std::filesystem;

// The checks the fixtures are run under: quick ones, whose program should
// end at once.
const char *const refusesZero = R"(no output ("0"))";
const char *const printsSeven = R"(terms or ends with status one ("7\n"))";

struct Hostile {
    const char *name;     // tests/hostile/NAME.cpp
    const char *program;  // the program it stands in for
    const char *check;    // signals-check --only
    const char *reason;   // what the report must say
    Output output = Output::Pipe;  // where signals-check's report goes
};

inline void PrintTo(const Hostile &h, std::ostream *out) { *out << h.name; }

// Where signals-check and the fixtures are run from: the build tree, or a
// copy of what the tests need.
struct Place {
    std::string checker = SIGNALS_CHECK;
    std::string fixtures = HOSTILE_DIR;
};

inline std::string binary(const Hostile &h, const Place &place = {})
{
    return place.fixtures + "/" + h.name + "/" + h.program;
}

// Copies signals-check, its checks and `fixtures` into `folder`, opened to
// every user, and says where they are: the build tree may lie in a folder
// that only its owner can enter (a clone in a private temporary folder,
// say), out of reach of an ordinary user and of the programs' own user.
inline Place copyWithinReach(const std::string &folder, std::span<const Hostile> fixtures)
{
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    Place place{folder + "/bin/signals-check", folder + "/hostile"};
    fs::path checker = SIGNALS_CHECK;
    for (const char *inside : {"/bin", "/libexec/signals-check", "/hostile"})
        fs::create_directories(folder + inside);
    fs::copy(checker, place.checker);
    fs::copy(checker.parent_path() / ".." / "libexec" / "signals-check", folder + "/libexec/signals-check",
             fs::copy_options::recursive);
    for (const Hostile &h : fixtures)
        fs::copy(fs::path(HOSTILE_DIR) / h.name, place.fixtures + "/" + h.name, fs::copy_options::recursive);
    return place;
}

inline std::vector<std::string> command(const Hostile &h, bool asNobody, const Place &place = {})
{
    std::vector<std::string> argv;
    if (asNobody)
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    // The report is read as text, also from a terminal (colour is tested
    // with the command-line conventions).
    for (std::string arg : {place.checker, std::string("--color=never"), std::string("--bin"),
                            place.fixtures + "/" + h.name, std::string("--only"), std::string(h.check),
                            std::string(h.program)})
        argv.push_back(arg);
    return argv;
}

inline std::string bytesOf(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Whether the process runs the binary at `path`, or the copy of it that
// signals-check runs (a build is copied as the run begins): the same name,
// in a folder of the copies of the signals-check `checker` (of any, when
// 0), and the same bytes.
inline bool runsBinary(const fs::path &proc, const std::string &path, pid_t checker = 0)
{
    std::error_code gone;
    fs::path exe = fs::read_symlink(proc / "exe", gone);
    if (gone)
        return false;
    if (exe == path)
        return true;
    std::string name = exe.filename().string();
    if (name.ends_with(" (deleted)"))
        name.resize(name.size() - std::string(" (deleted)").size());
    std::string copies = "signals-check-builds-" + (checker ? std::to_string(checker) + "-" : "");
    if (name != fs::path(path).filename() || !exe.parent_path().parent_path().filename().string().starts_with(copies))
        return false;
    // Each file compared once: a fork bomb's thousand processes run one.
    struct stat file {};
    if (stat((proc / "exe").c_str(), &file) != 0)
        return false;
    static std::map<std::tuple<std::string, dev_t, ino_t>, bool> known;
    auto [at, added] = known.try_emplace({path, file.st_dev, file.st_ino}, false);
    if (added)
        at->second = bytesOf(proc / "exe") == bytesOf(path);
    return at->second;
}

// The processes below this one that run a binary (zombies run nothing).
// Whatever signals-check leaves running comes back to this test process, a
// subreaper like signals-check, as its parents end: looking below it sees
// every process signals-check started, and none of the tests beside it.
inline std::vector<pid_t> running(const std::string &path)
{
    std::vector<pid_t> pids;
    for (pid_t pid : contain::below(getpid(), {}, contain::Scan::Thorough))
        if (runsBinary("/proc/" + std::to_string(pid), path))
            pids.push_back(pid);
    return pids;
}

// Waits until some process below this one runs the binary.
inline bool appears(const std::string &path, Duration timeout)
{
    auto deadline = Clock::now() + timeout;
    while (running(path).empty()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The sandbox of each check, as root and as an ordinary user (nobody, when
// the tests run as root; the user running them otherwise).
struct Who {
    const char *name;
    bool nobody;
};

inline void PrintTo(const Who &who, std::ostream *out) { *out << who.name; }

const Hostile escape = {"escape", "snooze", refusesZero, ""};
const Hostile hangEscape = {"hang_escape", "snooze", refusesZero, ""};
const Hostile hog = {"hog", "snooze", refusesZero, ""};

const Hostile judge = {"judge", "snooze", refusesZero, ""};
const Hostile forge = {"forge", "snooze", refusesZero, ""};
const Hostile controls = {"controls", "snooze", refusesZero, ""};
// What the tests of the sandbox copy, beside signals-check and its checks.
const Hostile sandboxFixtures[] = {escape, hangEscape, hog, judge, forge, controls};

// Every process on the machine that runs the binary, or the copy of it
// that the signals-check `checker` made (another test's is another's).
inline std::vector<pid_t> anywhere(const std::string &path, pid_t checker)
{
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto &entry : fs::directory_iterator("/proc", error)) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (runsBinary(entry.path(), path, checker))
            pids.push_back(std::stoi(name));
    }
    return pids;
}

inline std::string contents(const fs::path &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether this process (or, as `nobody`, user 65534) may make the
// namespaces of a sandbox (tried in a child, which changes nothing here),
// and whether the kernel holds signals to a Landlock domain.
inline bool kernelGrantsSandbox(bool asNobody)
{
    if (!contain::whyUnscoped().empty())
        return false;
    pid_t child = fork();
    if (child == 0) {
        if (asNobody && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                         setresuid(65534, 65534, 65534) != 0))
            _exit(1);
        if (unshare(CLONE_NEWUSER) != 0 || unshare(CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWIPC) != 0)
            _exit(1);
        _exit(0);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class Sandboxed : public testing::TestWithParam<Who> {
protected:
    void SetUp() override
    {
        nobody_ = GetParam().nobody && getuid() == 0;
        if (GetParam().nobody && !nobody_)
            GTEST_SKIP() << "the tests do not run as root: the other case runs as this ordinary user";
        if (nobody_ && access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "no setpriv(1) to run signals-check as an ordinary user";
        // signals-check, its checks and the fixtures, in a folder that
        // nobody may enter too, with a home folder of the user's own.
        place_ = copyWithinReach(copy_.path(), sandboxFixtures);
        home_ = copy_.path() + "/home";
        fs::create_directory(home_);
        std::ofstream(home_ + "/keep") << "kept\n";
        std::ofstream(home_ + "/secret") << secret_ << "\n";
        if (nobody_) {
            for (const std::string &path : {home_, home_ + "/keep", home_ + "/secret"})
                ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        }
        fs::permissions(home_, fs::perms::owner_all);
        fs::permissions(home_ + "/secret", fs::perms::owner_read | fs::perms::owner_write);
    }

    // A Unix socket listening at `path` ('@' first: in the abstract
    // namespace), which anyone may connect to.
    static int listenUnix(const std::string &path)
    {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
        if (path[0] == '@')
            address.sun_path[0] = '\0';
        auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
        if (fd == -1 || bind(fd, reinterpret_cast<sockaddr *>(&address), size) == -1 || listen(fd, 16) == -1)
            return -1;
        if (path[0] != '@')
            chmod(path.c_str(), 0777);
        return fd;
    }

    // Tells a fixture what it reads with setting() (hostile/settings.h).
    void tell(const Hostile &h, const std::vector<std::string> &settings)
    {
        std::ofstream file(place_.fixtures + "/" + h.name + "/settings");
        for (const auto &line : settings)
            file << line << "\n";
    }

    // The report's line on the sandbox; the test is not run without all of
    // it, but only where the kernel truly refuses it: where it grants the
    // namespaces, a sandbox not set up is a fault, not a reason to skip.
    bool complete(const std::string &report)
    {
        return report.find("sandbox: each check in user, PID, mount, network and IPC namespaces") !=
               std::string::npos;
    }
    void skipUnlessGranted(const std::string &report)
    {
        if (complete(report))
            return;
        if (kernelGrantsSandbox(nobody_))
            FAIL() << "the kernel grants the sandbox here, and it was not set up:\n" << report;
        GTEST_SKIP() << "the kernel grants no full sandbox here:\n" << report;
    }

    bool nobody_ = false;
    TempDir copy_;
    Place place_;
    std::string home_;
    std::string secret_ = "secret-" + std::to_string(getpid()) + "-" + GetParam().name;
};

}  // namespace hostile
