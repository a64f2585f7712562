// The report's listener, told a run's events as the runner emits them: a
// check's lines come as it ends, the notes on advice only at its build's
// end and only when the build failed nothing, the build's conclusion last
// (label unit).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "listeners.h"

namespace {

using results::Result;

frontend::Check listed(const std::string &program, const std::string &words)
{
    frontend::Check c;
    c.test = program + "." + words;
    c.id = program + ": " + words;
    c.program = program;
    c.kind = "required";
    c.words = words;
    return c;
}

results::CheckRecord ended(const frontend::Check &check, Result result)
{
    results::CheckRecord record;
    record.program = check.program;
    record.check = check.words;
    record.required = result != Result::Note;
    record.result = result;
    return record;
}

struct Case {
    const char *name;
    Result second;      // the result of the build's second check
    bool notesShown;    // the note's own line shown at the build's end
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class ReportListener : public testing::TestWithParam<Case> {};

TEST_P(ReportListener, ShowsEachCheckAsItEndsAndTheNotesOnlyAtTheBuildsEndWhereItFailedNothing)
{
    std::ostringstream out;
    frontend::Progress progress({"ada"}, 1, 32, 300);
    frontend::OrderedReport report(out, {"ada"}, &progress, frontend::OrderedReport::ProgressLine::None);
    frontend::ProgressListener progressed(progress);
    frontend::OrderedReportListener parts(report, false, false, [](std::size_t, const frontend::BuildChecked &c) {
        results::Build build;
        build.programs = {"relay"};
        build.checks = c.records;
        return build;
    });
    auto advice = listed("relay", "buffers its output"), other = listed("relay", "each line once");
    frontend::BuildChecked checked;
    checked.records = {ended(advice, Result::Note), ended(other, GetParam().second)};
    for (frontend::RunListener *listener : std::vector<frontend::RunListener *>{&progressed, &parts}) {
        listener->checkPlanned(0, advice);
        listener->checkPlanned(0, other);
    }
    parts.checkEnded(0, advice, checked.records[0]);
    EXPECT_EQ(out.str(), "") << "a note is held to the build's end";
    parts.checkEnded(0, other, checked.records[1]);
    std::string line = std::string(GetParam().second == Result::Pass ? "PASS" : "FAIL") + "  relay       each line once";
    EXPECT_EQ(out.str().rfind(line, 0), 0u) << out.str();
    parts.buildEnded(0, checked);
    report.end();
    std::string text = out.str();
    EXPECT_EQ(text.find("NOTE  relay       buffers its output [advice]") != std::string::npos, GetParam().notesShown)
        << text;
    EXPECT_NE(text.find("relay: "), std::string::npos) << "the conclusion's line per program\n" << text;
    EXPECT_LT(text.find(line), text.find("relay: ")) << text;
}

const Case cases[] = {
    {"PassedShowsItsNotes", Result::Pass, true},
    {"FailedFoldsItsNotesIntoALine", Result::Fail, false},
};

INSTANTIATE_TEST_SUITE_P(Unit, ReportListener, testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
