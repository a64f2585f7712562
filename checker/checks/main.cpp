// The checks of the five programs, as one GoogleTest program. CTest runs it
// against this build; signals-check lists the checks with it and runs it,
// one check at a time, against any folder of programs, in a sandbox, as
// the judge of that check (see guard.h: nothing the programs do reaches
// it).
//
//   checks --signals-check-list
//   checks --gtest_filter=TEST [--signals-check-record=FD]
//
// --signals-check-list writes each check of the registry (registry.h) as
// a line of JSON: {"test", "id", "program", "kind", "words", "weight",
// "usual_ms", "usual_ms_per_stress_run", "deadline_ms",
// "deadline_ms_per_stress_run", "waits"}, all its registry entry says.
//
// With --signals-check-record, the judge sends what the check found down
// descriptor FD, a pipe whose other end only signals-check holds and which
// no program inherits: that it began, and its own record (record.h), as
// protocol.h says.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "harness.h"
#include "protocol.h"
#include "registry.h"

namespace {

using Json = nlohmann::ordered_json;

std::string nameOf(const testing::TestInfo &info)
{
    return std::string(info.test_suite_name()) + "." + info.name();
}

// The check's own record, as the channel carries it.
protocol::Record recordOf(const testing::TestInfo &info)
{
    const testing::TestResult &result = *info.result();
    protocol::Record record{nameOf(info),
                            result.Skipped() ? protocol::Result::Skip
                            : result.Failed() ? protocol::Result::Fail
                                              : protocol::Result::Pass,
                            static_cast<long>(result.elapsed_time()), harness::record()};
    // A failure or a skip the check did not word (an exception from the
    // harness words its own): said as what it is.
    if (result.Failed() && record.findings.reasons.empty())
        record.findings.reasons.push_back("the check failed without saying why: a fault of the checks themselves");
    if (result.Skipped() && record.findings.notRun.empty())
        record.findings.notRun.push_back("not run");
    return record;
}

class Channel : public testing::EmptyTestEventListener {
public:
    explicit Channel(int fd) : fd_(fd) {}

    void OnTestStart(const testing::TestInfo &info) override
    {
        send(protocol::Begin{nameOf(info)});
    }

    void OnTestEnd(const testing::TestInfo &info) override { send(recordOf(info)); }

private:
    // Whole, or not at all: a pipe takes a write of any size in parts.
    void send(const protocol::Message &message)
    {
        std::string text = protocol::encode(message);
        for (std::size_t done = 0; done < text.size();) {
            ssize_t n = write(fd_, text.data() + done, text.size() - done);
            if (n == -1 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }

    int fd_;
};

int list()
{
    std::vector<std::string> unknown;
    for (const auto &check : checks::catalogue(unknown))
        std::cout << Json{{"test", check.test},
                          {"id", check.id()},
                          {"program", check.program},
                          {"kind", checks::name(check.kind)},
                          {"words", check.words},
                          {"weight", check.weight},
                          {"usual_ms", check.usual.ms},
                          {"usual_ms_per_stress_run", check.usual.perStressRunMs},
                          {"deadline_ms", check.deadline.ms},
                          {"deadline_ms_per_stress_run", check.deadline.perStressRunMs},
                          {"waits", check.waits}}
                         .dump()
                  << "\n";
    for (const auto &test : unknown)
        std::cerr << "checks: " << test << " is missing from the registry of checks (registry.cpp)\n";
    return unknown.empty() ? 0 : 2;
}

}  // namespace

int main(int argc, char **argv)
{
    // First, before any program starts.
    harness::becomeJudge();
    testing::InitGoogleTest(&argc, argv);
    const std::string option(protocol::recordOption);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--signals-check-list") == 0)
            return list();
        if (std::strncmp(argv[i], option.c_str(), option.size()) != 0)
            continue;
        int fd = std::atoi(argv[i] + option.size());
        if (fd < 3 || fcntl(fd, F_SETFD, FD_CLOEXEC) == -1) {
            std::fprintf(stderr, "checks: %s: no such descriptor\n", argv[i]);
            return 2;
        }
        testing::UnitTest::GetInstance()->listeners().Append(new Channel(fd));
    }
    return RUN_ALL_TESTS();
}
