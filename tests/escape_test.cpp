// Every text that comes from a build (its folder's name, a link's target,
// the words of a check, a program's output), sent through every rendering
// of the results: the terminal's report, the table of many builds, JUnit,
// JSON, the page and the spreadsheet. No rendering lets a byte reach its
// reader raw that could act on a terminal, reverse the text around it, or
// break the syntax around it (label unit).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "reporter.h"
#include "results.h"
#include "terminal.h"

namespace {

using results::Build;
using results::CheckRecord;
using results::Result;

struct Text {
    const char *name;
    std::string text;
};

// A build whose every text holds `text`: its folder, the target of a link
// it holds, the words and the output of a check.
Build buildWith(const std::string &text)
{
    Build build;
    build.name = "class/" + text + "/ada";
    build.bin = "/home/t/" + build.name;
    build.folder = build.name;
    build.host = "h" + text;
    build.started = "2027-01-02T12:00:00Z";
    build.programs = {"relay", "snooze"};
    build.missing = {"relay"};
    build.whyMissing["relay"] = "is a link to a file outside the build's folder (" + build.name + "/relay -> /x/" +
                                text + "relay)";
    build.requiredAsked = {{"relay", 1}, {"snooze", 1}};
    CheckRecord check;
    check.id = results::checkId("snooze", "wakes up " + text);
    check.program = "snooze";
    check.check = "wakes up " + text;
    check.result = Result::Fail;
    check.reasons = {"got " + text};
    check.properties["hint"] = "call alarm " + text;
    build.checks = {check};
    return build;
}

struct Output {
    const char *name;
    std::function<void(std::ostream &, const results::Run &)> render;
    bool lines;   // a line-oriented text: a text never adds a line to it
    bool markup;  // XML or HTML: <, & and quotes only as entities
    bool json;
    bool csv;
};

// Each reporter, and the parts of the terminal's report that a run's
// report shows as it goes.
auto through(const results::Reporter &reporter)
{
    return [&reporter](std::ostream &out, const results::Run &run) { reporter.write(out, run); };
}
const results::TerminalReporter terminal;
const results::TableReporter table;
const results::JunitReporter junit;
const results::JsonReporter json;
const results::PageReporter page("t");
const results::CsvReporter csv;

const std::vector<Output> outputs = {
    {"Terminal", through(terminal), false, false, false, false},
    {"TerminalConclusion",
     [](std::ostream &out, const results::Run &run) { results::printConclusion(out, run.builds[0], ""); }, true,
     false, false, false},
    {"TerminalMissing",
     [](std::ostream &out, const results::Run &run) {
         results::printMissing(out, "relay", run.builds[0].whyMissing.at("relay"), false);
     },
     true, false, false, false},
    {"TerminalCheck",
     [](std::ostream &out, const results::Run &run) { results::printCheck(out, run.builds[0].checks[0]); }, false,
     false, false, false},
    {"Table", through(table), true, false, false, false},
    {"Junit", through(junit), false, true, false, false},
    {"Json", through(json), false, false, true, false},
    {"Page", through(page), false, true, false, false},
    {"Csv", through(csv), true, false, false, true},
};

std::string rendered(const Output &output, const std::string &text)
{
    results::Run run;
    run.builds = {buildWith(text), buildWith("plain")};
    run.builds[1].name = "class/other";
    std::ostringstream out;
    output.render(out, run);
    return out.str();
}

// Where the text holds a byte no reader should get raw: a control but
// newline, tab and a CSV's line end, a C1 control, a bidirectional or
// line-separating mark, or a byte that is not UTF-8.
std::string firstRawByte(const std::string &out, bool crlf)
{
    for (std::size_t at = 0; at < out.size();) {
        auto byte = static_cast<unsigned char>(out[at]);
        auto next = [&](std::size_t k) { return at + k < out.size() ? static_cast<unsigned char>(out[at + k]) : 0; };
        std::size_t length = byte < 0x80 ? 1 : byte >= 0xC2 && byte < 0xE0 ? 2 : byte >= 0xE0 && byte < 0xF0 ? 3
                           : byte >= 0xF0 && byte < 0xF5                   ? 4
                                                                           : 0;
        bool control = byte < 0x20 && byte != '\n' && byte != '\t' && !(crlf && byte == '\r' && next(1) == '\n');
        if (length == 0 || control || byte == 0x7F || at + length > out.size())
            return "byte " + std::to_string(byte) + " at " + std::to_string(at);
        for (std::size_t k = 1; k < length; ++k)
            if ((next(k) & 0xC0) != 0x80)
                return "invalid UTF-8 at " + std::to_string(at);
        bool c1 = byte == 0xC2 && next(1) < 0xA0;
        bool mark = (byte == 0xD8 && next(1) == 0x9C) ||
                    (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0x8E || next(2) == 0x8F || (next(2) >= 0xA8 && next(2) <= 0xAE))) ||
                    (byte == 0xE2 && next(1) == 0x81 && next(2) >= 0xA6 && next(2) <= 0xA9);
        if (c1 || mark)
            return "a C1 control or a mark at " + std::to_string(at);
        at += length;
    }
    return "";
}

