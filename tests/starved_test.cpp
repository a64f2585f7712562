// A program's end against a deadline, on a machine too busy to run it: the
// time it spent ready to run but kept from a CPU is not counted against it,
// while a program asleep (waiting for what never comes) gets no more time.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "harness.h"

using namespace harness;

namespace {

struct Case {
    const char *name;
    std::vector<std::string> argv;
    bool ends;  // within the deadline, once the time it was kept waiting is given back
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class Deadline : public testing::TestWithParam<Case> {};

TEST_P(Deadline, OnlyTheTimeAProgramWasKeptFromACpuIsGivenBack)
{
    Process p(GetParam().argv[0], {.argv = GetParam().argv});
    auto began = Clock::now();
    auto group = p.waitGroup(300ms);
    auto took = Clock::now() - began;
    EXPECT_EQ(group.ended, GetParam().ends);
    if (GetParam().ends) {
        ASSERT_TRUE(group.program.has_value());
        EXPECT_TRUE(WIFEXITED(*group.program) && WEXITSTATUS(*group.program) == 0);
        // It was kept waiting past the deadline: the wait went on for it.
        EXPECT_GT(took, 300ms);
    } else {
        EXPECT_LT(took, 2s);  // asleep, it waited for no CPU
    }
}

const Case cases[] = {
    // 200 ms of work, against a deadline of 300 ms, on a CPU it shares with
    // two busy processes: it needs 600 ms or more.
    {"KeptWaitingBesideBusyLoops", {STARVED, "200"}, true},
    {"AsleepForever", {"/bin/sleep", "30"}, false},
};

INSTANTIATE_TEST_SUITE_P(Starved, Deadline, testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
