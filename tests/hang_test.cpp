// A run is called hung as soon as every process of it waits for a signal
// that nothing is left to send, and never where a timer of its own, a
// pending signal or a process still running can end the wait.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

using namespace harness;

namespace {

std::string fixture() { return std::string(FIXTURE_DIR) + "/hang_ways"; }

struct Way {
    const char *name;      // the fixture's argument
    const char *hung;      // what the report says it waits in; null: not hung
    bool ends = false;     // it ends by itself within the wait
};

void PrintTo(const Way &way, std::ostream *out) { *out << way.name; }

const Way ways[] = {
    {"pause", "hang_ways waits for ever in pause()"},
    {"sigwait", "hang_ways waits for ever in sigwait()"},
    {"signalfd", "hang_ways waits for ever in read() of a signalfd"},
    {"child-pauses", "hang_ways waits for ever in wait(); its child"},
    {"alarm", nullptr, true},
    {"signalfd-alarm", nullptr, true},
    {"posix-timer", nullptr, true},
    {"alarm-blocked", nullptr},
    {"sigsuspend-stopped", nullptr},  // held by the kernel before it is made, its signal due once it is
    {"child-spins", nullptr},
};

class Hang : public testing::TestWithParam<Way> {};

TEST_P(Hang, IsCalledAtOnceAndOnlyWhereNothingIsLeftToEndTheWait)
{
    const Way &way = GetParam();
    Process p(fixture(), {.argv = {"hang_ways", way.name}});
    ASSERT_EQ(p.readLine(5s), "waiting");
    auto began = Clock::now();
    auto status = p.wait(4s);
    auto took = Clock::now() - began;
    if (way.hung) {
        EXPECT_FALSE(status.has_value());
        EXPECT_LT(took, 2s) << "a hang is judged when it happens, not at the deadline";
        EXPECT_NE(p.hang().find(way.hung), std::string::npos) << p.hang();
        return;
    }
    EXPECT_EQ(p.hang(), "");
    if (way.ends) {
        ASSERT_TRUE(status.has_value()) << "it ends by itself, and was not cut short";
        EXPECT_TRUE(exitedWith(*status, 0));
    } else {
        EXPECT_FALSE(status.has_value());
        EXPECT_GE(took, 4s) << "a process that runs can still send: waited to the deadline";
    }
}

INSTANTIATE_TEST_SUITE_P(Waits, Hang, testing::ValuesIn(ways), [](const auto &info) {
    std::string name = info.param.name;
    std::erase(name, '-');
    return name;
});

// A read of the program's output stops too when it has hung: no output
// can come any more.
TEST(Hang, EndsAReadOfTheOutput)
{
    Process p(fixture(), {.argv = {"hang_ways", "pause"}});
    ASSERT_EQ(p.readLine(5s), "waiting");
    auto began = Clock::now();
    EXPECT_EQ(p.readLine(4s), std::nullopt);
    EXPECT_LT(Clock::now() - began, 2s);
    EXPECT_NE(p.hang().find("pause()"), std::string::npos);
}

// While the check has a signal to send later, nothing is hung.
TEST(Hang, NeverWhileTheCheckHasASendScheduled)
{
    Process p(fixture(), {.argv = {"hang_ways", "pause"}});
    ASSERT_EQ(p.readLine(5s), "waiting");
    SendScheduled scheduled;
    auto began = Clock::now();
    EXPECT_FALSE(p.wait(1500ms).has_value());
    EXPECT_GE(Clock::now() - began, 1500ms);
    EXPECT_EQ(p.hang(), "");
}

}  // namespace
