// The command line's pure parts, fast (label unit): how wide a name shows
// in the table, and how --only finds the checks it means.
#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

#include "causes.h"
#include "matching.h"
#include "reporter.h"
#include "results.h"
#include "roster.h"
#include "timeline.h"
#include "width.h"

namespace {

// One case for displayWidth. The name becomes the test's name, so it has to be unique in the list
// and hold only letters, digits or underscores. The text is raw bytes and the columns are what a
// terminal should use for them.
struct Width {
    const char *name;
    std::string text;
    std::size_t columns;
};

// GoogleTest finds this by argument type and prints the name when a case fails. Without it, it
// would fall back to dumping the bytes of the struct.
void PrintTo(const Width &w, std::ostream *out) { *out << w.name; }

class DisplayWidth : public testing::TestWithParam<Width> {};

TEST_P(DisplayWidth, CountsColumnsNotBytes)
{
    EXPECT_EQ(results::displayWidth(GetParam().text), GetParam().columns);
}

// Zoë Éloïse after "class/" takes 19 bytes but 16 columns, since each accented letter is two bytes
// and one column. A combining mark adds no column, and each of the two wide characters takes two.
// Bytes that are not UTF-8 still count: a lone FF is one column, and so is a lead byte with
// nothing after it. The literal "a\xFF" "b" is split because a hex escape would otherwise take the
// b as one more digit.
INSTANTIATE_TEST_SUITE_P(
    Unit, DisplayWidth,
    testing::Values(Width{"Ascii", "class/ada", 9}, Width{"Empty", "", 0},
                    Width{"Precomposed", "class/Zo\xC3\xAB \xC3\x89lo\xC3\xAFse", 16},
                    Width{"CombiningMark", "Zoe\xCC\x88", 3}, Width{"Wide", "\xE6\x9D\x8E\xE5\x9B\x9B", 4},
                    Width{"NotUtf8", "a\xFF" "b", 3}, Width{"CutShort", "a\xC3", 2}),
    [](const auto &info) { return std::string(info.param.name); });

// Both names go through the real table writer, and the width of what stands before PASS is
// compared between the rows. Padding by bytes would pull the accented row three columns to the
// left.
TEST(Unit, TheTableKeepsItsColumnsInLineUnderANameWithAccents)
{
    // Two builds alike in everything but their names, so that a difference between their rows can
    // only come from the name.
    results::Run run;
    for (const char *name : {"class/ada", "class/Zo\xC3\xAB \xC3\x89lo\xC3\xAFse"}) {
        results::Build build;
        build.name = name;
        build.programs = {"relay"};
        results::CheckRecord check;
        check.program = "relay";
        check.check = "a check";
        check.result = results::Result::Pass;
        build.checks = {check};
        build.requiredAsked = {{"relay", 1}};
        run.builds.push_back(build);
    }
    std::ostringstream out;
    results::TableReporter(false).write(out, run);
    std::istringstream lines(out.str());
    std::vector<std::size_t> columns;
    // Only the rows with a result are measured; headings and other lines are passed over. The part
    // before PASS is measured in columns, as its byte length differs between the two names.
    for (std::string line; std::getline(lines, line);)
        if (auto at = line.find("PASS"); at != std::string::npos)
            columns.push_back(results::displayWidth(line.substr(0, at)));
    // This stops the test before the two elements are read, in case the table shows the results in
    // some other way.
    ASSERT_EQ(columns.size(), 2u) << out.str();
    EXPECT_EQ(columns[0], columns[1]) << out.str();
}

TEST(Unit, OnlyTakesTheWordsInAnyCase)
{
    // Case is folded on both sides and empty words match everything. Punctuation is not folded: a
    // hyphen does not stand for the blank in "ctrl c".
    EXPECT_TRUE(frontend::containsFolded("ctrl c has no effect", "CTRL C Has"));
    EXPECT_TRUE(frontend::containsFolded("ctrl c has no effect", ""));
    EXPECT_FALSE(frontend::containsFolded("ctrl c has no effect", "ctrl-c"));
}

// A case for closest: what was typed, and the full words of the check it should name. An empty
// expected text means that no check is near enough to suggest.
struct Meant {
    const char *name;
    std::string typed, expected;
};

void PrintTo(const Meant &m, std::ostream *out) { *out << m.name; }

class DidYouMean : public testing::TestWithParam<Meant> {};

TEST_P(DidYouMean, NamesTheCheckClosestToWhatWasTypedOrNoneWhenNoneIsNear)
{
    // The lengths matter. "no efect" is 8 characters and the check it means is 50, so an edit
    // distance over the whole text would be at least 42, while "sigkill ends it" is at most 15
    // away. Only a measure that looks for the best fitting part of the words picks the right one.
    const std::vector<std::string> checks = {"ctrl c has no effect on any of the three processes",
                                             "sigkill ends it", "sleeps for the given seconds then says so"};
    EXPECT_EQ(frontend::closest(GetParam().typed, checks), GetParam().expected);
}

// The near cases cover a missing letter, a missing letter in another case, and two letters
// swapped. The last one shares no stretch of words with the checks and must give the empty text,
// not the least bad match.
INSTANTIATE_TEST_SUITE_P(
    Unit, DidYouMean,
    testing::Values(Meant{"OneLetterWrong", "no efect", "ctrl c has no effect on any of the three processes"},
                    Meant{"CaseAndTypo", "SIGKIL ENDS", "sigkill ends it"},
                    Meant{"Swapped", "sleesp for", "sleeps for the given seconds then says so"},
                    Meant{"NothingNear", "fork bomb", ""}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A single text holds the awkward input: a byte order mark, a CRLF line end, a comment, an empty
// line, blanks around a name, a repeat, and a last line without a newline. The blank inside a name
// stays, and the names keep the order of their first appearance.
TEST(Unit, ARosterIsANameALineWithoutBlanksCommentsOrRepeats)
{
    EXPECT_EQ(results::readRoster("\xEF\xBB\xBF" "ada\r\n# the class\n\n  Zo\xC3\xAB \xC3\x89lo\xC3\xAFse \t\nada\nbob"),
              (std::vector<std::string>{"ada", "Zo\xC3\xAB \xC3\x89lo\xC3\xAFse", "bob"}));
    // A roster of comments and empty lines gives an empty list, not one empty name.
    EXPECT_TRUE(results::readRoster("\n# nobody\n").empty());
}

TEST(Unit, AStudentIsMatchedToTheirBuildsFolderAndOnlyTheOthersHaveNoResults)
{
    // A student's name must equal a whole component of the path, wherever it stands and with or
    // without a slash at the end. That is why "ada" does not match the folder "adam".
    EXPECT_TRUE(results::isBuildOf("ada", "ada"));
    EXPECT_TRUE(results::isBuildOf("submissions/ada/bin", "ada"));
    EXPECT_TRUE(results::isBuildOf("/home/t/class/ada/", "ada"));
    EXPECT_FALSE(results::isBuildOf("submissions/adam/bin", "ada"));
    results::Run run;
    results::Build ada;
    ada.name = "class/ada";
    run.builds = {ada};
    // A build that could not be checked still counts as handed in. So cy is left out of the list
    // below, and only bob and dee, who have neither a build nor an entry here, remain in roster
    // order.
    run.notChecked = {"class/cy"};
    EXPECT_EQ(results::withoutResults({"bob", "ada", "cy", "dee"}, run), (std::vector<std::string>{"bob", "dee"}));
}

}  // namespace

namespace {

// Makes a run with one relay build per name. It also plants names of other people in each place a
// run can hold them: the students without results, the builds not checked and the options of the
// command. The tests of ownRun need these to show what is taken out.
results::Run classOf(const std::vector<std::string> &names)
{
    results::Run run;
    for (const auto &name : names) {
        results::Build build;
        build.name = name;
        build.programs = {"relay"};
        run.builds.push_back(build);
    }
    run.noResults = {"zed"};
    run.notChecked = {"class/yan"};
    // The options stay split as on a command line, each value following its option, so removing an
    // option has to remove its value too.
    run.about = {"1.0.0", {"--bin", "class/ada", "--bin", "class/bob", "--roster", "class.txt", "--html-dir", "pages"},
                 "sandbox: ..."};
    return run;
}

// The second build is taken by its index, 1. Its own --bin and the page folder survive in the
// command, while the other build's --bin and the roster go, each with its value. The page is then
// written, to show that the names do not come back by another way.
TEST(Unit, ABuildsOwnPageNamesNoOtherBuildNorTheRoster)
{
    results::Run own = results::ownRun(classOf({"class/ada", "class/bob"}), 1);
    ASSERT_EQ(own.builds.size(), 1u);
    EXPECT_EQ(own.builds[0].name, "class/bob");
    EXPECT_TRUE(own.noResults.empty());
    EXPECT_TRUE(own.notChecked.empty());
    EXPECT_EQ(own.about.command(), "signals-check --bin class/bob --html-dir pages");
    std::ostringstream page;
    // The names are searched for in the whole page, markup and styles included, and they are
    // short. A colour such as "cyan" in the style sheet would fail this through "yan".
    results::PageReporter("signals-check: class/bob").write(page, own);
    for (const char *other : {"ada", "zed", "yan", "class.txt"})
        EXPECT_EQ(page.str().find(other), std::string::npos) << other;
    EXPECT_NE(page.str().find("signals-check 1.0.0"), std::string::npos);
    EXPECT_NE(page.str().find("sandbox: ..."), std::string::npos);
}

// The files after --summary are dropped up to the next option, because they are named for other
// students. The --summary itself stays, and so do the later options with their values.
TEST(Unit, AMergedPagesOptionsLeaveOutTheFilesMerged)
{
    results::Run run = classOf({"class/ada"});
    run.about.options = {"--summary", "ada.json", "bob.json", "--html-dir", "pages", "--json", "all.json"};
    EXPECT_EQ(results::ownRun(run, 0).about.command(), "signals-check --summary --html-dir pages --json all.json");
}

// The page takes the student's folder, so "other/ada/bin" gives ada and not bin, and the second
// ada gets "-2". The name index counts as taken from the start, which makes even the first build
// of that name "index-2". A name that starts with a dot gets "build" in front of it, so the page
// is not a hidden file.
TEST(Unit, EachBuildsPageIsNamedForItsStudentOnceAndNeverTheClassPage)
{
    EXPECT_EQ(results::pageNames(classOf({"class/ada", "other/ada/bin", "index", "../.hidden", "a/Zo\xC3\xAB"})),
              (std::vector<std::string>{"ada.html", "ada-2.html", "index-2.html", "build.hidden.html",
                                        "Zo\xC3\xAB.html"}));
}

// A name that would reverse its line or start a terminal's escape
// (U+202E, U+009B, ESC) is written out as it is shown, and a name read
// back from a results file, already written out, gives the same file.
TEST(Unit, APagesFileNameHoldsNoCharacterThatActsOnItsReader)
{
    // The first two names hold the raw characters, and the third holds a backslash and "u202e" as
    // plain text. The backslash becomes an underscore in each, so a raw U+202E and its written
    // form both end as "_u202e".
    EXPECT_EQ(results::pageNames(classOf({"c/a\xE2\x80\xAE" "b", "d/x\xC2\x9B\x1b[2Jy", "e/m\\u202en"})),
              (std::vector<std::string>{"a_u202eb.html", "x_u009b_x1b[2Jy.html", "m_u202en.html"}));
}

}  // namespace

namespace {

// A failed check with one reason and one hint, the parts from which causes() works out what went
// wrong. The remaining fields keep their defaults; a test that needs more changes the record
// afterwards.
results::CheckRecord failing(const std::string &program, const std::string &words, const std::string &reason,
                             const std::string &hint)
{
    results::CheckRecord record;
    record.program = program;
    record.check = words;
    record.result = results::Result::Fail;
    record.reasons = {reason};
    record.properties["hint"] = hint;
    return record;
}

// Three of the relay's checks fail in different words but for one reason, so they must come out as
// a single cause. With the missing launcher, the relay's unreported call and the snooze's output,
// that makes four causes out of five failures and a missing program.
TEST(Unit, FailuresAreGroupedByTheirCauseMostBasicFirstEachWithTheHintThatFitsIt)
{
    results::Build build;
    build.programs = {"relay", "snooze", "launcher"};
    // The launcher has no check record at all and comes last among the programs. Its cause must
    // still come first, from the missing list alone.
    build.missing = {"launcher"};
    build.whyMissing["launcher"] = "is missing: no file b/launcher";
    const std::string mask = "block every signal (sigfillset, SIG_SETMASK) before the forks";
    const std::string wait = "a signal handled before the wait must still count: wait with sigsuspend(), never pause()";
    build.checks = {
        failing("snooze", "sleeps for the given seconds", "its output differs: line 1 was \"\"", "write the line"),
        failing("relay", "ctrl c has no effect", "the relay did not end within 15.00 s (in run 3 of 20)", mask),
        failing("relay", "every order of its signal events",
                "order: parent held after fork#1\nthe relay waits for ever: every process waits in pause", "any call"),
        failing("relay", "completes whichever signal comes first", "the relay did not end within 15.00 s", wait),
        failing("relay", "a failed call is reported", "the message named no call", "say which call failed"),
    };
    // A copy of the "ctrl c" failure, turned into a note that is not required. It must add no
    // cause, nor list that check twice under the hang.
    build.checks.push_back(build.checks[1]);
    build.checks.back().result = results::Result::Note;
    build.checks.back().required = false;
    auto found = results::causes(build);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].words, "launcher is missing: no file b/launcher");
    EXPECT_TRUE(found[1].words.starts_with("relay hangs")) << found[1].words;
    // The lost wake-up's hint, not the mask's of the check that hung; the
    // exploration's evidence, which says what it waits in.
    EXPECT_EQ(found[1].hint, wait);
    // The exploration's reason has two lines. The evidence is the second one; the first only gives
    // the order that was tried.
    EXPECT_EQ(found[1].evidence, "the relay waits for ever: every process waits in pause");
    EXPECT_EQ(found[1].checks, (std::vector<std::string>{"ctrl c has no effect", "every order of its signal events",
                                                         "completes whichever signal comes first"}));
    // Past what stops a program, each program's own faults in the
    // programs' order: the relay's before the snooze's output.
    EXPECT_EQ(found[2].words, "relay: a failed call is reported");
    EXPECT_EQ(found[2].hint, "say which call failed");
    EXPECT_TRUE(found[3].words.starts_with("snooze's output")) << found[3].words;
}

// A row of the table below: the failures of one build and what its first cause must be. The words
// and the hint are compared by how they start, the evidence by what it contains, so a row need not
// repeat long texts in full.
struct FirstCause {
    const char *build;                      // what the build does wrong
    std::vector<results::CheckRecord> checks;  // its failures, in the order checked
    const char *words;                      // how its first cause starts
    const char *evidence;                   // what its evidence contains
    const char *hint;                       // its hint
};

// Takes the record by value, applies the change and returns it, so a row can alter a record in
// place inside the table's braces.
template <class Change>
results::CheckRecord with(results::CheckRecord record, Change change)
{
    change(record);
    return record;
}

// A check of a program that runs for ever ends it, whatever it found.
void endedEarly(results::CheckRecord &record)
{
    // The result and the reasons stay as they were. This mark alone must not turn a failure into a
    // hang, since it is also set when the check simply ended a program that never ends.
    record.cutShort = "still running after 8 s, ended by the check";
}

// An exploration's reasons start with a line for the order tried, and what went wrong follows on
// the next lines.
void exploration(results::CheckRecord &record)
{
    record.checkKind = "exploration";
}

// Similar words can mean different causes. "Still running" where exit status 1 was expected means
// the snooze accepted a bad number; where status 0 was expected it means a hang. The rows set such
// neighbours side by side.
TEST(Unit, EachBuildOpensWithTheCauseATeacherWouldName)
{
    // The reason quotes the program's output with its escapes written out, so the text really
    // contains a backslash before each quote. The expected words in the table carry the same
    // backslashes.
    const std::string syntax =
        "standard error: got \"b/relay: 2: Syntax error: \\\"then\\\" unexpected\\n\", expected nothing";
    auto notParsed = failing("relay", "writes the six lines (pipe)", "the parent ended with exit status 2", "order");
    // The syntax error is the second reason, after the exit status. The cause must take its words
    // from this one, while its evidence still shows the first.
    notParsed.reasons.push_back(syntax);
    // The failures are listed in the order checked, which is often not the order of the causes: in
    // the first row fibonacci fails first, but unstoppable must open the list. In the third, the
    // refusals of "0" and "abc" join into one cause that names both.
    const std::vector<FirstCause> table = {
        {"restarts its period: the check ends a program that runs for ever",
         {failing("fibonacci", "prints that many terms", "its output differs: line 3 was \"0 1\"", "print %d"),
          with(failing("unstoppable", "ctrl c does not restart the period",
                       "the next greeting came 7.50 s after the last, expected 4 to 5 s", "sleep on"), endedEarly)},
         "unstoppable: ctrl c does not restart the period", "greeting came 7.50 s", "sleep on"},
        {"not line-buffered: each check finds no line, and ends it",
         {with(failing("unstoppable", "each line reaches a file when written",
                       "the first greeting, in the file: got nothing, expected \"Ciao\"", "make it line-buffered"),
               endedEarly),
          with(failing("unstoppable", "a burst of sigint never garbles a line",
                       "the first greeting: got nothing, expected \"Ciao\"", "block SIGINT"), endedEarly)},
         "unstoppable's output is not what it must write", "in the file: got nothing", "make it line-buffered"},
        {"accepts 0: still running where it must refuse",
         {with(failing("snooze", "an unusable number ends it at once (\"0\")",
                       "still running after 5.00 s, expected exit status 1", "atoi() reads these as 0"), endedEarly),
          with(failing("snooze", "an unusable number ends it at once (\"abc\")",
                       "still running after 5.00 s, expected exit status 1", "atoi() reads these as 0"), endedEarly)},
         "snooze accepts \"0\", \"abc\", which it must refuse", "given \"0\": still running after 5.00 s",
         "atoi() reads these as 0"},
        {"does not parse: every failure is its not running",
         {failing("relay", "every order gives a correct run", "order: parent held\nthe lines were not the six", "any"),
          notParsed,
          failing("relay", "the token goes by signals", "child1 never sent SIGUSR1 to the parent", "kill()")},
         "relay does not run: b/relay: 2: Syntax error: \\\"then\\\" unexpected", "exit status 2", "run it by hand"},
        {"writes before it starts: its token checks, ended early, are no hang",
         {with(failing("relay", "the token goes by signals", "child1 never sent SIGUSR1 to the parent", "kill()"),
               endedEarly),
          with(failing("relay", "every order gives a correct run",
                       "order: parent held after fork#1\nthe lines were not the relay's six in their order\n(so "
                       "did all the 6 free runs beside it: the program goes wrong without any hold, whatever the "
                       "order)",
                       "the window: while parent held"),
               exploration)},
         "relay's output is not what it must write", "the lines were not", "write exactly the lines it must"},
        {"hangs where it must end: still running, expected to end with zero",
         {failing("snooze", "sleeps for the given seconds (\"1\")", "still running after 7.00 s, expected exit status 0",
                  "wait with sigsuspend")},
         "snooze hangs", "still running after 7.00 s", "wait with sigsuspend"},
    };
    for (const auto &row : table) {
        // The list of programs stays empty, so the first cause cannot come from the programs'
        // order.
        results::Build build;
        build.checks = row.checks;
        auto found = results::causes(build);
        // Checked before the first element is read. It ends the whole test, so the rows after a
        // failing one are not tried.
        ASSERT_FALSE(found.empty()) << row.build;
        EXPECT_TRUE(found[0].words.starts_with(row.words)) << row.build << ": " << found[0].words;
        EXPECT_NE(found[0].evidence.find(row.evidence), std::string::npos) << row.build << ": " << found[0].evidence;
        EXPECT_TRUE(found[0].hint.starts_with(row.hint)) << row.build << ": " << found[0].hint;
    }
}

// A relay that the shell cannot parse fails each of its checks, so they all belong to that one
// cause. The check that shows the syntax error is listed first, although it was recorded second.
// The snooze is another program and keeps a cause of its own.
TEST(Unit, AProgramThatDoesNotRunHasNoOtherCause)
{
    results::Build build;
    auto notParsed = failing("relay", "writes the six lines", "the parent ended with exit status 2", "order");
    notParsed.reasons.push_back("standard error: got \"b/relay: 1: b/relay: Syntax error: EOF\", expected nothing");
    build.checks = {failing("relay", "the token goes by signals", "child1 never sent SIGUSR1", "kill()"), notParsed,
                    failing("snooze", "sleeps", "its output differs: line 1 was \"\"", "write")};
    auto found = results::causes(build);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].checks, (std::vector<std::string>{"writes the six lines", "the token goes by signals"}));
    EXPECT_EQ(found[1].program, "snooze");
}

