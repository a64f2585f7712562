// The results as a spreadsheet (--csv): one row per build, its verdict and
// score, then one column per check, each cell the check's result for that
// build. Written as RFC 4180 has it (CRLF line ends, a field with a comma,
// a quote or a line end quoted, its quotes doubled), so that any
// spreadsheet reads it alike. Every field is one line, shown safely
// (shown.h): a build's folder may be named with any bytes.
#include <algorithm>
#include <cctype>

#include "results.h"

namespace results {

namespace {

const char *word(const CheckRecord &check)
{
    if (check.kind == Kind::Skip && check.incomplete)
        return "incomplete";
    switch (check.kind) {
    case Kind::Pass: return "pass";
    case Kind::Fail: return "fail";
    case Kind::Note: return "note";
    case Kind::Skip: return "not run";
    }
    return "fail";
}

void row(std::ostream &out, const std::vector<std::string> &fields)
{
    for (std::size_t i = 0; i < fields.size(); ++i)
        out << (i ? "," : "") << csvField(shownLine(fields[i]));
    out << "\r\n";
}

}  // namespace

std::string csvField(const std::string &text)
{
    std::string field = text;
    // A spreadsheet takes a cell that starts with one of these for a
    // formula, which a build's name (a student's folder) must never be.
    if (!field.empty() && std::string("=+-@\t\r").find(field.front()) != std::string::npos)
        field.insert(0, 1, '\'');
    if (field.find_first_of(",\"\r\n") == std::string::npos)
        return field;
    std::string quoted = "\"";
    for (char c : field)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

void writeCsv(std::ostream &out, const Class &run)
{
    auto checks = allChecks(run.builds);
    std::vector<std::string> header = {"build", "verdict", "passed", "applies", "score %", "weak verdicts"};
    for (const auto &[program, check] : checks)
        header.push_back(checkId(program, check));
    row(out, header);
    for (const auto &build : run.builds) {
        Score points = score(build);
        std::string verdict = label(build.verdict());
        std::transform(verdict.begin(), verdict.end(), verdict.begin(),
                       [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
        std::vector<std::string> fields = {build.name, verdict, std::to_string(points.passed),
                                           std::to_string(points.applies), std::to_string(points.percent()),
                                           std::to_string(build.weak())};
        for (const auto &column : checks) {
            const std::string &program = column.first;
            if (std::find(build.missing.begin(), build.missing.end(), program) != build.missing.end()) {
                fields.push_back(missingWord(build.whyNotChecked(program)));
                continue;
            }
            auto found = std::find_if(build.checks.begin(), build.checks.end(), [&](const CheckRecord &c) {
                return c.program == program && c.check == column.second;
            });
            fields.push_back(found != build.checks.end() ? word(*found) : "");
        }
        row(out, fields);
    }
    for (const auto &name : run.notChecked) {
        std::vector<std::string> fields = {name, "incomplete", "", "", "", ""};
        fields.resize(fields.size() + checks.size(), "not checked");
        row(out, fields);
    }
}

}  // namespace results
