/*
 * Turns a run's events into calls on the progress line and into report text filed under each
 * build's index, where a check's result is formatted as it ends and the conclusion comes last.
 */
#include "listeners.h"

#include <sstream>

#include "terminal.h"

namespace frontend {

void ProgressListener::checkPlanned(std::size_t build, const Check &check)
{
    progress_.planned(build, check);
}

void ProgressListener::checkStarted(std::size_t build, const Check &check, ProgressClock::time_point at)
{
    progress_.started(build, check, at);
}

void ProgressListener::checkEnded(std::size_t build, const Check &check, const results::CheckRecord &record)
{
    progress_.ended(build, check, record.ms);
}

void ProgressListener::buildEnded(std::size_t build, const BuildChecked &)
{
    progress_.finished(build);
}

void OrderedReportListener::checkEnded(std::size_t build, const Check &, const results::CheckRecord &record)
{
    std::ostringstream text;
    results::printCheck(text, record, colour_, unicode_);
    // Notes gather here in the order their checks end, and reach the report only through conclude.
    if (record.result == results::Result::Note)
        notes_[build] += text.str();
    else
        report_.add(build, text.str());
}

void OrderedReportListener::checksRunAgain(std::size_t build, std::size_t count)
{
    report_.add(build, "run again, " + std::to_string(count) +
                           " check(s) that failed beside one that forked without end:\n");
}

void OrderedReportListener::buildEnded(std::size_t build, const BuildChecked &checked)
{
    // The conclusion is part of the build's text, so it is added before finish closes that build.
    conclude(build, make_(build, checked));
    report_.finish(build);
}

void OrderedReportListener::conclude(std::size_t build, const results::Build &checked)
{
    std::ostringstream text;
    // For a build without notes, operator[] makes an empty entry, so printConclusion gets an empty
    // string.
    results::printConclusion(text, checked, notes_[build]);
    report_.add(build, text.str());
}

}  // namespace frontend
