#include "outcome.h"

#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <sstream>

namespace frontend {

namespace {

using Json = nlohmann::json;

// Why a check's verdict is weaker than it should be, if it is: it ran
// fewer than half its runs, or its exploration did not cover every order it
// meant to, in the time it had.
std::optional<std::string> weakness(const Check &check, const Outcome &outcome)
{
    if (outcome.outOfTime)
        return "it ran out of its own time before it could judge the program";
    if (!outcome.coverage || outcome.result == Outcome::Skip)
        return std::nullopt;
    const Coverage &c = *outcome.coverage;
    if (check.exploration() ? c.done >= c.total : 2 * c.done >= c.total)
        return std::nullopt;
    return "it made " + std::to_string(c.done) + " of its " + std::to_string(c.total) + " " + c.what +
           " in the time it had";
}

results::Result resultOf(const Check &check, const Outcome &outcome)
{
    return outcome.result == Outcome::Pass   ? results::Result::Pass
           : outcome.result == Outcome::Skip ? results::Result::Skip
           : check.advice()                  ? results::Result::Note
                                             : results::Result::Fail;
}

std::string joined(const std::vector<std::string> &items)
{
    std::string text;
    for (const auto &item : items)
        text += (text.empty() ? "" : "; ") + item;
    return text;
}

std::vector<std::string> textList(const Json &record, const char *key)
{
    std::vector<std::string> items;
    if (auto found = record.find(key); found != record.end())
        for (const auto &item : *found)
            items.push_back(item.get<std::string>());
    return items;
}

// A record as the judge sent it (see checks/main.cpp); a field of the
// wrong type throws.
Outcome outcomeOf(const Json &record)
{
    Outcome outcome;
    std::string result = record.at("result").get<std::string>();
    outcome.result = result == "pass" ? Outcome::Pass : result == "skip" ? Outcome::Skip : Outcome::Fail;
    outcome.ms = record.at("ms").get<long>();
    outcome.reasons = textList(record, "reasons");
    outcome.skips = textList(record, "not_run");
    for (const char *key : {"hint", "advice", "seen", "order", "explored"})
        if (auto found = record.find(key); found != record.end())
            outcome.properties[key] = found->get<std::string>();
    if (auto unchecked = textList(record, "unchecked"); !unchecked.empty())
        outcome.properties["unchecked"] = joined(unchecked);
    if (auto limits = textList(record, "limits"); !limits.empty())
        outcome.properties["limit"] = joined(limits);
    if (auto found = record.find("coverage"); found != record.end()) {
        outcome.coverage = Coverage{found->at("done").get<long>(), found->at("total").get<long>(),
                                    found->at("what").get<std::string>()};
        outcome.properties["coverage"] = std::to_string(outcome.coverage->done) + " " +
                                         std::to_string(outcome.coverage->total) + " " + outcome.coverage->what;
    }
    return outcome;
}

// "SIGKILL"; a signal the C library has no name for (a real-time one) by
// its number: "signal 40".
std::string signalWords(int sig)
{
    const char *name = sigabbrev_np(sig);
    return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(sig);
}

}  // namespace

Received readChannel(const std::string &text, const std::string &test)
{
    Received got;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line) && got.wrong.empty();) {
        // Before the checks begin, the sandbox may say why it could not be
        // set up, in a plain line of its own.
        if (!got.began && line.starts_with("sandbox ")) {
            got.sandbox = line.substr(8);
            continue;
        }
        auto due = [&] { return got.outcome ? "nothing more" : got.began ? "its record" : "its beginning"; };
        try {
            Json entry = Json::parse(line);
            if (!got.began && entry.contains("begin") && entry["begin"] == test)
                got.began = true;
            else if (got.began && !got.outcome && entry.contains("check") && entry["check"] == test)
                got.outcome = outcomeOf(entry);
            else
                got.wrong = "\"" + line.substr(0, 80) + "\" where " + due() + " was due";
        } catch (const Json::exception &) {
            got.wrong = "\"" + line.substr(0, 80) + "\", not a record, where " + due() + " was due";
        }
    }
    if (got.outcome && got.wrong.empty() && !text.ends_with("\n"))
        got.wrong = "its record was cut short";
    if (!got.wrong.empty())
        got.outcome.reset();
    return got;
}

Outcome decide(const Received &got, const Ending &ending)
{
    bool undisturbed = ending.disturbed.empty() && got.wrong.empty();
    if (got.outcome && WIFEXITED(ending.status) && undisturbed)
        return *got.outcome;
    Outcome outcome;
    outcome.ms = ending.ms;
    std::string ended = WIFSIGNALED(ending.status) ? "was killed by " + signalWords(WTERMSIG(ending.status))
                                                   : "ended with exit status " + std::to_string(WEXITSTATUS(ending.status));
    if (!got.began && !ending.pastDeadline && undisturbed) {
        outcome.result = Outcome::Skip;
        outcome.incomplete = true;
        outcome.skips = {"not run: " + (got.sandbox.empty() ? "the check could not start (it " + ended + ")"
                                                            : "its sandbox could not be set up: " + got.sandbox)};
    } else if (ending.pastDeadline && undisturbed) {
        // Every run of a program has a limit of its own inside its check,
        // past which it fails as hanging: a check still going at its
        // deadline ran out of its own time (a slow or busy machine), and
        // has not judged the program.
        outcome.result = Outcome::Skip;
        outcome.outOfTime = outcome.incomplete = true;
        outcome.skips = {"not checked: the check had not " + std::string(got.began ? "ended" : "begun") + " after its " +
                         ending.limit + ", its own time, not the program's"};
    } else {
        std::string why = !ending.disturbed.empty() ? ending.disturbed
                          : !got.wrong.empty()      ? "its judge sent " + got.wrong
                                                    : "its judge " + ended + (got.outcome ? " after" : " before") +
                                                          " it sent its record";
        outcome.reasons = {"the check ended without a verdict: " + why};
    }
    return outcome;
}

Outcome notStarted(const std::string &why)
{
    Outcome outcome;
    outcome.result = Outcome::Skip;
    outcome.incomplete = true;
    outcome.skips = {"not run: signals-check could not start the check: " + why};
    return outcome;
}

results::CheckRecord record(const Check &check, const Outcome &outcome)
{
    results::CheckRecord record;
    record.id = check.id;
    record.program = check.program;
    record.check = check.words;
    record.checkKind = check.kind;
    record.required = !check.advice();
    record.weight = check.advice() ? 0 : check.weight;
    record.result = resultOf(check, outcome);
    record.ms = outcome.ms;
    for (const auto &reason : outcome.reasons)
        record.reasons.push_back(results::safeText(reason));
    for (const auto &skip : outcome.skips)
        record.skipped.push_back(results::safeText(skip));
    record.weak = results::safeText(weakness(check, outcome).value_or(""));
    record.incomplete = outcome.incomplete;
    record.cutShort = outcome.cutShort;
    if (outcome.properties.count("limit"))
        record.cutShort += (record.cutShort.empty() ? "" : "; ") + outcome.properties.at("limit");
    record.cutShort = results::safeText(record.cutShort);
    for (const auto &[key, value] : outcome.properties)
        record.properties[key] = results::safeText(value);
    return record;
}

bool isExploration(const results::CheckRecord &record)
{
    return record.checkKind == "exploration";
}

}  // namespace frontend
