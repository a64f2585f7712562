#include "registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace checks {

namespace {

enum class Place { Busy, Waits };
using enum Kind;
using enum Place;

struct Entry {
    const char *test;  // "Suite.Name" or "Prefix/Suite.Name", without the parameter
    const char *program;
    Kind kind;
    // Each case's points in the score, when required (advice weighs
    // nothing): 10 for a program's orders of signal events, the lesson's
    // core; 3 for a check of the signal mechanism (a mask, a handler, a
    // wait, a race); 2 for one whole behaviour; 1 for a row of an input
    // table. The reasons are in doc/checks.md.
    int weight;
    // Each case's usual time: the median of three full checks of this
    // suite's own programs at --jobs 4, on a 15-CPU machine shared with
    // other work; 10 ms where it takes less. The estimate of the time
    // left starts from it (see doc/class.md).
    Time usual;
    // Waits: it spends nearly all its time waiting for the program's own
    // times and uses next to no CPU, so it runs beside the others without
    // taking one of the --jobs places, which would otherwise stand idle
    // for seconds each: unstoppable's next greeting, five seconds apart,
    // snooze's alarm, one or two seconds away, and the second whose pair
    // tells how launcher writes its numbers. (An exploration starts many
    // runs at a time, and takes a place like any other.)
    Place place;
    const char *words;
    // A minute, whatever a program does; the stress runs, a tenth of a
    // second more each.
    Time deadline = {60000};
};

const Entry entries[] = {
    // unstoppable
    {"Unstoppable.ABurstOfSigintNeverGarblesALine", "unstoppable", Required, 3, {7000}, Waits,
     "a burst of sigint never garbles a line"},
    {"Unstoppable.ACtrlCWhileTheGreetingIsWrittenGivesEachLineOnce", "unstoppable", Required, 3, {8100}, Waits,
     "a ctrl c while the greeting is written gives each line once"},
    {"Unstoppable.AnswersEveryCtrlCWithItsOwnLineAndRunsOn", "unstoppable", Required, 3, {10}, Waits,
     "answers every ctrl c with its own line and runs on"},
    {"Unstoppable.CtrlCDoesNotRestartThePeriod", "unstoppable", Required, 3, {4500}, Waits,
     "ctrl c does not restart the period"},
    {"Unstoppable.EachLineReachesAFileWhenWritten", "unstoppable", Required, 1, {10}, Waits,
     "each line reaches a file when written"},
    {"Unstoppable.FailedHandlerInstallationIsReported", "unstoppable", Required, 1, {10}, Waits,
     "failed handler installation is reported"},
    {"Unstoppable.OtherSignalsStayPendingAndHaveNoEffect", "unstoppable", Required, 3, {5000}, Waits,
     "other signals stay pending and have no effect"},
    {"Unstoppable.SigkillEndsIt", "unstoppable", Required, 1, {10}, Waits,
     "sigkill ends it"},
    {"Unstoppable/Greetings.FirstAtOnceThenOneEveryFiveSecondsWithItsOwnPid", "unstoppable", Required, 1, {5000}, Waits,
     "first at once then one every five seconds with its own pid"},
    // relay
    {"Relay.CtrlCHasNoEffectOnAnyOfTheThreeProcesses", "relay", Required, 3, {150}, Busy,
     "ctrl c has no effect on any of the three processes"},
    {"Relay.CtrlCWhileTheTokenIsOnItsWayHasNoEffect", "relay", Required, 3, {510}, Busy,
     "ctrl c while the token is on its way has no effect"},
    {"Relay.EveryOrderOfItsSignalEventsGivesACorrectRun", "relay", Exploration, 10, {1100}, Busy,
     "every order of its signal events gives a correct run"},
    {"Relay/CompleteRun.WritesTheSixLinesAndAllThreeEndWithZero", "relay", Required, 1, {10}, Busy,
     "writes the six lines and all three end with zero"},
    {"Relay/FailedCall.AFailedCallIsReportedByTheProcessThatMadeIt", "relay", Required, 1, {10}, Busy,
     "a failed call is reported by the process that made it"},
    {"Relay/InheritedSignals.TheRelayCompletesWhateverSignalsItInherits", "relay", Required, 2, {50}, Busy,
     "the relay completes whatever signals it inherits"},
    {"Relay/RelayStress.EveryRunCompletes", "relay", Stress, 3, {0, 3}, Busy,
     "every run completes", {60000, 100}},
    {"Relay/TokenBySignals.TheTokenGoesBySignals", "relay", Required, 3, {1100}, Busy,
     "the token goes by signals"},
    {"Relay.EachLineIsWrittenByTheProcessItNames", "relay", Required, 3, {300}, Busy,
     "each line is written by the process it names"},
    {"Relay/Timing.TheRelayCompletesWhicheverSignalComesFirst", "relay", Required, 3, {310}, Busy,
     "the relay completes whichever signal comes first"},
    {"RelayAdvice.AChildFailingAtOnceIsSeenWhenStartedWithSigchldIgnored", "relay", Advice, 1, {60}, Busy,
     "a child failing at once is seen when started with sigchld ignored"},
    {"RelayAdvice/ClosingLine.TheClosingLineComesLastInEveryRun", "relay", Advice, 1, {310}, Busy,
     "the closing line comes last in every run"},
    {"RelayAdvice/FailedCallCleanup.AFailedCallLeavesNoProcessWaiting", "relay", Advice, 1, {10}, Busy,
     "a failed call leaves no process waiting"},
    {"RelayAdvice/KilledProcess.AKilledProcessEndsTheWholeRunAtOnceAndLeavesNothing", "relay", Advice, 1, {10}, Busy,
     "a killed process ends the whole run at once and leaves nothing"},
    {"RelayAdviceSigchld/FailedCallCleanup.AFailedCallLeavesNoProcessWaiting", "relay", Advice, 1, {10}, Busy,
     "a failed call leaves no process waiting"},
    // snooze
    {"Snooze.AnAlarmThatRingsBeforeTheWaitBeginsStillEndsIt", "snooze", Required, 3, {1500}, Waits,
     "an alarm that rings before the wait begins still ends it"},
    {"Snooze.CtrlCEndsTheWaitWithoutTheLine", "snooze", Required, 3, {310}, Waits,
     "ctrl c ends the wait without the line"},
    {"Snooze.EveryOrderOfItsSignalEventsGivesACorrectRun", "snooze", Exploration, 10, {2000}, Busy,
     "every order of its signal events gives a correct run"},
    {"Snooze.FailedHandlerInstallationIsReported", "snooze", Required, 1, {10}, Waits,
     "failed handler installation is reported"},
    {"Snooze.SigchldDuringTheWaitDoesNotEndIt", "snooze", Required, 3, {2000}, Waits,
     "sigchld during the wait does not end it"},
    {"Snooze.TheWakeUpIsSigalrmFromItsAlarm", "snooze", Required, 3, {3600}, Waits,
     "the wake up is sigalrm from its alarm"},
    {"Snooze.StoppedAcrossTheAlarmItEndsOnceContinued", "snooze", Required, 3, {1600}, Waits,
     "stopped across the alarm it ends once continued"},
    {"Snooze.WithAnEmptyArgumentVectorPrintsTheUsageLine", "snooze", Required, 1, {10}, Waits,
     "with an empty argument vector prints the usage line"},
    {"Snooze/Inheritance.KeepsTheHandlingItInheritedOfEveryOtherSignal", "snooze", Required, 1, {2000}, Waits,
     "keeps the handling it inherited of every other signal"},
    {"Snooze/Sleeps.SleepsForTheGivenSecondsThenSaysSo", "snooze", Required, 1, {2000}, Waits,
     "sleeps for the given seconds then says so"},
    {"Snooze/Unusable.AnUnusableNumberEndsItAtOnceWithStatusOneAndNoOutput", "snooze", Required, 1, {10}, Waits,
     "an unusable number ends it at once with status one and no output"},
    {"Snooze/Usage.TheUsageLineIsPrintedWithTheNameAsTypedAndStatusOne", "snooze", Required, 1, {10}, Waits,
     "the usage line is printed with the name as typed and status one"},
    {"SnoozeAdvice.WakesOnTimeEvenIfStartedWithSigalrmBlocked", "snooze", Advice, 1, {1000}, Waits,
     "wakes on time even if started with sigalrm blocked"},
    {"SnoozeAdvice/BeyondInt.ANumberBeyondIntIsRefusedWithStatusOneAndNoOutput", "snooze", Advice, 1, {10}, Waits,
     "a number beyond int is refused with status one and no output"},
    // launcher
    {"Launcher.TwoRunsInTheSameSecondHandOverTheSamePair", "launcher", Required, 2, {10}, Busy,
     "two runs in the same second hand over the same pair"},
    {"Launcher/CannotHandOver.AFailedHandOverSaysWhyAndEndsWithStatusOne", "launcher", Required, 1, {10}, Busy,
     "a failed hand over says why and ends with status one"},
    {"Launcher/Seeds.HandsOverTheRandPairOfItsSecondInDecimal", "launcher", Required, 1, {10}, Waits,
     "hands over the rand pair of its second in decimal"},
    {"Launcher/HandOver.BecomesWorkerWithTwoNumbersKeepingPidAndGivingItsStatus", "launcher", Required, 3, {10}, Busy,
     "becomes worker with two numbers keeping pid and giving its status"},
    // fibonacci
    {"Fibonacci.FortySevenTermsEndWithTheLargestThatFitsInAnInt", "fibonacci", Required, 2, {10}, Busy,
     "forty seven terms end with the largest that fits in an int"},
    {"Fibonacci.OnATerminalThePromptShowsBeforeTheCountIsTyped", "fibonacci", Required, 2, {10}, Busy,
     "on a terminal the prompt shows before the count is typed"},
    {"Fibonacci.RandomInputNeverCrashesAndPrintsOnlyExactTerms", "fibonacci", Required, 2, {220}, Busy,
     "random input never crashes and prints only exact terms"},
    {"Fibonacci/Count.PrintsExactlyThatManyTermsOrEndsWithStatusOne", "fibonacci", Required, 1, {10}, Busy,
     "prints exactly that many terms or ends with status one"},
    {"Fibonacci/UnsetCount.WithNoNumberReadTheUnsetCountIsNeverUsed", "fibonacci", Required, 1, {680}, Busy,
     "with no number read the unset count is never used"},
    {"Fibonacci/Unsettled.NeverPrintsAWrongTermUpToTheFortySeventhNorCrashes", "fibonacci", Required, 1, {10}, Busy,
     "never prints a wrong term up to the 47th nor crashes"},
    {"FibonacciAdvice/PastTheLastInt.EveryTermPastTheFortySeventhIsExactToo", "fibonacci", Advice, 1, {10}, Busy,
     "every term past the 47th is exact too"},
    {"FibonacciAdvice/Refused.ACountItCannotPrintExactlyEndsItWithStatusOneAfterThePrompt", "fibonacci", Advice, 1, {10}, Busy,
     "a count it cannot print exactly ends it with status one after the prompt"},
};

// The cases of a parameterized check whose usual time is their own, by the
// words of their parameter.
struct CaseTime {
    const char *test;
    const char *parameter;
    Time usual;
};

const CaseTime caseTimes[] = {
    {"Snooze/Sleeps.SleepsForTheGivenSecondsThenSaysSo", "\"1\"", {1000}},
    // Runs in proportion to the stress runs asked.
    {"RelayAdvice/ClosingLine.TheClosingLineComesLastInEveryRun", "free runs any cpu", {0, 1}},
    {"RelayAdvice/ClosingLine.TheClosingLineComesLastInEveryRun", "free runs one cpu", {0, 1}},
    // Waits for a second whose pair has a number of one digit, a few
    // seconds away at most.
    {"Launcher/Seeds.HandsOverTheRandPairOfItsSecondInDecimal", "one digit number", {3000}},
};

// "Sigusr1BeforeParentHandlers" -> "sigusr1 before parent handlers"
std::string spaced(const std::string &name)
{
    std::string result;
    for (char c : name) {
        // Each capital starts a word, so a run of them is split letter by letter, while digits
        // stay with the word before: "Child2Handler" gives "child2 handler". The tests on `result`
        // prevent a leading or a doubled space. The cast is needed because isupper() is undefined
        // for a negative char other than EOF.
        if (std::isupper(static_cast<unsigned char>(c)) && !result.empty() && result.back() != ' ')
            result += ' ';
        result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

}  // namespace

const char *name(Kind kind)
{
    // Without a default label, a compiler can warn when a new Kind has no case here.
    switch (kind) {
    case Kind::Required: return "required";
    case Kind::Advice: return "advice";
    case Kind::Stress: return "stress";
    case Kind::Exploration: return "exploration";
    }
    // Reached only by a value outside the four enumerators.
    return "required";
}

namespace {

// A case of a parameterized check is named by its parameter's name, or,
// where that is a number, by its value ("0", { "snooze" }).
std::string parameterWords(const testing::TestInfo &info, const std::string &parameter)
{
    bool numbered = std::all_of(parameter.begin(), parameter.end(),
                                [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    const char *value = info.value_param();
    return numbered && value != nullptr ? std::string(value) : spaced(parameter);
}

Check checkOf(const Entry &entry, const testing::TestInfo &info, const std::string &parameter)
{
    Check check{std::string(info.test_suite_name()) + "." + info.name(),
                entry.program,
                entry.kind,
                entry.words,
                entry.kind == Kind::Advice ? 0 : entry.weight,
                entry.usual,
                entry.deadline,
                entry.place == Place::Waits};
    if (parameter.empty())
        return check;
    std::string words = parameterWords(info, parameter);
    check.words += " (" + words + ")";
    for (const CaseTime &c : caseTimes)
        if (entry.test == std::string(c.test) && words == c.parameter)
            check.usual = c.usual;
    return check;
}

}  // namespace

std::vector<Check> catalogue(std::vector<std::string> &unknown)
{
    std::vector<Check> checks;
    const testing::UnitTest &tests = *testing::UnitTest::GetInstance();
    for (int s = 0; s < tests.total_test_suite_count(); ++s) {
        const testing::TestSuite &suite = *tests.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo &info = *suite.GetTestInfo(t);
            std::string name = info.name();
            std::string parameter = name.find('/') == std::string::npos ? "" : name.substr(name.find('/') + 1);
            std::string test = std::string(suite.name()) + "." + name.substr(0, name.find('/'));
            auto entry = std::find_if(std::begin(entries), std::end(entries),
                                      [&](const Entry &e) { return test == e.test; });
            if (entry == std::end(entries))
                unknown.push_back(test);
            else
                checks.push_back(checkOf(*entry, info, parameter));
        }
    }
    auto rank = [&](const Check &c) {
        return std::find_if(std::begin(programs), std::end(programs), [&](const char *p) { return c.program == p; }) -
               std::begin(programs);
    };
    std::stable_sort(checks.begin(), checks.end(), [&](const Check &a, const Check &b) { return rank(a) < rank(b); });
    return checks;
}

}  // namespace checks