// The record keeps its reason and its hint and only its result changes, so it is the result that
// decides whether a check counts.
TEST(Unit, ABuildThatFailedNothingHasNoCause)
{
    results::Build build;
    build.checks = {failing("relay", "x", "y", "z")};
    build.checks[0].result = results::Result::Pass;
    EXPECT_TRUE(results::causes(build).empty());
}

}  // namespace

namespace {

// The record that the timeline tests share: the parent is held just before it waits, both
// children's signals are handled meanwhile, and the wait then never ends. The drawings below are
// compared with these texts word for word, so a change here must be made there too.
results::CheckRecord lostWakeUp()
{
    results::CheckRecord check;
    check.program = "relay";
    check.check = "every order of its signal events gives a correct run";
    check.result = results::Result::Fail;
    check.reasons = {"order: parent held before sigsuspend#1\nthe relay waits for ever: every process waits"};
    check.properties["order"] = "parent held before sigsuspend#1";
    // The timeline's steps are read from the part after "the window:". It gives the held point, in
    // brackets the calls around it, and after the colon the events in order, separated by commas.
    // The advice before it must not become a step.
    check.properties["hint"] =
        "a signal can arrive at any call; see sigsuspend(2); the window: while parent held before sigsuspend#1 "
        "(between its sigprocmask#2 and its sigsuspend#1): child1 kill#1 (SIGUSR1), a signal reached parent and "
        "was handled, child2 kill#1 (SIGUSR2), parent kill#2 (SIGUSR2), a signal reached parent and was handled";
    return check;
}

// The fields of each step are what happened, the lane it belongs to, the lane its arrow points to
// and the label. Lanes are numbered from 0 in the order parent, child1, child2, and -1 means no
// arrow. So child2's kill is lane 2 pointing to 0, while the parent's own kill#2 has -1.
TEST(Unit, ATimelineHasALanePerProcessTheHeldPointArrowsFromSenderToReceiverAndWhereItWentWrong)
{
    auto line = results::timeline(lostWakeUp());
    EXPECT_EQ(line.lanes, (std::vector<std::string>{"parent", "child1", "child2"}));
    using What = results::Step::What;
    // The steps are copied into tuples because these can be compared and printed as a whole, so a
    // failure shows the full list.
    std::vector<std::tuple<What, std::size_t, int, std::string>> steps;
    for (const auto &step : line.steps)
        steps.emplace_back(step.what, step.lane, step.to, step.label);
    EXPECT_EQ(steps, (std::vector<std::tuple<What, std::size_t, int, std::string>>{
                         {What::Held, 0, -1, "held before sigsuspend#1 (between its sigprocmask#2 and its sigsuspend#1)"},
                         {What::Call, 1, 0, "kill#1 (SIGUSR1)"},
                         {What::Handled, 0, -1, "a signal handled"},
                         {What::Call, 2, 0, "kill#1 (SIGUSR2)"},
                         {What::Call, 0, -1, "kill#2 (SIGUSR2)"},
                         {What::Handled, 0, -1, "a signal handled"},
                         {What::Wrong, 0, -1, "the relay waits for ever: every process waits"}}));
}

// Each lane is 12 columns wide, with its line at columns 0, 12 and 24. An arrow runs from the
// sender's plus sign to the receiver's line and crosses the lanes between, as child2's does over
// child1. A call without an arrow is a plus sign in its own lane.
TEST(Unit, ATimelineIsDrawnInPlainAsciiWhereTheTerminalTakesNothingElse)
{
    auto text = results::drawText(results::timeline(lostWakeUp()), false);
    EXPECT_EQ(text,
              "parent      child1      child2\n"
              "*           |           |            parent held before sigsuspend#1 (between its sigprocmask#2 and its "
              "sigsuspend#1)\n"
              "|<----------+           |            child1 kill#1 (SIGUSR1) to parent\n"
              "@           |           |            parent a signal handled\n"
              "|<----------------------+            child2 kill#1 (SIGUSR2) to parent\n"
              "+           |           |            parent kill#2 (SIGUSR2)\n"
              "@           |           |            parent a signal handled\n"
              "X           |           |            parent the relay waits for ever: every process waits\n");
    // The cast is needed where char is signed: a byte of 0x80 or more would be negative there and
    // pass the comparison.
    for (char c : text)
        EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

// The box characters take three bytes each in UTF-8 but one column, so the place of the words is
// measured with displayWidth and not by their index in the row.
TEST(Unit, ATimelineDrawnWithBoxDrawingKeepsItsColumns)
{
    auto text = results::drawText(results::timeline(lostWakeUp()), true);
    std::istringstream lines(text);
    std::string row;
    // Skips the row of lane names, so that row 0 below is the held point.
    std::getline(lines, row);
    // Each row's words begin after the three lanes, 12 columns each, and a
    // space, however many bytes its characters take.
    for (std::size_t n = 0; std::getline(lines, row); ++n) {
        // Rows 1 and 3 are the kills of child1 and child2. They end in "to parent", so looking for
        // the parent there would find the receiver and not the start of the words. The numbers
        // follow the steps of lostWakeUp and change with them.
        auto words = row.find(n == 1 || n == 3 ? " child" : " parent");
        ASSERT_NE(words, std::string::npos) << row;
        EXPECT_EQ(results::displayWidth(row.substr(0, words)), 36u) << row;
    }
    // A drawing in plain ASCII would keep its columns too, so the shapes themselves are looked
    // for.
    for (const char *shape : {"\u25c6", "\u25c0\u2500", "\u251c", "\u2717", "\u2502"})
        EXPECT_NE(text.find(shape), std::string::npos) << shape;
}

TEST(Unit, ATimelineOnThePageIsAnSvgOfTheSameSteps)
{
    auto line = results::timeline(lostWakeUp());
    std::string svg = results::drawSvg(line);
    EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\"")) << svg;
    EXPECT_TRUE(svg.ends_with("</svg>"));
    // Counts how often a text occurs, going on one character after each find. The texts are pieces
    // of markup written exactly as drawSvg writes them, so a new attribute order or one more
    // rectangle, such as a background, changes the counts.
    auto count = [&](const std::string &what) {
        std::size_t n = 0;
        for (std::size_t at = svg.find(what); at != std::string::npos; at = svg.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("marker-end=\"url(#arrow)\""), 2u);  // the two signals sent to the held parent
    EXPECT_EQ(count("<rect "), 1u);                      // the held point
    EXPECT_EQ(count("class=\"lane\""), 3u);
    EXPECT_NE(svg.find("the relay waits for ever"), std::string::npos);
}

// The hint still describes a window here, but with no order in the properties or the reason it
// must not produce a timeline.
TEST(Unit, AFailureWithoutAnOrderHasNoTimeline)
{
    results::CheckRecord check = lostWakeUp();
    check.properties.erase("order");
    check.reasons = {"the relay did not end within 15.00 s"};
    EXPECT_TRUE(results::timeline(check).empty());
}

}  // namespace
