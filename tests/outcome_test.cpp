// A check's outcome from what came down its channel and how its process
// ended (label unit): only one whole record, for the check started, from a
// judge that exited by itself undisturbed, is taken; every other ending is
// a failure without a verdict, or, where no program can have run or the
// check ran out of its own time, incomplete. Never a pass.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "outcome.h"

namespace {

using frontend::Ending;
using frontend::Outcome;

const std::string test = "Relay/Timing.Check/One";
const std::string begin = R"({"begin": "Relay/Timing.Check/One"})" "\n";
const std::string passed = R"({"check": "Relay/Timing.Check/One", "result": "pass", "ms": 5})" "\n";

int exited(int code) { return code << 8; }
int killedBy(int signal) { return signal; }

struct Case {
    const char *name;
    std::string channel;  // what the judge sent
    int status;           // how its process ended, as waitpid gives it
    bool pastDeadline;
    std::string disturbed;
    Outcome::Result result;
    bool incomplete;
    std::string says;  // in the reason, or in why it was not run
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class Decided : public testing::TestWithParam<Case> {};

TEST_P(Decided, OnlyOneWholeRecordFromAJudgeThatEndedByItselfUndisturbedIsTaken)
{
    const Case &c = GetParam();
    Ending ending;
    ending.status = c.status;
    ending.pastDeadline = c.pastDeadline;
    ending.disturbed = c.disturbed;
    ending.limit = "60 s";
    Outcome outcome = frontend::decide(frontend::readChannel(c.channel, test), ending);
    EXPECT_EQ(outcome.result, c.result);
    EXPECT_EQ(outcome.incomplete, c.incomplete);
    std::string said;
    for (const auto &text : outcome.reasons)
        said += text + "\n";
    for (const auto &text : outcome.skips)
        said += text + "\n";
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
}

const std::string noVerdict = "the check ended without a verdict: ";

INSTANTIATE_TEST_SUITE_P(
    Unit, Decided,
    testing::Values(
        Case{"TheRecordOfAJudgeThatExited", begin + passed, exited(0), false, "", Outcome::Pass, false, ""},
        Case{"TheRecordOfAJudgeThatExitedAfterItsTime", begin + passed, exited(0), true, "", Outcome::Pass, false, ""},
        Case{"ARecordAndThenTheJudgeKilled", begin + passed, killedBy(SIGKILL), false, "", Outcome::Fail, false,
             noVerdict + "its judge was killed by SIGKILL after it sent its record"},
        Case{"ARecordOfAJudgeSeenStopped", begin + passed, exited(0), false, "its judge was stopped by a signal",
             Outcome::Fail, false, noVerdict + "its judge was stopped by a signal"},
        Case{"TwoRecords", begin + passed + passed, exited(0), false, "", Outcome::Fail, false,
             "where nothing more was due"},
        Case{"ARecordOfAnotherCheck", begin + R"({"check": "Relay/Timing.Check/Two", "result": "pass", "ms": 5})" "\n",
             exited(0), false, "", Outcome::Fail, false, "where its record was due"},
        Case{"ARecordWithoutItsBeginning", passed, exited(0), false, "", Outcome::Fail, false,
             "where its beginning was due"},
        Case{"ARecordCutShort", begin + passed.substr(0, passed.size() - 1), exited(0), false, "", Outcome::Fail,
             false, "its record was cut short"},
        Case{"NotARecord", begin + "PASS all good\n", exited(0), false, "", Outcome::Fail, false, "not a record"},
        Case{"BeganAndEndedWithoutARecord", begin, exited(0), false, "", Outcome::Fail, false,
             noVerdict + "its judge ended with exit status 0 before it sent its record"},
        Case{"BeganAndRanOutOfItsTime", begin, killedBy(SIGKILL), true, "", Outcome::Skip, true,
             "not checked: the check had not ended after its 60 s, its own time, not the program's"},
        Case{"BeganAndWasStoppedAtItsDeadline", begin, killedBy(SIGKILL), true, "its judge was stopped by a signal",
             Outcome::Fail, false, noVerdict + "its judge was stopped by a signal"},
        Case{"NeverBeganForItsSandbox", R"({"sandbox": "no user namespace"})" "\n", exited(2), false, "", Outcome::Skip, true,
             "not run: its sandbox could not be set up: no user namespace"},
        Case{"NeverBegan", "", killedBy(SIGKILL), false, "", Outcome::Skip, true,
             "not run: the check could not start (it was killed by SIGKILL)"},
        // A real-time signal has no name in the C library: its number is said.
        Case{"NeverBeganKilledByASignalWithoutAName", "", killedBy(40), false, "", Outcome::Skip, true,
             "not run: the check could not start (it was killed by signal 40)"},
        Case{"ARecordAndThenTheJudgeKilledByASignalWithoutAName", begin + passed, killedBy(40), false, "",
             Outcome::Fail, false, noVerdict + "its judge was killed by signal 40 after it sent its record"},
        Case{"StillSettingUpAtItsDeadline", "", killedBy(SIGKILL), true, "", Outcome::Skip, true,
             "not checked: the check had not begun after its 60 s, its own time, not the program's"}),
    [](const auto &info) { return std::string(info.param.name); });

// A check that signals-check itself could not start (its folder, its
// channel, its process) is not run and leaves the build incomplete, never
// failed; the run goes on with the others.
TEST(NotStarted, ACheckSignalsCheckCouldNotStartIsNotRunAndIncomplete)
{
    Outcome outcome = frontend::notStarted("making its folder: No space left on device");
    EXPECT_EQ(outcome.result, Outcome::Skip);
    EXPECT_TRUE(outcome.incomplete);
    EXPECT_FALSE(outcome.outOfTime);
    EXPECT_TRUE(outcome.reasons.empty());
    ASSERT_EQ(outcome.skips.size(), 1u);
    EXPECT_EQ(outcome.skips[0],
              "not run: signals-check could not start the check: making its folder: No space left on device");
}

}  // namespace
