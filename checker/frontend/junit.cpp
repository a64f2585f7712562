/*
 * Turns one build's results into an XML tree that is written front to back. The root element
 * states totals for the whole run, so these are counted in a first pass over the records. Then
 * each known program gets a suite: its cases go into a buffer while its own counts and time add
 * up, and the opening tag, which needs those numbers, is written before the buffer. Text that came
 * from a check or a program passes through the escaping helper first.
 */
#include "junit.h"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "terminal.h"

namespace frontend {

namespace {

// Text for XML: the five characters that have entities as entities, what a
// program wrote already made safe to show (see shown.h).
std::string xml(const std::string &text)
{
    // Each character is replaced once and the result is not scanned again, so the & of an entity
    // just added is not escaped a second time: a<b gives a&lt;b.
    std::string result;
    for (char c : results::shown(text)) {
        switch (c) {
        case '&': result += "&amp;"; break;
        case '<': result += "&lt;"; break;
        case '>': result += "&gt;"; break;
        case '"': result += "&quot;"; break;
        case '\'': result += "&apos;"; break;
        default: result += c;
        }
    }
    return result;
}

}  // namespace

void writeJunit(std::ostream &out, const results::Build &build)
{
    const auto &records = build.checks;
    const auto &missing = build.missing;
    // A missing program has no record, so it enters both the tests and the failures here: 10
    // records with one Fail and 2 missing programs give 12 tests and 3 failures.
    int failures = static_cast<int>(missing.size());
    int skipped = 0;
    for (const auto &record : records) {
        failures += record.kind == results::Kind::Fail;
        skipped += record.kind == results::Kind::Skip;
    }
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<testsuites name=\"signals-check\" tests=\"" << records.size() + missing.size() << "\" failures=\""
        << failures << "\" skipped=\"" << skipped << "\">\n";
    for (const auto &program : results::programs) {
        // Held back until the suite's counts are known, since they go in the tag before it.
        std::ostringstream cases;
        int count = 0, failed = 0, skips = 0;
        double seconds = 0;
        if (std::find(missing.begin(), missing.end(), program) != missing.end()) {
            std::string why = build.whyNotChecked(program);
            cases << "    <testcase classname=\"" << program << "\" name=\"is present\">\n"
                  << "      <failure message=\"" << xml(results::missingWord(why)) << "\">" << xml(program + " " + why)
                  << "</failure>\n"
                  << "    </testcase>\n";
            ++count;
            ++failed;
        }
        for (const auto &record : records) {
            if (record.program != program)
                continue;
            ++count;
            // A suite's time is the sum of its checks' times, 1500 ms adding 1.5, so it can exceed
            // the time that passed when checks ran side by side.
            seconds += static_cast<double>(record.ms) / 1000.0;
            cases << "    <testcase classname=\"" << program << "\" name=\"" << xml(record.check)
                  << (record.required ? "" : " [advice]") << "\" time=\"" << static_cast<double>(record.ms) / 1000.0
                  << "\">\n";
            std::ostringstream details;
            print(details, record);
            if (record.kind == results::Kind::Skip) {
                ++skips;
                cases << "      <skipped message=\"not run\">" << xml(details.str()) << "</skipped>\n";
            } else if (record.kind == results::Kind::Fail) {
                ++failed;
                // The hint is the short message, and the full details go in the element's body; a
                // check without a hint still gets a message.
                std::string hint = record.property("hint").empty() ? "failed" : record.property("hint");
                cases << "      <failure message=\"" << xml(hint) << "\">" << xml(details.str()) << "</failure>\n";
            } else if (record.kind == results::Kind::Note || !record.property("unchecked").empty() ||
                       !record.weak.empty()) {
                // Advice not followed, or a verdict that could not see
                // everything: said beside the result, as on the terminal.
                cases << "      <system-out>" << xml(details.str())
                      << (record.weak.empty() ? "" : xml("weak verdict: " + record.weak + "\n")) << "</system-out>\n";
            }
            cases << "    </testcase>\n";
        }
        // A program neither missing nor checked, as when others were asked for, leaves no empty
        // suite.
        if (count == 0)
            continue;
        out << "  <testsuite name=\"" << program << "\" tests=\"" << count << "\" failures=\"" << failed
            << "\" skipped=\"" << skips << "\" time=\"" << seconds << "\">\n"
            << cases.str() << "  </testsuite>\n";
    }
    out << "</testsuites>\n";
}

}  // namespace frontend