std::size_t lineCount(const std::string &text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The fields of each record of a CSV file, as RFC 4180 reads them.
std::vector<std::vector<std::string>> csvRecords(const std::string &text)
{
    std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        char c = text[at];
        if (quoted && c == '"' && at + 1 < text.size() && text[at + 1] == '"')
            records.back().back() += text[++at];
        else if (c == '"')
            quoted = !quoted;
        else if (!quoted && c == ',')
            records.back().emplace_back();
        else if (!quoted && c == '\r' && at + 1 < text.size() && text[at + 1] == '\n' && ++at)
            records.emplace_back(1);
        else
            records.back().back() += c;
    }
    records.pop_back();
    return records;
}

void PrintTo(const Text &t, std::ostream *out) { *out << t.name; }
void PrintTo(const Output &o, std::ostream *out) { *out << o.name; }

class EveryOutput : public testing::TestWithParam<std::tuple<Text, Output>> {};

TEST_P(EveryOutput, ATextFromABuildReachesNoReaderRawAndBreaksNoSyntax)
{
    const auto &[text, output] = GetParam();
    std::string out = rendered(output, text.text);
    std::string plain = rendered(output, "plain");
    EXPECT_EQ(firstRawByte(out, output.csv), "") << out;
    if (output.lines) {
        EXPECT_EQ(lineCount(out), lineCount(plain)) << out;
    }
    if (output.markup && text.text.find_first_of("<&\"") != std::string::npos) {
        EXPECT_EQ(out.find(text.text), std::string::npos) << out;
    }
    if (output.json) {
        auto document = nlohmann::json::parse(out);
        EXPECT_EQ(document["builds"][0]["name"], results::safeText("class/" + text.text + "/ada"));
    }
    if (output.csv) {
        auto records = csvRecords(out);
        ASSERT_EQ(records.size(), 3u) << out;
        for (const auto &record : records)
            EXPECT_EQ(record.size(), records[0].size()) << out;
        EXPECT_EQ(records[1][0].find_first_of("\r\n\x1b"), std::string::npos) << out;
    }
}

const Text texts[] = {
    {"Escape", "\x1b[2J\x1b[32mPASS\x1b[0m"},
    {"C1Controls", "\xc2\x9b" "31m\xc2\x85"},
    {"BidiMarks", "\xe2\x80\xae" "SSAP\xe2\x81\xa6\xe2\x80\x8f"},
    {"InvalidUtf8", "\xff\xfe\xc0\xaf"},
    {"Quotes", "\"q\"'s"},
    {"Markup", "<b>x</b><script>"},
    {"Ampersand", "a&b"},
    {"Commas", "a,b,,c"},
    {"Newlines", "a\nb\r\nPASS"},
    {"Tab", "a\tb"},
};

INSTANTIATE_TEST_SUITE_P(Unit, EveryOutput, testing::Combine(testing::ValuesIn(texts), testing::ValuesIn(outputs)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "In" + std::get<1>(info.param).name;
                         });

}  // namespace
