// The results model on its own, fast (label unit): what a program wrote
// made safe to show, a results file read back as it was written, and a
// build's verdict from its checks.
#include <gtest/gtest.h>

#include <sstream>

#include "results.h"

namespace {

using results::Build;
using results::CheckRecord;
using results::Kind;

struct Shown {
    const char *name;
    std::string text;
    std::string expected;
};

void PrintTo(const Shown &s, std::ostream *out) { *out << s.name; }

class ShownText : public testing::TestWithParam<Shown> {};

TEST_P(ShownText, EveryCharacterThatWouldActOnTheReaderIsWrittenOutAndShowingItAgainChangesNothing)
{
    const Shown &s = GetParam();
    EXPECT_EQ(results::shown(s.text), s.expected);
    EXPECT_EQ(results::shown(s.expected), s.expected);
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

CheckRecord check(Kind kind, bool required = true, bool incomplete = false)
{
    CheckRecord record;
    record.id = "Relay.Check";
    record.program = "relay";
    record.check = "a check";
    record.kind = kind;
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

TEST_P(BuildVerdict, ARequiredCheckNotRunForWantOfTimeHoldsTheBuildBackAndAFailureDecides)
{
    const Verdict &v = GetParam();
    Build build;
    build.checks = v.checks;
    build.missing = v.missing;
    build.complete = v.complete;
    EXPECT_EQ(build.verdict(), v.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Unit, BuildVerdict,
    testing::Values(
        Verdict{"AllPassed", {check(Kind::Pass), check(Kind::Pass)}, {}, true, Build::Verdict::Pass},
        Verdict{"AdviceNotFollowed", {check(Kind::Pass), check(Kind::Note, false)}, {}, true, Build::Verdict::Pass},
        Verdict{"NotRunForItsStyle", {check(Kind::Pass), check(Kind::Skip)}, {}, true, Build::Verdict::Pass},
        Verdict{"RequiredOutOfTime", {check(Kind::Pass), check(Kind::Skip, true, true)}, {}, true,
                Build::Verdict::Incomplete},
        Verdict{"AdviceOutOfTime", {check(Kind::Pass), check(Kind::Skip, false, true)}, {}, true,
                Build::Verdict::Pass},
        Verdict{"Interrupted", {check(Kind::Pass)}, {}, false, Build::Verdict::Incomplete},
        Verdict{"FailedAndOutOfTime", {check(Kind::Fail), check(Kind::Skip, true, true)}, {}, true,
                Build::Verdict::Fail},
        Verdict{"Missing", {check(Kind::Pass)}, {"snooze"}, true, Build::Verdict::Fail}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Unit, AResultsFileComesBackAsItWasWrittenAndWhatItHoldsIsShownSafely)
{
    Build build;
    build.name = "submissions/\xe2\x80\xae" "ada/bin";
    build.bin = "/work/submissions/ada/bin";
    build.programs = {"relay", "snooze"};
    build.missing = {"snooze"};
    build.whyMissing["snooze"] = "is a link to a file outside the build's folder";
    CheckRecord record = check(Kind::Skip, true, true);
    record.reasons = {"got \"a\\tb\", expected \"\xf0\x9f\x99\x82\"\n"};
    record.properties["seen"] = "stdout: \"\x1b[31m\"";
    build.checks = {record};
    std::ostringstream json;
    results::writeJson(json, {build});
    EXPECT_EQ(json.str().find('\x1b'), std::string::npos);
    EXPECT_EQ(json.str().find("\xe2\x80\xae"), std::string::npos);
    std::string error;
    auto read = results::readJson(json.str(), error);
    ASSERT_TRUE(read) << error;
    ASSERT_EQ(read->size(), 1u);
    const Build &back = read->front();
    EXPECT_EQ(back.name, "submissions/\\u202eada/bin");
    EXPECT_EQ(back.whyNotChecked("snooze"), "is a link to a file outside the build's folder");
    ASSERT_EQ(back.checks.size(), 1u);
    EXPECT_TRUE(back.checks[0].incomplete);
    EXPECT_EQ(back.checks[0].reasons, record.reasons);
    EXPECT_EQ(back.checks[0].property("seen"), "stdout: \"\\x1b[31m\"");
    EXPECT_EQ(back.verdict(), Build::Verdict::Fail);
}

}  // namespace

namespace {

struct Refusal {
    const char *name;
    std::string json;
    std::string why;  // in the error
};

void PrintTo(const Refusal &r, std::ostream *out) { *out << r.name; }

class RefusedFile : public testing::TestWithParam<Refusal> {};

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
        Refusal{"UnknownResult",
                head + R"({"name": "ada", "checks": [{"id": "x", "program": "relay", "check": "c", "result": "ok"}]}]})",
                "check 1: result \"ok\""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Unit, AResultsFileOfTheFirstFormatIsStillRead)
{
    std::string error;
    auto read = results::readJson(R"({"format": "signals-check results", "format_version": 1, "builds": [)"
                                  R"({"name": "ada", "checks": [)" + oneCheck + "]}]}",
                                  error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->front().verdict(), Build::Verdict::Pass);
}

}  // namespace
