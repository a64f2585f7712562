// The results model on its own, fast (label unit): what a program wrote
// made safe to show, a results file read back as it was written, and a
// build's verdict from its checks.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "reporter.h"
#include "results.h"

namespace {

using results::Build;
using results::CheckRecord;
using results::Result;

struct Shown {
    const char *name;
    // One case holds a zero byte, which would end a C string early, so both texts are std::string.
    std::string text;
    std::string expected;
};

// GoogleTest prints a parameter through this function when a case fails, so the name is shown and
// not the raw control characters.
void PrintTo(const Shown &s, std::ostream *out) { *out << s.name; }

class ShownText : public testing::TestWithParam<Shown> {};

TEST_P(ShownText, EveryCharacterThatWouldActOnTheReaderIsWrittenOutAndShowingItAgainChangesNothing)
{
    const Shown &s = GetParam();
    EXPECT_EQ(results::safeText(s.text), s.expected);
    // Showing a text twice must be harmless, since it may pass through safeText() again on its way
    // to a report. This works because a backslash is left as it is: "\x1b" spelled out in four
    // characters stays four characters.
    EXPECT_EQ(results::safeText(s.expected), s.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Unit, ShownText,
    testing::Values(Shown{"Plain", "got 0 1 1 2, expected\tnothing\n", "got 0 1 1 2, expected\tnothing\n"},
                    Shown{"CarriageReturn", "line\rPASS", "line\\rPASS"},
                    Shown{"Escape", "\x1b[2J", "\\x1b[2J"},
                    Shown{"OtherControls", std::string("a\x01\x07\x7f", 4) + std::string(1, '\0'),
                          "a\\x01\\x07\\x7f\\x00"},
                    Shown{"C1Controls", "\xc2\x9b" "31m \xc2\x85", "\\u009b31m \\u0085"},
                    Shown{"Bidirectional", "\xe2\x80\xae" "SSAP \xe2\x81\xa6x\xe2\x81\xa9 \xe2\x80\x8f",
                          "\\u202eSSAP \\u2066x\\u2069 \\u200f"},
                    Shown{"LineSeparators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u2028b\\u2029"},
                    Shown{"InvalidUtf8", "\xff\xfe \xc0\xaf \xed\xa0\x80 \xe2\x82", "\\xff\\xfe \\xc0\\xaf \\xed\\xa0\\x80 \\xe2\\x82"},
                    Shown{"ValidUtf8", "caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x99\x82", "caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x99\x82"},
                    Shown{"Backslashes", "C:\\x1b \\r", "C:\\x1b \\r"}),
    [](const auto &info) { return std::string(info.param.name); });

// By default a required check that was not cut short. The records share one id and one name, so a
// test that must tell its checks apart changes them, as of() does.
CheckRecord check(Result result, bool required = true, bool incomplete = false)
{
    CheckRecord record;
    record.id = "Relay.Check";
    record.program = "relay";
    record.check = "a check";
    record.result = result;
    record.required = required;
    record.incomplete = incomplete;
    return record;
}

struct Verdict {
    const char *name;
    std::vector<CheckRecord> checks;
    std::vector<std::string> missing;
    bool complete;
    Build::Verdict expected;
};

void PrintTo(const Verdict &v, std::ostream *out) { *out << v.name; }

class BuildVerdict : public testing::TestWithParam<Verdict> {};

// Only the checks, the missing programs and the complete flag are set. The counts of checks asked
// for stay empty, so checks without a record play no part in these cases.
TEST_P(BuildVerdict, ARequiredCheckNotRunForWantOfTimeHoldsTheBuildBackAndAFailureDecides)
{
    const Verdict &v = GetParam();
    Build build;
    build.checks = v.checks;
    build.missing = v.missing;
    build.complete = v.complete;
    EXPECT_EQ(build.verdict(), v.expected);
}

// The order of strength is fail, then incomplete, then pass. A failed check or a missing program
// decides even where another check ran out of time. A skip holds the build back only when it is
// both required and incomplete, and an interrupted build is incomplete though what it ran has
// passed.
INSTANTIATE_TEST_SUITE_P(
    Unit, BuildVerdict,
    testing::Values(
        Verdict{"AllPassed", {check(Result::Pass), check(Result::Pass)}, {}, true, Build::Verdict::Pass},
        Verdict{"AdviceNotFollowed", {check(Result::Pass), check(Result::Note, false)}, {}, true, Build::Verdict::Pass},
        Verdict{"NotRunForItsStyle", {check(Result::Pass), check(Result::Skip)}, {}, true, Build::Verdict::Pass},
        Verdict{"RequiredOutOfTime", {check(Result::Pass), check(Result::Skip, true, true)}, {}, true,
                Build::Verdict::Incomplete},
        Verdict{"AdviceOutOfTime", {check(Result::Pass), check(Result::Skip, false, true)}, {}, true,
                Build::Verdict::Pass},
        Verdict{"Interrupted", {check(Result::Pass)}, {}, false, Build::Verdict::Incomplete},
        Verdict{"FailedAndOutOfTime", {check(Result::Fail), check(Result::Skip, true, true)}, {}, true,
                Build::Verdict::Fail},
        Verdict{"Missing", {check(Result::Pass)}, {"snooze"}, true, Build::Verdict::Fail}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Unit, AResultsFileComesBackAsItWasWrittenAndWhatItHoldsIsShownSafely)
{
    Build build;
    build.name = "submissions/\xe2\x80\xae" "ada/bin";
    build.bin = "/work/submissions/ada/bin";
    build.programs = {"relay", "snooze"};
    build.missing = {"snooze"};
    build.whyMissing["snooze"] = "is a link to a file outside the build's folder";
    CheckRecord record = check(Result::Skip, true, true);
    // The backslash and the t are two plain characters, and an emoji and a newline are safe to
    // show, so this reason must come back unchanged.
    record.reasons = {"got \"a\\tb\", expected \"\xf0\x9f\x99\x82\"\n"};
    record.properties["seen"] = "stdout: \"\x1b[31m\"";
    build.checks = {record};
    std::ostringstream json;
    results::Run run;
    run.builds = {build};
    results::JsonReporter().write(json, run);
    // Neither the escape byte nor the direction mark may stand raw in the file itself, since
    // someone may open it in a terminal or an editor.
    EXPECT_EQ(json.str().find('\x1b'), std::string::npos);
    EXPECT_EQ(json.str().find("\xe2\x80\xae"), std::string::npos);
    std::string error;
    auto read = results::readJson(json.str(), error);
    ASSERT_TRUE(read) << error;
    ASSERT_EQ(read->builds.size(), 1u);
    const Build &back = read->builds.front();
    // The name comes back in its safe spelling, not in the bytes it had: writing a text out safely
    // is not undone by reading.
    EXPECT_EQ(back.name, "submissions/\\u202eada/bin");
    EXPECT_EQ(back.whyNotChecked("snooze"), "is a link to a file outside the build's folder");
    ASSERT_EQ(back.checks.size(), 1u);
    EXPECT_TRUE(back.checks[0].incomplete);
    EXPECT_EQ(back.checks[0].reasons, record.reasons);
    EXPECT_EQ(back.checks[0].property("seen"), "stdout: \"\\x1b[31m\"");
    // The missing snooze makes this a failure, although the required check that ran out of time
    // would alone give Incomplete.
    EXPECT_EQ(back.verdict(), Build::Verdict::Fail);
}

}  // namespace

namespace {

struct Refusal {
    const char *name;
    std::string json;
    // Only a part of the error is compared, so its wording around this part may change.
    std::string why;  // in the error
};

void PrintTo(const Refusal &r, std::ostream *out) { *out << r.name; }

class RefusedFile : public testing::TestWithParam<Refusal> {};

// The list of builds is left open, so a case that starts with this adds its build and then closes
// the list and the object with "]}".
const std::string head = R"({"format": "signals-check results", "format_version": 2, "builds": [)";
const std::string oneCheck = R"({"id": "Relay.Check", "program": "relay", "check": "a check", "result": "pass"})";

TEST_P(RefusedFile, AResultsFileThatIsNotOneSignalsCheckWroteIsRefusedSayingWhy)
{
    std::string error;
    EXPECT_FALSE(results::readJson(GetParam().json, error));
    EXPECT_NE(error.find(GetParam().why), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Unit, RefusedFile,
    testing::Values(
        Refusal{"NotJson", "{\"format\": ", "not JSON"},
        Refusal{"LoneSurrogate", head + R"({"name": "\uD800", "checks": [)" + oneCheck + "]}]}", "not JSON"},
        Refusal{"OtherFormat", R"({"format": "junit"})", "not the results of signals-check"},
        Refusal{"UnknownVersion", R"({"format": "signals-check results", "format_version": 99, "builds": []})",
                "format_version 99 is not one this signals-check reads"},
        Refusal{"NoChecks", head + R"({"name": "ada", "checks": []}]})", "build 1: a build without checks"},
        Refusal{"ChecksLeftOut", head + R"({"name": "ada"}]})", "build 1: no \"checks\""},
        Refusal{"NoBuilds", R"({"format": "signals-check results", "format_version": 3, "builds": []})", "no build"},
        Refusal{"BadCount", head + R"({"name": "ada", "required_asked": {"relay": "all"}, "checks": [)" + oneCheck + "]}]}",
                "build 1: \"required_asked\""},
        Refusal{"UnknownResult",
                head + R"({"name": "ada", "checks": [{"id": "x", "program": "relay", "check": "c", "result": "ok"}]}]})",
                "check 1: result \"ok\""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Unit, AResultsFileOfTheFirstFormatIsStillRead)
{
    std::string error;
    // The first format is read with the same fields as the second. The check does not say whether
    // it is required, and the build still gets its verdict.
    auto read = results::readJson(R"({"format": "signals-check results", "format_version": 1, "builds": [)"
                                  R"({"name": "ada", "checks": [)" + oneCheck + "]}]}",
                                  error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->builds.front().verdict(), Build::Verdict::Pass);
}

}  // namespace

namespace {

CheckRecord of(const std::string &program, Result result, bool required = true, bool incomplete = false)
{
    CheckRecord record = check(result, required, incomplete);
    record.program = program;
    // The name is built from the number of the result and the two flags, so records of one program
    // that differ in these get different names: a late skip of snooze is "snooze check 3 late".
    // The spreadsheet test below expects these numbers in its header, so a new order of the values
    // of Result changes what it must expect.
    record.check = program + " check " + std::to_string(static_cast<int>(result)) + (required ? "" : " advice") +
                   (incomplete ? " late" : "");
    record.id = results::checkId(record.program, record.check);
    return record;
}

struct Scoring {
    const char *name;
    std::vector<CheckRecord> checks;
    std::vector<std::string> missing;
    // How many required checks each program should have had; left empty to stand for an older file
    // that does not say.
    std::map<std::string, int> asked;
    int passed, applies, percent;
};

void PrintTo(const Scoring &s, std::ostream *out) { *out << s.name; }

class BuildScore : public testing::TestWithParam<Scoring> {};

TEST_P(BuildScore, CountsTheRequiredChecksPassedOfThoseThatApplyAndOnlyAFullPassShowsAHundred)
{
    const Scoring &s = GetParam();
    Build build;
    build.programs = {"relay", "snooze"};
    build.checks = s.checks;
    build.missing = s.missing;
    build.requiredAsked = s.asked;
    results::Score score = results::score(build);
    EXPECT_EQ(score.passed, s.passed);
    EXPECT_EQ(score.applies, s.applies);
    // The percentage is rounded down, so 199 of 200, which is 99.5, shows as 99 and a hundred is
    // left for a full pass. With nothing that applies, 0 of 0 counts as 100.
    EXPECT_EQ(score.percent(), s.percent);
}

std::vector<CheckRecord> passes(int n)
{
    std::vector<CheckRecord> records;
    for (int i = 0; i < n; ++i) {
        records.push_back(of("relay", Result::Pass));
        // The number keeps the names apart. The id was made before it was added and is the same
        // for all n records, which does no harm here because the score counts records.
        records.back().check += " " + std::to_string(i);
    }
    return records;
}

std::vector<CheckRecord> plus(std::vector<CheckRecord> records, const CheckRecord &record)
{
    records.push_back(record);
    return records;
}

// A missing program counts with all the checks asked of it: 3 passed of 3 + 25 gives 10 percent.
// Where the file has no such counts it weighs as one check, so 3 of 4 gives 75. Checks asked for
// but not recorded count as not passed: 3 of 5 gives 60.
INSTANTIATE_TEST_SUITE_P(
    Unit, BuildScore,
    testing::Values(
        Scoring{"AllPassed", passes(3), {}, {}, 3, 3, 100},
        Scoring{"AdviceCountsNothing", plus(passes(3), of("relay", Result::Note, false)), {}, {}, 3, 3, 100},
        Scoring{"NotApplyingIsLeftOut", plus(passes(3), of("relay", Result::Skip)), {}, {}, 3, 3, 100},
        Scoring{"OutOfTimeCountsAgainst", plus(passes(3), of("relay", Result::Skip, true, true)), {}, {}, 3, 4, 75},
        Scoring{"OneFailedOfTwoHundred", plus(passes(199), of("relay", Result::Fail)), {}, {}, 199, 200, 99},
        Scoring{"MissingProgramCountsItsChecks", passes(3), {"snooze"}, {{"relay", 3}, {"snooze", 25}}, 3, 28, 10},
        Scoring{"MissingProgramInAnOlderFile", passes(3), {"snooze"}, {}, 3, 4, 75},
        Scoring{"ChecksWithoutARecordCountAgainst", passes(3), {}, {{"relay", 5}, {"snooze", 0}}, 3, 5, 60},
        Scoring{"NothingApplies", {of("relay", Result::Skip)}, {}, {}, 0, 0, 100}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Unit, ABuildWhoseRequiredChecksHaveNoRecordIsIncompleteNeverPassed)
{
    Build build;
    build.programs = {"relay", "snooze"};
    build.checks = passes(3);
    // 28 checks were asked for and 3 have a record, so 25 are unrecorded. With no failure among
    // the three, the build is incomplete, not failed.
    build.requiredAsked = {{"relay", 3}, {"snooze", 25}};
    EXPECT_EQ(build.unrecorded(), 25);
    EXPECT_EQ(build.verdict(), Build::Verdict::Incomplete);
    // With nothing asked of snooze the three records cover all that was asked, and the same build
    // passes.
    build.requiredAsked["snooze"] = 0;
    EXPECT_EQ(build.verdict(), Build::Verdict::Pass);
}

struct Missing {
    std::string why, word;
};

// The long reason is reduced to a word or two that fits a cell. The words are found in the
// reason's text, so a change to how a reason is phrased must be matched in missingWord().
TEST(Unit, AProgramThatCannotBeCheckedIsNamedForWhyInATableCell)
{
    for (const auto &[why, word] :
         {Missing{"is missing: no file b/relay", "missing"}, Missing{"is not executable: b/relay", "not executable"},
          Missing{"is not a regular file: b/relay is a folder", "not a file"},
          Missing{"is a link to a file outside the build's folder (b/relay -> /x)", "outside"}})
        EXPECT_EQ(results::missingWord(why), word) << why;
}

struct Field {
    const char *name;
    std::string text, expected;
};

void PrintTo(const Field &f, std::ostream *out) { *out << f.name; }

class CsvField : public testing::TestWithParam<Field> {};

// Two rules apply one after the other. A text that starts with =, +, -, @ or a tab gets an
// apostrophe in front, so a spreadsheet takes it as text. Then a text with a comma, a quote or a
// line end is put in quotes, its own quotes doubled. The formula case needs both; '+1 needs no
// quotes.
TEST_P(CsvField, IsQuotedWhereItMustBeAndNeverReadAsAFormula)
{
    EXPECT_EQ(results::csvField(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Unit, CsvField,
    testing::Values(Field{"Plain", "submissions/ada/bin", "submissions/ada/bin"}, Field{"Empty", "", ""},
                    Field{"Comma", "relay: ctrl c, twice", "\"relay: ctrl c, twice\""},
                    Field{"Quotes", "the \"2x\" case", "\"the \"\"2x\"\" case\""},
                    Field{"LineEnds", "a\nb\r", "\"a\nb\r\""}, Field{"Formula", "=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
                    Field{"Plus", "+1", "'+1"}, Field{"Minus", "-2", "'-2"}, Field{"At", "@SUM(A1)", "'@SUM(A1)"},
                    Field{"Tab", "\tx", "'\tx"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Unit, TheSpreadsheetHasARowPerBuildAndAColumnPerCheck)
{
    results::Run run;
    Build ada;
    ada.name = "ada";
    ada.programs = {"relay", "snooze"};
    ada.checks = {of("relay", Result::Pass), of("relay", Result::Note, false), of("snooze", Result::Skip, true, true)};
    // Copied for its programs; the name, the checks and the missing program are then replaced.
    Build bob = ada;
    bob.name = "bob, jr";
    bob.checks = {of("relay", Result::Fail)};
    bob.missing = {"snooze"};
    bob.whyMissing["snooze"] = "is not executable: bob/snooze";
    run.builds = {ada, bob};
    run.notChecked = {"cy"};
    // A third build made from ada, marked as cut short and without its snooze check, to show how a
    // column is filled when the build never got to it.
    run.builds.push_back(ada);
    run.builds.back().name = "class/dee/bin";
    run.builds.back().complete = false;
    run.builds.back().checks.pop_back();
    run.noResults = {"eve"};
    std::ostringstream csv;
    results::CsvReporter().write(csv, run);
    // A byte-order mark, or a spreadsheet reads accents in its own code page.
    ASSERT_TRUE(csv.str().starts_with("\xEF\xBB\xBF")) << csv.str();
    std::vector<std::string> rows;
    // The three bytes of the mark are skipped. The fields here hold no line ends, so splitting at
    // each newline gives exactly one row, with the carriage return of its line end still on it.
    std::istringstream lines(csv.str().substr(3));
    for (std::string row; std::getline(lines, row);) {
        ASSERT_TRUE(row.ends_with("\r")) << row;
        rows.push_back(row.substr(0, row.size() - 1));
    }
    // The header, three builds, one build not checked and one without results, in that order.
    ASSERT_EQ(rows.size(), 6u) << csv.str();
    // A check one build ran and another did not comes before the first
    // check they share; each student is named by the build's own folder,
    // and has the points of each program; a build cut short is
    // "incomplete" where it has no result.
    EXPECT_EQ(rows[0], "name,build,verdict,points,of,score %,partial,weak verdicts,relay points,relay of,"
                       "snooze points,snooze of,relay: relay check 1,relay: relay check 0,"
                       "relay: relay check 2 advice,snooze: snooze check 3 late");
    // One required check passed and one ran out of time: 1 of 2, 50 percent. The advice has a
    // column but no points. The first check column is empty because only bob has that check, and
    // ada was not cut short.
    EXPECT_EQ(rows[1], "ada,ada,incomplete,1,2,50,,0,1,1,0,1,,pass,note,incomplete");
    // The missing snooze counts as one point, as no counts were asked for, so the build has 0 of
    // 2. Its reason stands in the snooze column in short form.
    EXPECT_EQ(rows[2], "\"bob, jr\",\"bob, jr\",fail,0,2,0,,0,0,1,0,1,fail,,,not executable");
    // The score alone would read as a full pass, 1 of 1, because the lost snooze check left no
    // record. The verdict and the cells marked incomplete show that it is not.
    EXPECT_EQ(rows[3], "dee,class/dee/bin,incomplete,1,1,100,,0,1,1,0,0,incomplete,pass,note,incomplete");
    EXPECT_EQ(rows[4], "cy,cy,incomplete,,,,,,,,,,incomplete,incomplete,incomplete,incomplete");
    EXPECT_EQ(rows[5], "eve,eve,no results,,,,,,,,,,no results,no results,no results,no results");
}

TEST(Unit, AnInterruptedRunSaysSoInItsFileAndTheBuildsItNeverCheckedStayIncomplete)
{
    results::Run run;
    Build ada;
    ada.name = "ada";
    ada.programs = {"relay"};
    ada.checks = passes(2);
    ada.requiredAsked = {{"relay", 2}};
    run.builds = {ada};
    run.notChecked = {"bob", "cy"};
    run.interrupted = "SIGINT";
    std::ostringstream json;
    results::JsonReporter().write(json, run);
    EXPECT_NE(json.str().find("\"complete\": false"), std::string::npos);
    std::string error;
    auto read = results::readJson(json.str(), error);
    ASSERT_TRUE(read) << error;
    EXPECT_FALSE(read->complete());
    EXPECT_EQ(read->notChecked, run.notChecked);
    EXPECT_EQ(read->interrupted, "SIGINT");
    ASSERT_EQ(read->builds.size(), 1u);
    EXPECT_EQ(read->builds[0].requiredAsked, ada.requiredAsked);
    // The interruption belongs to the run. This build has both of its required checks on record,
    // so its own verdict stays a pass as long as the file names the builds that were not checked.
    EXPECT_EQ(read->builds[0].verdict(), Build::Verdict::Pass);
    // Said of the file, not of any build in it: every build is then
    // taken as incomplete.
    std::string emptied = json.str();
    // Cuts from the start of the key to the first closing bracket after it, the + 1 taking in the
    // bracket itself, and puts an empty list there. The file still says it is not complete, but no
    // longer which builds that concerns.
    emptied.replace(emptied.find("\"not_checked\": ["), emptied.find("]", emptied.find("\"not_checked\"")) -
                                                             emptied.find("\"not_checked\": [") + 1,
                    "\"not_checked\": []");
    read = results::readJson(emptied, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->builds[0].verdict(), Build::Verdict::Incomplete);
}

TEST(Unit, ACheckIsNamedInTheProgramsWordsAlsoWhenReadFromAnOlderFile)
{
    std::string error;
    // The file holds the check under its test's name. The reader makes the id anew from the
    // program and the check's words. The delimiter x is needed because the words end in a
    // parenthesis followed by a quote, which would close a plain raw string.
    auto read = results::readJson(
        R"({"format": "signals-check results", "format_version": 2, "builds": [{"name": "ada", "checks": [)"
        R"({"id": "Relay/Timing.TheRelayCompletesWhicheverSignalComesFirst/ParentWaitsFirst", "program": "relay",)"
        R"x( "check": "the relay completes whichever signal comes first (parent waits first)", "result": "pass"}]}]})x",
        error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->builds[0].checks[0].id, "relay: the relay completes whichever signal comes first (parent waits first)");
}

TEST(Unit, AReplayCommandNamesTheBuildsFolderAsTheClassWasCheckedNotWhereItLay)
{
    Build build;
    build.name = "/home/grader/class/submissions/ada/bin";
    build.bin = build.name;
    // The replay command takes this path, although name and bin hold the full one, so the command
    // works from the class's folder wherever that has been moved.
    build.folder = "submissions/ada/bin";
    CheckRecord failed = check(Result::Fail);
    // The order has spaces and a '#', so the command puts it in single quotes to reach the program
    // as one argument.
    failed.properties["order"] = "parent held before sigsuspend#1";
    EXPECT_EQ(build.replay(failed),
              "signals-check --bin submissions/ada/bin relay --replay 'parent held before sigsuspend#1'");
}

}  // namespace

namespace {

// The weight is the number of points the check is worth. The words replace the name that of()
// made, but the id stays the one of() gave.
CheckRecord weighing(int weight, Result result, const std::string &words)
{
    CheckRecord record = of("relay", result);
    record.check = words;
    record.weight = weight;
    return record;
}

TEST(Unit, AScoreCountsEachChecksWeightSoALostWakeUpCostsMoreThanARowOfATable)
{
    Build racy, wraps;
    racy.programs = wraps.programs = {"relay"};
    // The passed checks give 1 + 1 = 2 points. The skipped one takes its 3 from the 15 asked for,
    // so 12 apply.
    racy.checks = {weighing(10, Result::Fail, "every order"), weighing(1, Result::Pass, "row 1"),
                   weighing(1, Result::Pass, "row 2"), weighing(3, Result::Skip, "not for its style")};
    racy.requiredPoints = {{"relay", 15}};
    wraps.checks = {weighing(10, Result::Pass, "every order"), weighing(1, Result::Fail, "row 1"),
                    weighing(1, Result::Fail, "row 2"), weighing(3, Result::Pass, "mechanism")};
    wraps.requiredPoints = {{"relay", 15}};
    auto a = results::score(racy), b = results::score(wraps);
    // What cannot apply to its way of working is left out of what applies.
    EXPECT_EQ(a.passed, 2);
    EXPECT_EQ(a.applies, 12);
    EXPECT_EQ(b.passed, 13);
    EXPECT_EQ(b.applies, 15);
    // The racy build failed one check and the other failed two, yet 2 of 12 must rank below 13 of
    // 15: the points decide, not the number of failures.
    EXPECT_LT(a.percent(), b.percent());
}

TEST(Unit, APartialRunIsMarkedSoInItsScoreAndItsFileAndStaysSoWhenMerged)
{
    results::Run run;
    Build build;
    build.name = "ada";
    build.programs = {"relay"};
    build.checks = {weighing(3, Result::Pass, "a check")};
    build.requiredAsked = {{"relay", 1}};
    build.requiredPoints = {{"relay", 3}};
    // Any text here marks the build as partial, and it says which checks were run. The score keeps
    // its numbers, 3 of 3, and gets the word after them so that it is not taken for a full result.
    build.partial = "only the checks with 'a check'";
    run.builds = {build};
    EXPECT_EQ(results::score(build).text(), "3/3 100% partial");
    std::ostringstream json;
    results::JsonReporter().write(json, run);
    std::string error;
    auto read = results::readJson(json.str(), error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->builds[0].partial, build.partial);
    EXPECT_EQ(read->builds[0].checks[0].weight, 3);
    EXPECT_EQ(results::score(read->builds[0]).text(), "3/3 100% partial");
    std::ostringstream table;
    // The table is made from the build read back, not from the one built above, so the mark must
    // have passed through the file to appear here.
    results::TableReporter(false).write(table, *read);
    EXPECT_NE(table.str().find("3/3 100% partial"), std::string::npos) << table.str();
    EXPECT_NE(table.str().find("is no grade"), std::string::npos) << table.str();
}

// The name is the last folder of the path, after a closing slash and a last folder called bin are
// passed over. A path that is only "bin" has nothing before it, so bin itself is the name.
TEST(Unit, AStudentIsNamedByTheBuildsOwnFolder)
{
    EXPECT_EQ(results::studentName("class/ada"), "ada");
    EXPECT_EQ(results::studentName("/home/t/submissions/Zo\xC3\xAB/bin/"), "Zo\xC3\xAB");
    EXPECT_EQ(results::studentName("bin"), "bin");
    EXPECT_EQ(results::studentName("ada"), "ada");
}

}  // namespace
