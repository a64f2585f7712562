#include "outcome.h"

#include <cctype>
#include <sstream>

namespace frontend {

namespace {

std::string unescaped(const std::string &text)
{
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
            result += text[i] == 'n' ? '\n' : text[i];
        } else {
            result += text[i];
        }
    }
    return result;
}

// A failure as GoogleTest words it, less the places in the checks' source
// that its traces name ("Google Test trace:", "file.cpp:123: run 4"), which
// mean nothing to the person whose program is checked.
std::string withoutSourcePlaces(const std::string &text)
{
    std::istringstream lines(text);
    std::string result;
    for (std::string line; std::getline(lines, line);) {
        if (line == "Google Test trace:")
            continue;
        if (auto place = line.find(".cpp:"); place != std::string::npos && line.find(": ", place + 5) != std::string::npos)
            line = line.substr(line.find(": ", place + 5) + 2);
        result += line + "\n";
    }
    return result;
}

namespace userwords {

bool startsWith(const std::string &text, std::string_view prefix) { return text.starts_with(prefix); }

std::string trimmed(const std::string &text)
{
    auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first);
}

// A value as GoogleTest prints it, in the report's words: an optional line
// that never came, an optional's parentheses, an unsigned literal's "u".
std::string value(std::string text)
{
    if (text == "(nullopt)" || text == "\"\"")
        return "nothing";
    if (text.size() >= 2 && text.front() == '(' && text.back() == ')')
        text = text.substr(1, text.size() - 2);
    // A person reads the start of a long text.
    if (const std::size_t longest = 300; text.size() > longest)
        text = text.substr(0, longest) + "... (" + std::to_string(text.size()) + " characters)";
    if (text.size() >= 2 && text.back() == 'u' && std::isdigit(static_cast<unsigned char>(text[text.size() - 2])))
        text.pop_back();
    return text;
}

}  // namespace userwords

// A failure in the words of the programs checked, not of the checks'
// source: GoogleTest words a failed assertion with the C++ expressions it
// compared ("Value of: group.ended", "Expected equality of these values:
// group.rest.size() Which is: 0, 2u"). What a check found is kept (the
// values compared, and its own message, which follows), the expressions
// are dropped.
std::string inUserWords(const std::string &text)
{
    using namespace userwords;
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::string result;
    auto add = [&](const std::string &line) { result += line + "\n"; };
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (line == "Failed")
            continue;  // ADD_FAILURE's own word: the message follows
        if (startsWith(line, "Value of: ")) {
            // "Value of: EXPR", "  Actual: false (WHY)" (WHY may run over
            // several lines), "Expected: true": WHY, if any.
            size_t j = i + 1;
            if (j < lines.size() && startsWith(trimmed(lines[j]), "Actual: ")) {
                std::string actual = trimmed(lines[j]).substr(8);
                std::string why;
                size_t end = j;
                if (auto open = actual.find(" ("); open != std::string::npos) {
                    why = actual.substr(open + 2);
                    while (end + 1 < lines.size() && !startsWith(lines[end + 1], "Expected: ")) {
                        ++end;
                        why += "\n" + lines[end];
                    }
                    if (!why.empty() && why.back() == ')')
                        why.pop_back();
                }
                if (end + 1 < lines.size() && startsWith(lines[end + 1], "Expected: "))
                    ++end;
                if (!why.empty())
                    add(why);
                i = end;
                continue;
            }
        }
        if (line == "Expected equality of these values:") {
            // Two values, each "  EXPR" and perhaps "    Which is: VALUE";
            // the first is what the program did, the second what was expected.
            std::vector<std::string> values;
            size_t j = i + 1;
            while (values.size() < 2 && j < lines.size() && startsWith(lines[j], "  ") && !startsWith(lines[j], "    ")) {
                std::string expression = trimmed(lines[j]);
                std::string shown = expression;
                if (j + 1 < lines.size() && startsWith(trimmed(lines[j + 1]), "Which is: ")) {
                    std::string which = trimmed(lines[j + 1]).substr(10);
                    // A pointer is how a string literal compared with an
                    // optional shows: the literal says it better.
                    if (!startsWith(which, "0x"))
                        shown = which;
                    ++j;
                }
                values.push_back(value(shown));
                ++j;
            }
            if (values.size() == 2) {
                add("got " + values[0] + ", expected " + values[1]);
                // GoogleTest's diff of two long texts repeats them: dropped.
                if (j < lines.size() && lines[j] == "With diff:")
                    while (j < lines.size() && (lines[j] == "With diff:" || startsWith(lines[j], "@@") ||
                                                startsWith(lines[j], " ") || startsWith(lines[j], "-") ||
                                                startsWith(lines[j], "+")))
                        ++j;
                i = j - 1;
                continue;
            }
        }
        // "Expected: (EXPR) < (EXPR), actual: 7.1 vs 6.3" and the like, and
        // EXPECT_NEAR's words: the checks say the same after them.
        if ((startsWith(line, "Expected: (") && line.find("), actual: ") != std::string::npos) ||
            startsWith(line, "The difference between ") ||
            (startsWith(line, "  ") && line.find(" evaluates to ") != std::string::npos))
            continue;
        add(line);
    }
    return result;
}

