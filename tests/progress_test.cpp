// How far a run has got (label unit): the time left from the checks'
// usual times, the line under the report, and the report of many builds
// in their order whatever order their checks end in.
#include <gtest/gtest.h>

#include <sstream>

#include "progress.h"
#include "report.h"

namespace {

using frontend::Work;
using Place = Work::Place;

// One case for secondsLeft(). An item holds its usual time in milliseconds and, when given, the
// milliseconds it has already run, while the result is in whole seconds.
struct Left {
    const char *name;
    std::vector<Work::Item> items;
    int jobs;
    long seconds;
};

void PrintTo(const Left &l, std::ostream *out) { *out << l.name; }

class TimeLeft : public testing::TestWithParam<Left> {};

TEST_P(TimeLeft, BusyChecksShareThePlacesWaitingOnesRunBesideThemAndStressRunsComeAfter)
{
    Work work;
    work.items = GetParam().items;
    work.jobs = GetParam().jobs;
    // Kept apart from jobs, so that the cases with 8 jobs show the waiting checks have a limit of
    // their own.
    work.waiting = 4;
    EXPECT_EQ(frontend::secondsLeft(work), GetParam().seconds);
}

// Four busy checks of 4 s on 2 jobs take 16 / 2 = 8 s, but 9 s and 1 s on 8 jobs still take 9,
// since one check cannot be split. Busy and waiting checks overlap, so 2 s beside 5 s gives 5.
// Stress runs are added afterwards: 3 s, then two of 4 s side by side, gives 7. Time already run
// is taken off and stops at zero: 60 s into a 5 s check leaves only the other's 2 s.
INSTANTIATE_TEST_SUITE_P(
    Unit, TimeLeft,
    testing::Values(Left{"Nothing", {}, 8, 0},
                    Left{"BusySharedByTheJobs", {{Place::Busy, 4000}, {Place::Busy, 4000}, {Place::Busy, 4000},
                                                 {Place::Busy, 4000}}, 2, 8},
                    Left{"NeverLessThanTheLongest", {{Place::Busy, 9000}, {Place::Busy, 1000}}, 8, 9},
                    Left{"WaitingBesideTheBusy", {{Place::Busy, 2000}, {Place::Waits, 5000}, {Place::Waits, 5000}}, 8,
                         5},
                    Left{"WaitingFourAtATime", {{Place::Waits, 4000}, {Place::Waits, 4000}, {Place::Waits, 4000},
                                                {Place::Waits, 4000}, {Place::Waits, 4000}, {Place::Waits, 4000},
                                                {Place::Waits, 4000}, {Place::Waits, 4000}}, 8, 8},
                    Left{"StressAfterTwoAtATime", {{Place::Busy, 3000}, {Place::Stress, 4000}, {Place::Stress, 4000}},
                         8, 7},
                    Left{"RunningForSomeTime", {{Place::Busy, 5000, 3000}}, 1, 2},
                    Left{"RunningPastItsTime", {{Place::Busy, 5000, 60000}, {Place::Busy, 2000}}, 1, 2}),
    [](const auto &info) { return std::string(info.param.name); });

// Seconds go up to a multiple of five, as 12 becomes 15, while 130 s is given as 2 whole minutes.
TEST(Unit, TheTimeLeftIsSaidRoundly)
{
    EXPECT_EQ(frontend::leftWords(0), "less than 5 s left");
    EXPECT_EQ(frontend::leftWords(12), "about 15 s left");
    EXPECT_EQ(frontend::leftWords(95), "about 95 s left");
    EXPECT_EQ(frontend::leftWords(130), "about 2 min left");
    EXPECT_EQ(frontend::leftWords(600), "about 10 min left");
}

frontend::Check check(const std::string &program, const std::string &words, const std::string &kind = "required",
                      checks::Time usual = {100}, bool waits = false)
{
    frontend::Check c;
    c.test = program + "." + words;
    c.id = program + ": " + words;
    c.program = program;
    c.kind = kind;
    c.words = words;
    c.usual = usual;
    c.waits = waits;
    return c;
}

// The seconds a line or a plain line says are left; 0 for "less than 5 s".
long saidLeft(const std::string &line)
{
    if (line.find("less than") != std::string::npos)
        return 0;
    long left = std::atol(line.c_str() + line.find_first_of("0123456789", line.rfind("about ")));
    return line.find(" min left") != std::string::npos ? left * 60 : left;
}

TEST(Unit, BeforeAnyCheckEndsTheTimeLeftIsTheRegistrysUsualTimesInTheirPlaces)
{
    // Two builds of two busy checks of 20 s on two places, a check that
    // waits beside them, and a stress check after them of 0.1 s a run.
    auto busy = check("relay", "ctrl c has no effect", "required", {20000});
    auto other = check("snooze", "sigchld during the wait", "required", {20000});
    auto waits = check("unstoppable", "a burst of sigint", "required", {30000}, true);
    auto stress = check("relay", "every run completes", "stress", {0, 100});
    frontend::Progress progress({"ada", "bob"}, 2, 32, 300);
    for (std::size_t build : {0u, 1u})
        for (const auto *c : {&busy, &other, &waits, &stress})
            progress.planned(build, *c);
    auto start = frontend::ProgressClock::now();
    // 40 s beside, then 2 x 30 s of stress two at a time.
    EXPECT_EQ(saidLeft(progress.line(start, 200)), 70) << progress.line(start, 200);
    // The first build measured at its usual times: the other waits 30 s
    // beside 20 s of busy checks, then its stress check of 30 s on two places.
    for (const auto *c : {&busy, &other, &waits, &stress}) {
        progress.started(0, *c, start);
        progress.ended(0, *c, c->usual.at(300));
    }
    progress.finished(0);
    EXPECT_EQ(progress.plain(0, start), "[build 1 of 2 checked; 1 of 2 done, about 45 s left]");
}

TEST(Unit, OneBuildThatRanOutOfItsTimeCountsForLittleInTheNextBuildsEstimate)
{
    // A check of 1 s as usual that took 11 s in the first of three builds:
    // the two left take longer than usual, far less than 11 s each.
    auto slow = check("relay", "a failed call leaves no process waiting", "advice", {1000});
    frontend::Progress progress({"ada", "bob", "cy"}, 1, 32, 100);
    for (std::size_t build : {0u, 1u, 2u})
        progress.planned(build, slow);
    auto start = frontend::ProgressClock::now();
    progress.started(0, slow, start);
    progress.ended(0, slow, 11000);
    progress.finished(0);
    long left = saidLeft(progress.plain(0, start));
    EXPECT_GT(left, 2) << progress.plain(0, start);
    EXPECT_LT(left, 11) << progress.plain(0, start);
}

TEST(Unit, InAClassTheStressRunsTakePlacesBesideTheOtherChecksInsteadOfComingAfter)
{
    Work work;
    work.items = {{Place::Busy, 4000}, {Place::Busy, 4000}, {Place::Stress, 4000}, {Place::Stress, 4000}};
    work.jobs = 4;
    EXPECT_EQ(frontend::secondsLeft(work), 8);  // 4 s beside, then 4 s of stress two at a time
    work.stressBeside = true;
    EXPECT_EQ(frontend::secondsLeft(work), 4);  // all four at once
}

TEST(Unit, TheBuildsNotBegunSayNothingOfHowSlowTheMachineIs)
{
    // Eight builds of a check of 10 s as usual; the first three took 30 s
    // each, as a loaded machine makes them. The five left take about as
    // long, the builds not begun counting for nothing: some 75 s on two
    // places, not the 45 s of usual times.
    auto slow = check("relay", "the token goes by signals", "required", {10000});
    frontend::Progress progress({"a", "b", "c", "d", "e", "f", "g", "h"}, 2, 32, 100);
    for (std::size_t build = 0; build < 8; ++build)
        progress.planned(build, slow);
    auto start = frontend::ProgressClock::now();
    for (std::size_t build = 0; build < 3; ++build) {
        progress.started(build, slow, start);
        progress.ended(build, slow, 30000);
        progress.finished(build);
    }
    long left = saidLeft(progress.plain(2, start));
    EXPECT_GE(left, 60) << progress.plain(2, start);
    EXPECT_LE(left, 80) << progress.plain(2, start);
}

TEST(Unit, TheProgressLineNamesTheBuildAndTheCheckRunningFitsTheTerminalAndNeverCountsUpWhileOneHangs)
{
    auto explore = check("relay", "every order of its signal events gives a correct run", "exploration", {5400});
    auto quick = check("relay", "writes the six lines");
    frontend::Progress progress({"submissions/ada/bin", "submissions/brian/bin"}, 2, 32, 300);
    for (std::size_t build : {0u, 1u}) {
        progress.planned(build, explore);
        progress.planned(build, quick);
    }
    auto start = frontend::ProgressClock::now();
    progress.started(1, explore, start);
    progress.started(0, quick, start + std::chrono::seconds(1));
    std::string line = progress.line(start + std::chrono::seconds(2), 200);
    EXPECT_EQ(line.find("[0 of 2 builds checked; now submissions/brian/bin relay every order of its signal events "
                        "gives a correct run, and 1 more; about "),
              0u)
        << line;
    EXPECT_TRUE(line.ends_with(" s left]")) << line;
    for (std::size_t width : {40u, 60u, 80u})
        EXPECT_LE(progress.line(start, width).size(), width) << progress.line(start, width);
    EXPECT_NE(progress.line(start, 60).find("left]"), std::string::npos) << progress.line(start, 60);

    // The exploration hangs past its usual time: the time left may stay,
    // never grow.
    long before = 0;
    for (int seconds = 2; seconds <= 120; seconds += 2) {
        std::string at = progress.line(start + std::chrono::seconds(seconds), 200);
        long left = saidLeft(at);
        if (seconds > 2) {
            EXPECT_LE(left, before) << at;
        }
        before = left;
    }
}

TEST(Unit, ManyBuildsReportInTheirOrderWhateverOrderTheirChecksEndIn)
{
    std::ostringstream out;
    frontend::Progress progress({"ada", "bob", "cy"}, 2, 32, 300);
    frontend::OrderedReport report(out, {"ada", "bob", "cy"}, &progress, frontend::OrderedReport::ProgressLine::None);
    report.add(2, "cy 1\n");
    report.add(1, "bob 1\n");
    report.finish(2);
    report.add(0, "ada 1\n");
    EXPECT_EQ(out.str(), "build 1 of 3: ada\nada 1\n");
    report.add(1, "bob 2\n");
    report.finish(0);
    EXPECT_EQ(out.str(), "build 1 of 3: ada\nada 1\n\nbuild 2 of 3: bob\nbob 1\nbob 2\n");
    report.finish(1);
    report.end();
    EXPECT_EQ(out.str(), "build 1 of 3: ada\nada 1\n\nbuild 2 of 3: bob\nbob 1\nbob 2\n\nbuild 3 of 3: cy\ncy 1\n");
}

TEST(Unit, AnInterruptedReportShowsWhatEachBuildBeganInOrder)
{
    std::ostringstream out;
    frontend::Progress progress({"ada", "bob", "cy"}, 2, 32, 300);
    frontend::OrderedReport report(out, {"ada", "bob", "cy"}, &progress, frontend::OrderedReport::ProgressLine::None);
    report.add(2, "cy 1\n");
    report.add(0, "ada 1\n");
    report.end();
    EXPECT_EQ(out.str(), "build 1 of 3: ada\nada 1\n\nbuild 3 of 3: cy\ncy 1\n");
}

}  // namespace

