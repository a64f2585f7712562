// Every reporter given the same small run: one build that passed with a
// note on advice and a check not run, one that failed a required check and
// lacks a program, one interrupted. Each reporter must tell the builds
// apart by their verdicts in its own words, count what each passed and
// failed, and name the check that failed (label unit).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "reporter.h"
#include "results.h"

namespace {

using results::Build;
using results::CheckRecord;
using results::Result;

CheckRecord record(const std::string &program, const std::string &words, Result result, bool required = true)
{
    CheckRecord check;
    check.program = program;
    check.check = words;
    check.id = results::checkId(program, words);
    check.required = required;
    check.weight = required ? 1 : 0;
    check.checkKind = required ? "required" : "advice";
    check.result = result;
    check.ms = 1500;
    if (result == Result::Fail)
        check.reasons = {"no line came"};
    if (result == Result::Skip)
        check.skipped = {"not for its way of waiting"};
    return check;
}

Build build(const std::string &name, std::vector<CheckRecord> checks)
{
    Build b;
    b.name = b.bin = b.folder = name;
    b.host = "h";
    b.started = "2027-01-02T12:00:00Z";
    b.programs = {"relay", "snooze"};
    b.requiredAsked = {{"relay", 2}, {"snooze", 1}};
    b.requiredPoints = b.requiredAsked;
    b.checks = std::move(checks);
    return b;
}

// ada passes (3 passed, a note, a check not run for its style); bob fails
// "ctrl c is ignored" and has no snooze; cy was interrupted.
results::Run smallRun()
{
    results::Run run;
    run.about = {"1.0", {"--bin", "ada"}, "sandbox: test"};
    run.builds.push_back(build("class/ada", {record("relay", "ctrl c is ignored", Result::Pass),
                                             record("relay", "each line once", Result::Pass),
                                             record("relay", "buffers its output", Result::Note, false),
                                             record("snooze", "wakes up", Result::Pass),
                                             record("snooze", "waits with sigsuspend", Result::Skip)}));
    run.builds.push_back(build("class/bob", {record("relay", "ctrl c is ignored", Result::Fail),
                                             record("relay", "each line once", Result::Pass)}));
    run.builds.back().missing = {"snooze"};
    run.builds.back().whyMissing["snooze"] = "is missing";
    run.builds.push_back(build("class/cy", {record("relay", "ctrl c is ignored", Result::Pass)}));
    run.builds.back().complete = false;
    run.builds.back().interrupted = "SIGINT";
    return run;
}

struct Case {
    const char *name;
    std::shared_ptr<results::Reporter> reporter;
    // What the output must hold: each build's verdict in the reporter's
    // words, the counts, the failed check.
    std::vector<std::string> holds;
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class EveryReporter : public testing::TestWithParam<Case> {};

TEST_P(EveryReporter, SaysEachBuildsVerdictItsCountsAndTheCheckFailed)
{
    std::ostringstream out;
    GetParam().reporter->write(out, smallRun());
    for (const auto &text : GetParam().holds)
        EXPECT_NE(out.str().find(text), std::string::npos) << "no \"" << text << "\" in\n" << out.str();
}

const Case cases[] = {
    {"Terminal", std::make_shared<results::TerminalReporter>(),
     {"build 2 of 3: class/bob", "FAIL  relay       ctrl c is ignored\n      no line came",
      "FAIL  snooze      is missing", "SKIP  snooze      waits with sigsuspend", "3 passed, 0 failed",
      "1 passed, 2 failed", "relay: 2 passed, 0 failed, 0 not run, 1 note(s) on advice",
      "NOTE  relay       buffers its output [advice]", "score: 1 of 3 points, 33%"}},
    {"Table", std::make_shared<results::TableReporter>(),
     {"class/ada", "PASS", "FAIL", "INCOMPLETE", "3 build(s): 1 passed, 1 failed", "    relay: ctrl c is ignored",
      "    snooze: is missing", "interrupted by SIGINT"}},
    {"Junit", std::make_shared<results::JunitReporter>(),
     {"<testsuites name=\"signals-check\" tests=\"9\" failures=\"2\" skipped=\"1\">",
      "<testsuite name=\"class/bob: relay\" tests=\"2\" failures=\"1\" skipped=\"0\"",
      "<testcase classname=\"class/bob: snooze\" name=\"is present\">", "<skipped message=\"not run\">",
      "name=\"buffers its output [advice]\" time=\"1.5\""}},
    {"Json", std::make_shared<results::JsonReporter>(),
     {"\"verdict\": \"pass\"", "\"verdict\": \"fail\"", "\"verdict\": \"incomplete\"", "\"result\": \"note\"",
      "\"result\": \"skip\"", "\"pass\": 2", "\"fail\": 1"}},
    {"Page", std::make_shared<results::PageReporter>("a class"),
     {"<title>a class</title>", "<span class=\"pass\">1 passed</span>", "<span class=\"fail\">1 failed</span>",
      "class=\"v pass\">PASS", "class=\"v fail\">FAIL", "class=\"v muted\">INCOMPLETE", "ctrl c is ignored"}},
    {"Csv", std::make_shared<results::CsvReporter>(),
     {"ada,class/ada,pass,3,3,100", "bob,class/bob,fail,1,3,33", "cy,class/cy,incomplete", ",note,", ",not run",
      "relay: ctrl c is ignored"}},
};

INSTANTIATE_TEST_SUITE_P(Unit, EveryReporter, testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

// The JSON the JsonReporter writes is read back the same: verdicts and
// results by their names in the one table of them.
TEST(JsonReporter, WhatItWritesIsReadBackWithTheSameResultsAndVerdicts)
{
    std::ostringstream out;
    results::JsonReporter().write(out, smallRun());
    std::string error;
    auto read = results::readJson(out.str(), error);
    ASSERT_TRUE(read) << error;
    ASSERT_EQ(read->builds.size(), 3u);
    EXPECT_EQ(read->builds[0].verdict(), Build::Verdict::Pass);
    EXPECT_EQ(read->builds[1].verdict(), Build::Verdict::Fail);
    EXPECT_EQ(read->builds[2].verdict(), Build::Verdict::Incomplete);
    std::vector<Result> results;
    for (const auto &check : read->builds[0].checks)
        results.push_back(check.result);
    EXPECT_EQ(results, (std::vector<Result>{Result::Pass, Result::Pass, Result::Note, Result::Pass, Result::Skip}));
}

// JUnit takes the run whole: a single build's suites are named by their
// programs alone, as CI systems have always read them.
TEST(JunitReporter, NamesSuitesByTheirProgramAloneForOneBuild)
{
    results::Run run = smallRun();
    run.builds.resize(1);
    std::ostringstream out;
    results::JunitReporter().write(out, run);
    EXPECT_NE(out.str().find("<testsuite name=\"relay\" tests=\"3\" failures=\"0\""), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("class/ada"), std::string::npos) << out.str();
}

}  // namespace