// Why a check's verdict is weaker than it should be, if it is: it ran
// fewer than half its runs, or its exploration did not cover every order it
// meant to, in the time it had (read from its "coverage": "DONE TOTAL WHAT").
std::optional<std::string> weakness(const Check &check, const Outcome &outcome)
{
    if (outcome.outOfTime)
        return "it ran out of its own time before it could judge the program";
    auto found = outcome.properties.find("coverage");
    if (found == outcome.properties.end() || outcome.result == Outcome::Skip)
        return std::nullopt;
    std::istringstream fields(found->second);
    long done = 0, total = 0;
    std::string what;
    if (!(fields >> done >> total >> std::ws) || !std::getline(fields, what))
        return std::nullopt;
    if (isExploration(check) ? done >= total : 2 * done >= total)
        return std::nullopt;
    return "it made " + std::to_string(done) + " of its " + std::to_string(total) + " " + what +
           " in the time it had";
}

results::Kind kind_of(const Check &check, const Outcome &outcome)
{
    return outcome.result == Outcome::Pass   ? results::Kind::Pass
           : outcome.result == Outcome::Skip ? results::Kind::Skip
           : check.advice                    ? results::Kind::Note
                                             : results::Kind::Fail;
}

}  // namespace

Received readChannel(const std::string &text, const std::string &name)
{
    Received got;
    bool inRecord = false, ended = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line) && got.wrong.empty();) {
        auto space = line.find(' ');
        std::string key = line.substr(0, space);
        std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (!inRecord) {
            if (key == "sandbox" && !got.began) {
                got.sandbox = value;
            } else if (key == "begin" && !got.began && value == name) {
                got.began = true;
            } else if (key == "check" && got.began && !got.outcome && value == name) {
                got.outcome.emplace();
                inRecord = true;
            } else {
                got.wrong = "\"" + line.substr(0, 80) + "\" where " +
                            (got.outcome ? "nothing more" : got.began ? "its record" : "its beginning") + " was due";
            }
            continue;
        }
        Outcome &outcome = *got.outcome;
        if (key == "end") {
            inRecord = false;
            ended = true;
        } else if (key == "result") {
            outcome.result = value == "pass" ? Outcome::Pass : value == "skip" ? Outcome::Skip : Outcome::Fail;
        } else if (key == "ms") {
            outcome.ms = std::atol(value.c_str());
        } else if (key == "property") {
            auto split = value.find(' ');
            outcome.properties[value.substr(0, split)] =
                split == std::string::npos ? "" : unescaped(value.substr(split + 1));
        } else if (key == "failure") {
            outcome.failures.push_back(unescaped(value));
        } else if (key == "skipped") {
            outcome.skips.push_back(unescaped(value));
        }
    }
    if (got.outcome && !ended) {
        got.outcome.reset();
        if (got.wrong.empty())
            got.wrong = "its record was cut short";
    }
    return got;
}

results::CheckRecord record(const Check &check, const Outcome &outcome)
{
    results::CheckRecord record;
    record.id = results::checkId(check.program, check.words);
    record.program = check.program;
    record.check = check.words;
    record.required = !check.advice;
    record.kind = kind_of(check, outcome);
    record.ms = outcome.ms;
    for (const auto &failure : outcome.failures)
        record.reasons.push_back(results::shown(inUserWords(withoutSourcePlaces(failure))));
    for (const auto &skip : outcome.skips)
        record.skipped.push_back(results::shown(inUserWords(withoutSourcePlaces(skip))));
    record.weak = results::shown(weakness(check, outcome).value_or(""));
    record.incomplete = outcome.incomplete;
    record.cutShort = outcome.cutShort;
    if (outcome.properties.count("limit"))
        record.cutShort += (record.cutShort.empty() ? "" : "; ") + outcome.properties.at("limit");
    record.cutShort = results::shown(record.cutShort);
    for (const auto &[key, value] : outcome.properties)
        record.properties[key] = results::shown(value);
    return record;
}

bool isExploration(const results::CheckRecord &record)
{
    return record.check.starts_with("every order of its signal events");
}

}  // namespace frontend
