/*
 * Turns what a check's judge sent and how its process ended into one Outcome, and that Outcome
 * into the record that is reported. decide takes the judge's own record when the process exited by
 * itself, undisturbed; otherwise it builds a skipped or failed outcome from the ending. notStarted
 * makes the outcome of a check that could not be started. record then adds what depends on the
 * check itself, such as weight, advice and weakness, and passes the texts of the outcome through
 * safeText.
 */
#include "outcome.h"

#include <sys/wait.h>

#include <cstring>

#include "signal_name.h"

namespace frontend {

namespace {

// Why a check's verdict is weaker than it should be, if it is: it ran
// fewer than half its runs, or its exploration did not cover every order it
// meant to, in the time it had.
std::optional<std::string> weakness(const Check &check, const Outcome &outcome)
{
    // This comes before the test for Skip below, because decide marks a check that ran out of time
    // as Skip too, and its weakness would otherwise be lost.
    if (outcome.outOfTime)
        return "it ran out of its own time before it could judge the program";
    if (!outcome.coverage || outcome.result == Outcome::Skip)
        return std::nullopt;
    const Coverage &c = *outcome.coverage;
    // An exploration has to make all its runs; other checks need half. Doubling done avoids
    // rounding an integer half: 2 of 5 gives 4, which is weak, and 3 of 5 gives 6, which is
    // enough.
    if (check.exploration() ? c.done >= c.total : 2 * c.done >= c.total)
        return std::nullopt;
    return "it made " + std::to_string(c.done) + " of its " + std::to_string(c.total) + " " + c.what +
           " in the time it had";
}

// An advice check cannot come out as Fail: whatever is neither Pass nor Skip becomes a Note, even
// when decide failed it for want of a verdict.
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

// A record as the judge sent it.
Outcome outcomeOf(const protocol::Record &record)
{
    const protocol::Findings &found = record.findings;
    Outcome outcome;
    outcome.result = record.result == protocol::Result::Pass   ? Outcome::Pass
                     : record.result == protocol::Result::Skip ? Outcome::Skip
                                                               : Outcome::Fail;
    outcome.ms = record.ms;
    outcome.reasons = found.reasons;
    outcome.skips = found.notRun;
    // The first pair names its type so that the braced ones after it can take the same. Empty
    // findings are left out, so a key in properties means there is text to show.
    for (const auto &[key, value] : {std::pair<const char *, const std::string &>{"hint", found.hint},
                                     {"advice", found.advice},
                                     {"seen", found.seen},
                                     {"order", found.order},
                                     {"explored", found.explored}})
        if (!value.empty())
            outcome.properties[key] = value;
    if (!found.unchecked.empty())
        outcome.properties["unchecked"] = joined(found.unchecked);
    if (!found.limits.empty())
        outcome.properties["limit"] = joined(found.limits);
    if (found.coverage) {
        outcome.coverage = found.coverage;
        outcome.properties["coverage"] = std::to_string(found.coverage->done) + " " +
                                         std::to_string(found.coverage->total) + " " + found.coverage->what;
    }
    outcome.runaway = found.runaway;
    return outcome;
}

}  // namespace

Outcome decide(const Received &got, const Ending &ending)
{
    bool undisturbed = ending.disturbed.empty() && got.wrong.empty();
    if (got.record && WIFEXITED(ending.status) && undisturbed)
        return outcomeOf(*got.record);
    Outcome outcome;
    outcome.ms = ending.ms;
    std::string ended = WIFSIGNALED(ending.status) ? "was killed by " + contain::signalName(WTERMSIG(ending.status))
                                                   : "ended with exit status " + std::to_string(WEXITSTATUS(ending.status));
    // A judge that did not begin says nothing about the program, so the check is skipped. A
    // disturbance rules out both this branch and the next, which leaves the default result, Fail.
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
        // The first cause that applies is named: a disturbance, then a bad message, then the
        // ending itself. In that last case "after" means that a record did arrive but the process
        // was killed, so the record was not taken.
        std::string why = !ending.disturbed.empty() ? ending.disturbed
                          : !got.wrong.empty()      ? "its judge sent " + got.wrong
                                                    : "its judge " + ended + (got.record ? " after" : " before") +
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
    // Advice is recorded with weight 0, whatever weight the check carries.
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
    // A limit the judge reported joins the reason the check was ended from outside, parted by ";
    // ". safeText runs after the join, so it covers both.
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
