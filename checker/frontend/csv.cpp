// The results as a spreadsheet (--csv): one row per student, named by
// the build's own folder, with its verdict, its points and those of each
// program, then one column per check, each cell the check's result for
// that build. Written as RFC 4180 has it (CRLF line ends, a field with a
// comma, a quote or a line end quoted, its quotes doubled), after a UTF-8
// byte-order mark, without which a spreadsheet reads accented names in
// the machine's own code page. Every field is one line, shown safely
// (shown.h): a build's folder may be named with any bytes.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "reporter.h"
#include "results.h"

namespace results {

namespace {

const char *word(const CheckRecord &check)
{
    if (check.result == Result::Skip && check.incomplete)
        return "incomplete";
    return text(check.result).cell;
}

void row(std::ostream &out, const std::vector<std::string> &fields)
{
    for (std::size_t i = 0; i < fields.size(); ++i)
        out << (i ? "," : "") << csvField(safeLine(fields[i]));
    out << "\r\n";
}

// The cell of a check in a build's row: its result, why its program was
// not checked, "incomplete" where the run was cut short before it, or
// empty where the build was not asked it.
std::string resultCell(const Build &build, const std::string &program, const std::string &words)
{
    if (std::find(build.missing.begin(), build.missing.end(), program) != build.missing.end())
        return missingWord(build.whyNotChecked(program));
    auto found = std::find_if(build.checks.begin(), build.checks.end(),
                              [&](const CheckRecord &c) { return c.program == program && c.check == words; });
    if (found != build.checks.end())
        return word(*found);
    return build.complete ? "" : "incomplete";
}

}  // namespace

std::string studentName(const std::string &build)
{
    std::vector<std::string> parts;
    for (const auto &part : std::filesystem::path(build))
        if (!part.empty() && part != "." && part != "/")
            parts.push_back(part.string());
    if (parts.empty())
        return build;
    // A build's programs are often in a bin/ of the student's folder.
    if (parts.size() > 1 && parts.back() == "bin")
        return parts[parts.size() - 2];
    return parts.back();
}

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

void CsvReporter::write(std::ostream &out, const Run &run) const
{
    out << "\xEF\xBB\xBF";
    auto checks = allChecks(run.builds);
    auto shown = askedPrograms(run.builds);
    std::vector<std::string> header = {"name", "build", "verdict", "points", "of", "score %", "partial", "weak verdicts"};
    for (const auto &program : shown) {
        header.push_back(program + " points");
        header.push_back(program + " of");
    }
    for (const auto &[program, check] : checks)
        header.push_back(checkId(program, check));
    row(out, header);
    std::size_t perProgram = 2 * shown.size();
    for (const auto &build : run.builds) {
        Score points = score(build);
        std::vector<std::string> fields = {studentName(build.name), build.name, text(build.verdict()).name,
                                           std::to_string(points.passed), std::to_string(points.applies),
                                           std::to_string(points.percent()), build.partial,
                                           std::to_string(build.weak())};
        for (const auto &program : shown) {
            bool asked = std::find(build.programs.begin(), build.programs.end(), program) != build.programs.end();
            Score own = score(build, program);
            fields.push_back(asked ? std::to_string(own.passed) : "");
            fields.push_back(asked ? std::to_string(own.applies) : "");
        }
        for (const auto &[program, words] : checks)
            fields.push_back(resultCell(build, program, words));
        row(out, fields);
    }
    auto absent = [&](const std::string &name, const char *verdict, const char *cells) {
        std::vector<std::string> fields = {studentName(name), name, verdict, "", "", "", "", ""};
        fields.resize(fields.size() + perProgram, "");
        fields.resize(fields.size() + checks.size(), cells);
        row(out, fields);
    };
    for (const auto &name : run.notChecked)
        absent(name, "incomplete", "incomplete");
    for (const auto &name : run.noResults)
        absent(name, "no results", "no results");
}

}  // namespace results
