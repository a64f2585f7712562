// The hold protocol (checker/hold/hold.h) on its own, in milliseconds: an
// order written and read back, orders that are not one refused, the lines
// of the log as the fault library writes them and the check reads them,
// and the board on which the kernel's holds keep them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hold.h"
#include "hold_c.h"
#include "holds.h"

using namespace harness;

namespace {

struct Written {
    const char *name;
    Schedule schedule;
    const char *text;
};

void PrintTo(const Written &written, std::ostream *out) { *out << written.name; }

// A point is role, after, call, number: {"child1", true, "kill", 1} reads "child1 held after
// kill#1", and false gives "before". Eight points are the most an order may have, as NinePoints
// below is refused.
const Written written[] = {
    {"OnePointBefore", {{"parent", false, "sigsuspend", 2}}, "parent held before sigsuspend#2"},
    {"OnePointAfter", {{"child1", true, "kill", 1}}, "child1 held after kill#1"},
    {"TwoProcesses",
     {{"child1", true, "kill", 1}, {"parent", false, "sigsuspend", 1}},
     "child1 held after kill#1; parent held before sigsuspend#1"},
    {"AGrandchildAndALongName", {{"child2.1", false, "clock_nanosleep", 100000}},
     "child2.1 held before clock_nanosleep#100000"},
    {"EightPoints",
     {{"parent", false, "fork", 1}, {"parent", true, "fork", 1}, {"parent", false, "fork", 2},
      {"parent", true, "fork", 2}, {"child1", false, "kill", 1}, {"child1", true, "kill", 1},
      {"child2", false, "kill", 1}, {"child2", true, "kill", 1}},
     "parent held before fork#1; parent held after fork#1; parent held before fork#2; parent held after fork#2; "
     "child1 held before kill#1; child1 held after kill#1; child2 held before kill#1; child2 held after kill#1"},
};

class AnOrder : public testing::TestWithParam<Written> {};

TEST_P(AnOrder, IsWrittenAsTheReportShowsItAndReadBackTheSame)
{
    const Written &w = GetParam();
    // Writing and reading are checked against the same fixed text, not only against each other, so
    // an error made alike in both directions still shows.
    EXPECT_EQ(scheduleText(w.schedule), w.text);
    EXPECT_EQ(parseSchedule(w.text), w.schedule);
    EXPECT_EQ(parseSchedule(std::string("order: ") + w.text), w.schedule);
}

// The header reads an order the same compiled as C, as the fault library
// compiles it.
TEST_P(AnOrder, IsReadTheSameByTheHeaderCompiledAsC)
{
    const Written &w = GetParam();
    // Must be larger than the longest text in the table: hold_order_again_in_c cuts what does not
    // fit and still returns the full count.
    char again[1024];
    EXPECT_EQ(hold_order_again_in_c(w.text, again, sizeof again), static_cast<int>(w.schedule.size()));
    EXPECT_STREQ(again, w.text);
}

// The entry's name becomes part of the test's name, so names must be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Hold, AnOrder, testing::ValuesIn(written), [](const auto &info) { return info.param.name; });

// As a person may type it for --replay: spaces and tabs anywhere between
// the words, a ';' at the very end.
TEST(Hold, AnOrderIsReadWhateverTheSpacesBetweenItsWords)
{
    const Schedule expected = {{"parent", false, "sigsuspend", 2}, {"child1", true, "kill", 1}};
    // The texts differ in spacing, in the "order:" in front and in the closing ';', yet must all
    // give the same two points in the same order.
    for (const char *text : {"parent held before sigsuspend#2;child1 held after kill#1",
                             "  order:parent  held\tbefore sigsuspend#2 ;  child1 held after kill#1  ",
                             "parent held before sigsuspend#2; child1 held after kill#1;"})
        EXPECT_EQ(parseSchedule(text), expected) << text;
}

struct Refused {
    const char *name;
    // A string, not a pointer as in Written, because it may be built by repetition or hold a null
    // byte that would end a C string.
    std::string text;
};

void PrintTo(const Refused &refused, std::ostream *out) { *out << refused.name; }

// Each entry breaks one rule. The bounds lie next to accepted values: number 100001 here against
// 100000 in AGrandchildAndALongName, and nine points against eight. A role or call of
// HOLD_NAME_SIZE characters is already one too many.
const Refused refused[] = {
    {"Empty", ""},
    {"OnlyTheWordOrder", "order:"},
    {"WithoutHeld", "parent before kill#1"},
    {"AnotherWordForHeld", "parent kept before kill#1"},
    {"NeitherBeforeNorAfter", "parent held during kill#1"},
    {"WithoutANumber", "parent held before kill"},
    {"WithoutACall", "parent held before #1"},
    {"NumberZero", "parent held before kill#0"},
    {"NumberNegative", "parent held before kill#-1"},
    {"NumberNotANumber", "parent held before kill#one"},
    {"NumberTooLarge", "parent held before kill#100001"},
    {"AWordMore", "parent held before kill#1 now"},
    {"AWordLess", "parent held before"},
    {"AnEmptyPointBetweenTwo", "parent held before kill#1;; child1 held after kill#1"},
    {"ABlankPointAtTheEnd", "parent held before kill#1; "},
    {"NinePoints", "parent held before fork#1; parent held before fork#2; parent held before fork#3; "
                   "parent held before fork#4; parent held before fork#5; parent held before fork#6; "
                   "parent held before fork#7; parent held before fork#8; parent held before fork#9"},
    {"ARoleTooLong", std::string(HOLD_NAME_SIZE, 'c') + " held before kill#1"},
    {"ACallTooLong", "parent held before " + std::string(HOLD_NAME_SIZE, 'k') + "#1"},
    {"ANullInside", std::string("parent held before kill#1\0; child1 held after kill#1", 51)},
};

class NotAnOrder : public testing::TestWithParam<Refused> {};

TEST_P(NotAnOrder, IsRefused)
{
    const Refused &r = GetParam();
    EXPECT_EQ(parseSchedule(r.text), std::nullopt) << r.text;
}

INSTANTIATE_TEST_SUITE_P(Hold, NotAnOrder, testing::ValuesIn(refused), [](const auto &info) { return info.param.name; });

// The fault library holds nothing on an order it cannot read, and logs on:
// its reading, like the check's, takes all of it or nothing.
TEST(Hold, TheFaultLibrarysReadingTakesAnOrderWholeOrNothing)
{
    hold_point points[HOLD_MAX_POINTS];
    // An empty order is no error here but zero points, while parseSchedule() refuses the same
    // text.
    EXPECT_EQ(hold_parse_order("", points, HOLD_MAX_POINTS), 0);
    // The first point is well formed, yet the bad word in the second makes the whole result -1,
    // not 1.
    EXPECT_EQ(hold_parse_order("parent held before kill#1; child1 held during kill#1", points, HOLD_MAX_POINTS), -1);
    // Two good points with room for one are refused too, rather than cut to the first.
    EXPECT_EQ(hold_parse_order("parent held before kill#1; child1 held after kill#1", points, 1), -1);
}

// The defaults stand for what a line does not have: -1 for no signal and 0 for no alarm. The
// braces fill LogLine by position, so the order here must follow that of its members.
LogLine line(pid_t pid, LogLine::Event event, std::string role, std::string call = "", int nth = 0, bool after = false,
             int sig = -1, long long alarmAt = 0)
{
    return {pid, event, std::move(role), std::move(call), nth, after, sig, alarmAt};
}

struct Logged {
    const char *name;
    LogLine line;
    const char *text;
};

void PrintTo(const Logged &logged, std::ostream *out) { *out << logged.name; }

using Event = LogLine::Event;
// Each text ends in the newline that text() writes. A call's line closes with its signal number,
// or -1 if it has none. ACountPastAnyPoint shows that calls are still logged beyond 100000, the
// highest number an order may name.
const Logged logged[] = {
    {"ACallForASignal", line(4242, Event::Call, "parent", "sigaction", 1, false, 14), "4242 parent sigaction#1 14\n"},
    {"ACallForNoSignal", line(7, Event::Call, "child1", "sigsuspend", 3), "7 child1 sigsuspend#3 -1\n"},
    {"ACountPastAnyPoint", line(7, Event::Call, "parent", "sigprocmask", 2000000), "7 parent sigprocmask#2000000 -1\n"},
    {"HeldBefore", line(4242, Event::Held, "parent", "sigsuspend", 1), "4242 parent held before sigsuspend#1\n"},
    {"HeldAfter", line(4243, Event::Held, "child1", "kill", 1, true), "4243 child1 held after kill#1\n"},
    {"Released", line(4242, Event::Released, "parent"), "4242 parent released\n"},
    {"Interrupted", line(4242, Event::Interrupted, "child2.1"), "4242 child2.1 interrupted\n"},
    {"AnAlarm", line(4242, Event::Alarm, "parent", "", 0, false, -1, 123456789012LL),
     "4242 parent alarm-at 123456789012\n"},
    {"AnAlarmCleared", line(4242, Event::Alarm, "parent"), "4242 parent alarm-at 0\n"},
};

class ALogLine : public testing::TestWithParam<Logged> {};

TEST_P(ALogLine, IsWrittenAsTheFaultLibraryWritesItAndReadBackTheSame)
{
    const Logged &l = GetParam();
    EXPECT_EQ(l.line.text(), l.text);
    std::string text = l.text;
    // parse() is given the line without its newline, as a reader that splits the log into lines
    // would pass it. The view points into text, which therefore has to be a variable that outlives
    // the call.
    auto read = LogLine::parse(std::string_view(text).substr(0, text.size() - 1));
    ASSERT_TRUE(read) << text;
    // The call, its number and before or after are compared through the text written again; the
    // members below are compared one by one.
    EXPECT_EQ(read->text(), l.text);
    EXPECT_EQ(read->pid, l.line.pid);
    EXPECT_EQ(read->event, l.line.event);
    EXPECT_EQ(read->role, l.line.role);
    EXPECT_EQ(read->sig, l.line.sig);
    EXPECT_EQ(read->alarmAt, l.line.alarmAt);
}

INSTANTIATE_TEST_SUITE_P(Hold, ALogLine, testing::ValuesIn(logged), [](const auto &info) { return info.param.name; });

TEST(Hold, ALineThatIsNoLineOfTheLogIsRefused)
{
    // Among them are lines cut short, lines with a word too many, and words where a number
    // belongs. "4242 parent kill#1" lacks the signal, and "-1 parent released" has a pid that no
    // process can have.
    for (const char *text : {"", "4242", "4242 parent", "pid parent kill#1 -1", "4242 parent kill#1",
                             "4242 parent kill 10", "4242 parent kill#1 -1 more", "4242 parent held kill#1",
                             "4242 parent held before", "4242 parent alarm-at soon", "4242 parent released now",
                             "-1 parent released"})
        EXPECT_EQ(LogLine::parse(text), std::nullopt) << text;
}

// The kernel's holds keep the log on a board, in the order of its lines,
// and hold each point until the check lets that one go.
TEST(Hold, TheBoardKeepsTheLogInOrderAndLetsGoOnlyThePointReleased)
{
    // The points are named by their place in this order: 0 is the parent's, 1 is child1's.
    HoldBoard board({{"parent", false, "kill", 1}, {"child1", true, "kill", 1}});
    board.log(line(10, Event::Call, "parent", "kill", 1, false, 10));
    board.log(line(10, Event::Held, "parent", "kill", 1));
    // Tells the board that pid 10 has stopped at point 0. heldAt() then answers with that pid, and
    // with nothing for point 1, where no process has come.
    board.held(0, 10);
    EXPECT_EQ(board.heldAt(0), 10);
    EXPECT_EQ(board.heldAt(1), std::nullopt);
    EXPECT_FALSE(board.letGo(0));
    // The later point is released first: point 0 must stay held, which shows that a release
    // neither opens all points nor has to follow the order.
    board.release(1);
    EXPECT_FALSE(board.letGo(0));
    EXPECT_TRUE(board.letGo(1));
    board.release(0);
    EXPECT_TRUE(board.letGo(0));
    board.log(line(10, Event::Released, "parent"));
    EXPECT_EQ(board.text(), "10 parent kill#1 10\n10 parent held before kill#1\n10 parent released\n");
    std::vector<LogLine> from;
    // Lines are counted from 0, so starting at 1 leaves out the call's line and gives the two
    // after it.
    board.linesFrom(1, from);
    // ASSERT ends the test if the number is wrong, before the lines below would index past the
    // end.
    ASSERT_EQ(from.size(), 2U);
    EXPECT_EQ(from[0].event, Event::Held);
    EXPECT_EQ(from[1].event, Event::Released);
}

}  // namespace
