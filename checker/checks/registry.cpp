#include "registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace checks {

namespace {

struct Entry {
    const char *test;  // "Suite.Name" or "Prefix/Suite.Name", without the parameter
    const char *program;
    Kind kind;
    const char *words;
    // Each case's points in the score, when required (advice weighs
    // nothing): 10 for a program's orders of signal events, the lesson's
    // core; 3 for a check of the signal mechanism (a mask, a handler, a
    // wait, a race); 2 for one whole behaviour; 1 for a row of an input
    // table. The reasons are in doc/checks.md.
    int weight = 1;
};

const Entry entries[] = {
    // unstoppable
    {"Unstoppable.ABurstOfSigintNeverGarblesALine", "unstoppable", Kind::Required,
     "a burst of sigint never garbles a line", 3},
    {"Unstoppable.ACtrlCWhileTheGreetingIsWrittenGivesEachLineOnce", "unstoppable", Kind::Required,
     "a ctrl c while the greeting is written gives each line once", 3},
    {"Unstoppable.AnswersEveryCtrlCWithItsOwnLineAndRunsOn", "unstoppable", Kind::Required,
     "answers every ctrl c with its own line and runs on", 3},
    {"Unstoppable.CtrlCDoesNotRestartThePeriod", "unstoppable", Kind::Required,
     "ctrl c does not restart the period", 3},
    {"Unstoppable.EachLineReachesAFileWhenWritten", "unstoppable", Kind::Required,
     "each line reaches a file when written"},
    {"Unstoppable.FailedHandlerInstallationIsReported", "unstoppable", Kind::Required,
     "failed handler installation is reported"},
    {"Unstoppable.OtherSignalsStayPendingAndHaveNoEffect", "unstoppable", Kind::Required,
     "other signals stay pending and have no effect", 3},
    {"Unstoppable.SigkillEndsIt", "unstoppable", Kind::Required,
     "sigkill ends it"},
    {"Unstoppable/Greetings.FirstAtOnceThenOneEveryFiveSecondsWithItsOwnPid", "unstoppable", Kind::Required,
     "first at once then one every five seconds with its own pid"},
    // relay
    {"Relay.CtrlCHasNoEffectOnAnyOfTheThreeProcesses", "relay", Kind::Required,
     "ctrl c has no effect on any of the three processes", 3},
    {"Relay.CtrlCWhileTheTokenIsOnItsWayHasNoEffect", "relay", Kind::Required,
     "ctrl c while the token is on its way has no effect", 3},
    {"Relay.EveryOrderOfItsSignalEventsGivesACorrectRun", "relay", Kind::Exploration,
     "every order of its signal events gives a correct run", 10},
    {"Relay/CompleteRun.WritesTheSixLinesAndAllThreeEndWithZero", "relay", Kind::Required,
     "writes the six lines and all three end with zero"},
    {"Relay/FailedCall.AFailedCallIsReportedByTheProcessThatMadeIt", "relay", Kind::Required,
     "a failed call is reported by the process that made it"},
    {"Relay/InheritedSignals.TheRelayCompletesWhateverSignalsItInherits", "relay", Kind::Required,
     "the relay completes whatever signals it inherits", 2},
    {"Relay/RelayStress.EveryRunCompletes", "relay", Kind::Stress,
     "every run completes", 3},
    {"Relay/TokenBySignals.TheTokenGoesBySignals", "relay", Kind::Required,
     "the token goes by signals", 3},
    {"Relay/Timing.TheRelayCompletesWhicheverSignalComesFirst", "relay", Kind::Required,
     "the relay completes whichever signal comes first", 3},
    {"RelayAdvice.AChildFailingAtOnceIsSeenWhenStartedWithSigchldIgnored", "relay", Kind::Advice,
     "a child failing at once is seen when started with sigchld ignored"},
    {"RelayAdvice/ClosingLine.TheClosingLineComesLastInEveryRun", "relay", Kind::Advice,
     "the closing line comes last in every run"},
    {"RelayAdvice/FailedCallCleanup.AFailedCallLeavesNoProcessWaiting", "relay", Kind::Advice,
     "a failed call leaves no process waiting"},
    {"RelayAdvice/KilledProcess.AKilledProcessEndsTheWholeRunAtOnceAndLeavesNothing", "relay", Kind::Advice,
     "a killed process ends the whole run at once and leaves nothing"},
    {"RelayAdviceSigchld/FailedCallCleanup.AFailedCallLeavesNoProcessWaiting", "relay", Kind::Advice,
     "a failed call leaves no process waiting"},
    // snooze
    {"Snooze.AnAlarmThatRingsBeforeTheWaitBeginsStillEndsIt", "snooze", Kind::Required,
     "an alarm that rings before the wait begins still ends it", 3},
    {"Snooze.CtrlCEndsTheWaitWithoutTheLine", "snooze", Kind::Required,
     "ctrl c ends the wait without the line", 3},
    {"Snooze.EveryOrderOfItsSignalEventsGivesACorrectRun", "snooze", Kind::Exploration,
     "every order of its signal events gives a correct run", 10},
    {"Snooze.FailedHandlerInstallationIsReported", "snooze", Kind::Required,
     "failed handler installation is reported"},
    {"Snooze.SigchldDuringTheWaitDoesNotEndIt", "snooze", Kind::Required,
     "sigchld during the wait does not end it", 3},
    {"Snooze.TheWakeUpIsSigalrmFromItsAlarm", "snooze", Kind::Required,
     "the wake up is sigalrm from its alarm", 3},
    {"Snooze.StoppedAcrossTheAlarmItEndsOnceContinued", "snooze", Kind::Required,
     "stopped across the alarm it ends once continued", 3},
    {"Snooze.WithAnEmptyArgumentVectorPrintsTheUsageLine", "snooze", Kind::Required,
     "with an empty argument vector prints the usage line"},
    {"Snooze/Inheritance.KeepsTheHandlingItInheritedOfEveryOtherSignal", "snooze", Kind::Required,
     "keeps the handling it inherited of every other signal"},
    {"Snooze/Sleeps.SleepsForTheGivenSecondsThenSaysSo", "snooze", Kind::Required,
     "sleeps for the given seconds then says so"},
    {"Snooze/Unusable.AnUnusableNumberEndsItAtOnceWithStatusOneAndNoOutput", "snooze", Kind::Required,
     "an unusable number ends it at once with status one and no output"},
    {"Snooze/Usage.TheUsageLineIsPrintedWithTheNameAsTypedAndStatusOne", "snooze", Kind::Required,
     "the usage line is printed with the name as typed and status one"},
    {"SnoozeAdvice.WakesOnTimeEvenIfStartedWithSigalrmBlocked", "snooze", Kind::Advice,
     "wakes on time even if started with sigalrm blocked"},
    {"SnoozeAdvice/BeyondInt.ANumberBeyondIntIsRefusedWithStatusOneAndNoOutput", "snooze", Kind::Advice,
     "a number beyond int is refused with status one and no output"},
    // launcher
    {"Launcher.TwoRunsInTheSameSecondHandOverTheSamePair", "launcher", Kind::Required,
     "two runs in the same second hand over the same pair", 2},
    {"Launcher/CannotHandOver.AFailedHandOverSaysWhyAndEndsWithStatusOne", "launcher", Kind::Required,
     "a failed hand over says why and ends with status one"},
    {"Launcher/Seeds.HandsOverTheRandPairOfItsSecondInDecimal", "launcher", Kind::Required,
     "hands over the rand pair of its second in decimal"},
    {"Launcher/HandOver.BecomesWorkerWithTwoNumbersKeepingPidAndGivingItsStatus", "launcher", Kind::Required,
     "becomes worker with two numbers keeping pid and giving its status", 3},
    // fibonacci
    {"Fibonacci.FortySevenTermsEndWithTheLargestThatFitsInAnInt", "fibonacci", Kind::Required,
     "forty seven terms end with the largest that fits in an int", 2},
    {"Fibonacci.OnATerminalThePromptShowsBeforeTheCountIsTyped", "fibonacci", Kind::Required,
     "on a terminal the prompt shows before the count is typed", 2},
    {"Fibonacci.RandomInputNeverCrashesAndPrintsOnlyExactTerms", "fibonacci", Kind::Required,
     "random input never crashes and prints only exact terms", 2},
    {"Fibonacci/Count.PrintsExactlyThatManyTermsOrEndsWithStatusOne", "fibonacci", Kind::Required,
     "prints exactly that many terms or ends with status one"},
    {"Fibonacci/UnsetCount.WithNoNumberReadTheUnsetCountIsNeverUsed", "fibonacci", Kind::Required,
     "with no number read the unset count is never used"},
    {"Fibonacci/Unsettled.NeverPrintsAWrongTermUpToTheFortySeventhNorCrashes", "fibonacci", Kind::Required,
     "never prints a wrong term up to the 47th nor crashes"},
    {"FibonacciAdvice/PastTheLastInt.EveryTermPastTheFortySeventhIsExactToo", "fibonacci", Kind::Advice,
     "every term past the 47th is exact too"},
    {"FibonacciAdvice/Refused.ACountItCannotPrintExactlyEndsItWithStatusOneAfterThePrompt", "fibonacci", Kind::Advice,
     "a count it cannot print exactly ends it with status one after the prompt"},
};

// "Sigusr1BeforeParentHandlers" -> "sigusr1 before parent handlers"
std::string spaced(const std::string &name)
{
    std::string result;
    for (char c : name) {
        if (std::isupper(static_cast<unsigned char>(c)) && !result.empty() && result.back() != ' ')
            result += ' ';
        result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

}  // namespace

const char *name(Kind kind)
{
    switch (kind) {
    case Kind::Required: return "required";
    case Kind::Advice: return "advice";
    case Kind::Stress: return "stress";
    case Kind::Exploration: return "exploration";
    }
    return "required";
}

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
            if (entry == std::end(entries)) {
                unknown.push_back(test);
                continue;
            }
            Check check{std::string(suite.name()) + "." + name, entry->program, entry->kind, entry->words,
                        entry->kind == Kind::Advice ? 0 : entry->weight};
            // A case of a parameterized check: named by its parameter's name,
            // or, where that is a number, by its value ("0", { "snooze" }).
            if (!parameter.empty()) {
                bool numbered = std::all_of(parameter.begin(), parameter.end(),
                                            [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
                const char *value = info.value_param();
                check.words += " (" + (numbered && value != nullptr ? std::string(value) : spaced(parameter)) + ")";
            }
            checks.push_back(std::move(check));
        }
    }
    const char *order[] = {"unstoppable", "relay", "snooze", "launcher", "fibonacci"};
    auto rank = [&](const Check &c) {
        return std::find_if(std::begin(order), std::end(order), [&](const char *p) { return c.program == p; }) -
               std::begin(order);
    };
    std::stable_sort(checks.begin(), checks.end(), [&](const Check &a, const Check &b) { return rank(a) < rank(b); });
    return checks;
}

}  // namespace checks
