// JUnit XML (reporter.h): the test suites of every build of the run, under
// one <testsuites>; with more than one build, each suite and test case is
// named by its build too ("class/ada: relay").
#include <algorithm>
#include <ostream>
#include <sstream>

#include "escape.h"
#include "reporter.h"
#include "terminal.h"

namespace results {

namespace {

struct Tally {
    int tests = 0, failures = 0, skipped = 0;
};

// A program's test case "is present", failed, when it could not be checked.
void missingCase(std::ostream &out, const Build &build, const std::string &program, const std::string &suite)
{
    std::string why = build.whyNotChecked(program);
    out << "    <testcase classname=\"" << xmlEscaped(suite) << "\" name=\"is present\">\n"
        << "      <failure message=\"" << xmlEscaped(missingWord(why)) << "\">" << xmlEscaped(program + " " + why)
        << "</failure>\n"
        << "    </testcase>\n";
}

void checkCase(std::ostream &out, const CheckRecord &record, const std::string &suite, Tally &tally)
{
    out << "    <testcase classname=\"" << xmlEscaped(suite) << "\" name=\"" << xmlEscaped(record.check)
        << (record.required ? "" : " [advice]") << "\" time=\"" << static_cast<double>(record.ms) / 1000.0
        << "\">\n";
    std::ostringstream details;
    printCheck(details, record);
    if (record.result == Result::Skip) {
        ++tally.skipped;
        out << "      <skipped message=\"not run\">" << xmlEscaped(details.str()) << "</skipped>\n";
    } else if (record.result == Result::Fail) {
        ++tally.failures;
        std::string hint = record.property("hint").empty() ? "failed" : record.property("hint");
        out << "      <failure message=\"" << xmlEscaped(hint) << "\">" << xmlEscaped(details.str())
            << "</failure>\n";
    } else if (record.result == Result::Note || !record.property("unchecked").empty() || !record.weak.empty()) {
        // Advice not followed, or a verdict that could not see everything:
        // said beside the result, as on the terminal.
        out << "      <system-out>" << xmlEscaped(details.str())
            << (record.weak.empty() ? "" : xmlEscaped("weak verdict: " + record.weak + "\n")) << "</system-out>\n";
    }
    out << "    </testcase>\n";
}

// A build's suites, a suite per program it has checks or a missing
// program of; `prefix` names the build where the run has many.
void suites(std::ostream &out, const Build &build, const std::string &prefix, Tally &total)
{
    for (const auto &program : programs) {
        std::string suite = prefix + program;
        std::ostringstream cases;
        Tally tally;
        double seconds = 0;
        if (std::find(build.missing.begin(), build.missing.end(), program) != build.missing.end()) {
            missingCase(cases, build, program, suite);
            ++tally.tests;
            ++tally.failures;
        }
        for (const auto &record : build.checks) {
            if (record.program != program)
                continue;
            ++tally.tests;
            seconds += static_cast<double>(record.ms) / 1000.0;
            checkCase(cases, record, suite, tally);
        }
        if (tally.tests == 0)
            continue;
        out << "  <testsuite name=\"" << xmlEscaped(suite) << "\" tests=\"" << tally.tests << "\" failures=\""
            << tally.failures << "\" skipped=\"" << tally.skipped << "\" time=\"" << seconds << "\">\n"
            << cases.str() << "  </testsuite>\n";
        total.tests += tally.tests;
        total.failures += tally.failures;
        total.skipped += tally.skipped;
    }
}

}  // namespace

void JunitReporter::write(std::ostream &out, const Run &run) const
{
    std::ostringstream body;
    Tally total;
    for (const auto &build : run.builds)
        suites(body, build, run.builds.size() > 1 ? build.name + ": " : "", total);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<testsuites name=\"signals-check\" tests=\"" << total.tests << "\" failures=\"" << total.failures
        << "\" skipped=\"" << total.skipped << "\">\n"
        << body.str() << "</testsuites>\n";
}

}  // namespace results
