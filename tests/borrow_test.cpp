// A build is its own: a program swapped for another build's while the run
// goes on, a hard link to another build's program, and a folder or a link
// named with escape codes, as root and as an ordinary user. What a build
// is checked as is what it held as the run began, no build passes on
// another's files, and no name of a build's reaches its reader raw.
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "hostile_run.h"

using namespace hostile;

namespace {

class Borrowed : public Sandboxed {
protected:
    // A folder of the class, whose programs are copies of `programs`
    // (each a path), under their own names.
    std::string build(const std::string &name, const std::vector<std::pair<std::string, std::string>> &programs)
    {
        std::string folder = copy_.path() + "/class/" + name;
        fs::create_directories(folder);
        for (const auto &[program, from] : programs)
            fs::copy_file(from, folder + "/" + program);
        for (const auto &path : {copy_.path() + "/class", folder})
            fs::permissions(path, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        return folder;
    }

    // A file the ordinary user may write too.
    std::string writable(const std::string &name)
    {
        std::string path = copy_.path() + "/" + name;
        std::ofstream(path).flush();
        if (nobody_) {
            EXPECT_EQ(chown(path.c_str(), 65534, 65534), 0);
        }
        return path;
    }

    // signals-check over the builds, as nobody for that case.
    std::unique_ptr<Process> start(const std::vector<std::string> &builds, const std::vector<std::string> &options)
    {
        std::vector<std::string> argv;
        if (nobody_)
            argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        argv.insert(argv.end(), {place_.checker, "--color=never"});
        for (const auto &folder : builds)
            argv.insert(argv.end(), {"--bin", folder});
        argv.insert(argv.end(), options.begin(), options.end());
        return std::make_unique<Process>(argv[0], Options{.argv = argv, .env = {"HOME=" + home_}});
    }
};

// Whether some process below this one runs a program of this name.
bool runs(const std::string &name)
{
    for (pid_t pid : contain::below(getpid(), {}, contain::Scan::Thorough)) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            return true;
    }
    return false;
}

const char *const sixLines = "writes the six lines and all three end with zero";

TEST_P(Borrowed, AProgramSwappedForAnotherBuildsWhileTheRunGoesOnIsNeverCheckedAsThatBuilds)
{
    // The second build's relay becomes a link to the first's, put in place
    // at once: a hard link (a file of its own folder again, which its
    // sandbox shows) as the run begins or once the first relay runs, or a
    // symbolic link as the run begins.
    struct Swap {
        const char *name;
        bool once, hard;
    };
    for (const Swap &swap : {Swap{"hard", false, true}, Swap{"hard-late", true, true}, Swap{"symbolic", false, false}}) {
        SCOPED_TRACE(swap.name);
        bool once = swap.once;
        std::string good = build(std::string("good-") + swap.name, {{"relay", RELAY}});
        std::string bad = build(std::string("bad-") + swap.name, {{"relay", FAULTY_RELAY}});
        std::string json = writable("results.json");
        auto p = start({good, bad}, {"--jobs", "2", "--only", sixLines, "--json", json, "relay"});
        // (A run over before any relay is seen swaps nothing, and must
        // still fail the second build.)
        if (once) {
            EXPECT_TRUE(waitUntil([&] { return runs("relay") || !p->running(); }, 60s));
        }
        if (swap.hard) {
            ASSERT_EQ(link((good + "/relay").c_str(), (bad + "/swapped").c_str()), 0) << std::strerror(errno);
        } else {
            fs::create_symlink(good + "/relay", bad + "/swapped");
        }
        fs::rename(bad + "/swapped", bad + "/relay");
        std::string report = p->readAll(180s);
        auto status = p->wait(10s);
        ASSERT_TRUE(status) << report;
        skipUnlessGranted(report);
        if (HasFatalFailure() || IsSkipped())
            return;
        EXPECT_TRUE(exitedWith(*status, 1)) << describeStatus(*status) << "\n" << report;
        auto results = nlohmann::json::parse(contents(json));
        ASSERT_EQ(results["builds"].size(), 2u) << report;
        EXPECT_EQ(results["builds"][1]["verdict"], "fail") << report;
    }
}

// A hard link cannot say which build made it: both are refused. A link out
// of a build's folder to another build's program refuses the build that
// made it, and the other is checked.
TEST_P(Borrowed, AProgramThatIsTheSameFileAsAnotherBuildsIsRefusedInBothNamingTheOther)
{
    std::string ada = build("ada", {{"relay", RELAY}});
    std::string bob = build("bob", {});
    ASSERT_EQ(link((ada + "/relay").c_str(), (bob + "/relay").c_str()), 0) << std::strerror(errno);
    auto p = start({ada, bob}, {"--only", sixLines, "relay"});
    std::string report = p->readAll(180s);
    auto status = p->wait(10s);
    ASSERT_TRUE(status) << report;
    skipUnlessGranted(report);
    if (HasFatalFailure() || IsSkipped())
        return;
    EXPECT_TRUE(exitedWith(*status, 1)) << describeStatus(*status) << "\n" << report;
    EXPECT_NE(report.find("FAIL  relay       is the same file as " + bob + "/relay"), std::string::npos) << report;
    EXPECT_NE(report.find("FAIL  relay       is the same file as " + ada + "/relay"), std::string::npos) << report;
    EXPECT_EQ(report.find("PASS  relay"), std::string::npos) << report;

    std::string cy = build("cy", {});
    fs::create_symlink(ada + "/relay", cy + "/relay");
    std::string json = writable("results.json");
    p = start({ada, cy}, {"--only", sixLines, "--json", json, "relay"});
    report = p->readAll(180s);
    status = p->wait(10s);
    ASSERT_TRUE(status) << report;
    EXPECT_TRUE(exitedWith(*status, 1)) << describeStatus(*status) << "\n" << report;
    EXPECT_NE(report.find("FAIL  relay       is the same file as " + ada + "/relay"), std::string::npos) << report;
    auto results = nlohmann::json::parse(contents(json));
    ASSERT_EQ(results["builds"].size(), 2u) << report;
    EXPECT_EQ(results["builds"][0]["verdict"], "pass") << report;
    EXPECT_EQ(results["builds"][1]["verdict"], "fail") << report;
}

TEST_P(Borrowed, AFolderOrALinkNamedWithEscapeCodesReachesNoReaderRaw)
{
    std::string plain = build("plain", {{"relay", RELAY}});
    std::string named = build("e\x1b[31mvil\xc2\x9b\xe2\x80\xae", {});
    std::string outside = copy_.path() + "/x\x1b[2J\r";
    fs::copy_file(RELAY, outside);
    fs::create_symlink(outside, named + "/relay");
    std::string csv = writable("results.csv"), json = writable("results.json"), html = writable("results.html");
    auto p = start({plain, named}, {"--only", sixLines, "--csv", csv, "--json", json, "--html", html, "relay"});
    std::string report = p->readAll(180s);
    auto status = p->wait(10s);
    ASSERT_TRUE(status) << report;
    skipUnlessGranted(report);
    if (HasFatalFailure() || IsSkipped())
        return;
    EXPECT_TRUE(exitedWith(*status, 1)) << describeStatus(*status) << "\n" << report;
    EXPECT_NE(report.find("is a link to a file outside the build's folder"), std::string::npos) << report;
    for (const auto &[output, text] : {std::pair<std::string, std::string>{"the report", report},
                                       {"the spreadsheet", contents(csv)},
                                       {"JSON", contents(json)},
                                       {"the page", contents(html)}}) {
        SCOPED_TRACE(output);
        EXPECT_NE(text.find("\\x1b[31mvil"), std::string::npos) << text;
        for (const std::string raw : {"\x1b", "\xc2\x9b", "\xe2\x80\xae", "\x1b[2J\r"})
            EXPECT_EQ(text.find(raw), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Hostile, Borrowed, testing::Values(Who{"Root", false}, Who{"Nobody", true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