namespace {

TEST(Unit, InALogEachBuildsReportComesWholeAsSoonAsTheBuildIsDone)
{
    std::ostringstream out;
    frontend::Progress progress({"ada", "bob", "cy"}, 2, 32, 300);
    frontend::OrderedReport report(out, {"ada", "bob", "cy"}, &progress, frontend::OrderedReport::ProgressLine::None,
                            frontend::OrderedReport::Order::Done);
    report.add(2, "cy 1\n");
    report.add(0, "ada 1\n");
    EXPECT_EQ(out.str(), "");
    report.finish(2);
    EXPECT_EQ(out.str(), "build 3 of 3: cy\ncy 1\n");
    report.add(1, "bob 1\n");
    report.finish(0);
    EXPECT_EQ(out.str(), "build 3 of 3: cy\ncy 1\n\nbuild 1 of 3: ada\nada 1\n");
    // Interrupted: what the build not done began, after the others.
    report.end();
    EXPECT_EQ(out.str(), "build 3 of 3: cy\ncy 1\n\nbuild 1 of 3: ada\nada 1\n\nbuild 2 of 3: bob\nbob 1\n");
}

TEST(Unit, InALogOneBuildsReportStillComesAsItGoes)
{
    std::ostringstream out;
    frontend::Progress progress({"ada"}, 2, 32, 300);
    frontend::OrderedReport report(out, {"ada"}, &progress, frontend::OrderedReport::ProgressLine::None, frontend::OrderedReport::Order::Done);
    report.add(0, "ada 1\n");
    EXPECT_EQ(out.str(), "ada 1\n");
}

}  // namespace
