// The page of a run (--html): one file, readable offline, that a teacher
// takes in at a glance. At the top, one row per build with its verdict and
// score, which fits the first screen of a laptop for a class of a dozen;
// then the grid of builds and checks, the chart of the checks failed most,
// and each build's failures in a section of its own. Nothing is fetched,
// and the page is whole without scripts: a small script of its own only
// sorts the rows and opens the section a link points to. It is written as
// HTML5 that is also well-formed XML, so that any XML parser can check it,
// and it never scrolls sideways, down to a phone's width (see style).
#include <algorithm>
#include <sstream>

#include "causes.h"
#include "escape.h"
#include "page_style.h"
#include "reporter.h"
#include "results.h"
#include "timeline.h"

namespace results {

namespace {

// The singular is for exactly 1, so 0 takes the plural: "0 notes".
std::string plural(long n, const std::string &one, const std::string &many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The class at the top: how many builds passed, failed and are incomplete,
// and what keeps the page from being the whole class.
void head(std::ostream &out, const Run &run, const std::string &title)
{
    const auto &builds = run.builds;
    auto tally = [&](Build::Verdict verdict) {
        return std::count_if(builds.begin(), builds.end(), [&](const Build &b) { return b.verdict() == verdict; });
    };
    // Names in notChecked and noResults have no Build behind them, so tally cannot see them. They
    // are added by hand: the first to the incomplete, the second to the failed. With 10 builds, 1
    // not checked and 2 without results, the heading says 13 builds, and its failures include
    // those 2.
    auto incomplete = tally(Build::Verdict::Incomplete) + static_cast<long>(run.notChecked.size());
    auto absent = static_cast<long>(run.noResults.size());
    out << "<header>\n<h1>" << xmlEscaped(title) << "</h1>\n<p class=\"totals\">"
        << plural(static_cast<long>(builds.size() + run.notChecked.size()) + absent, "build", "builds")
        << ": <span class=\"pass\">" << tally(Build::Verdict::Pass) << " passed</span>, <span class=\"fail\">"
        << tally(Build::Verdict::Fail) + absent << " failed</span>";
    if (absent > 0)
        out << " (" << absent << " with no results)";
    if (incomplete > 0)
        out << ", <span class=\"muted\">" << incomplete << " incomplete</span>";
    out << ". Score: the points of the required checks a build passed, of those that apply to it.</p>\n";
    // A run whose signatures are in neither of these two states gets no line about them.
    if (run.signatures == Run::Signatures::Unchecked)
        out << "<p class=\"alert\" id=\"unsigned\">" << xmlEscaped(run.signaturesSaid()) << "</p>\n";
    else if (run.signatures == Run::Signatures::Checked)
        out << "<p class=\"muted\" id=\"signed\">" << xmlEscaped(run.signaturesSaid()) << "</p>\n";
    if (!run.refused.empty()) {
        out << "<div class=\"alert\" id=\"refused\"><p><b>" << plural(static_cast<long>(run.refused.size()), "file", "files")
            << " refused</b>; the builds in them are not on this page:</p>\n<ul>\n";
        for (const auto &[file, why] : run.refused)
            out << "<li><code>" << xmlEscaped(file) << "</code>: " << xmlEscaped(why) << "</li>\n";
        out << "</ul></div>\n";
    }
    // One notice serves the whole page, worded by the first build that has a partial text; the
    // scores concerned are marked in their own rows by classRow.
    auto partial = std::find_if(builds.begin(), builds.end(), [](const Build &b) { return !b.partial.empty(); });
    if (partial != builds.end())
        out << "<div class=\"alert\" id=\"partial\"><p><b>Partial</b>: " << xmlEscaped(partial->partial)
            << ". A score marked partial counts part of what a build is graded on, and is no grade.</p></div>\n";
    if (!run.complete()) {
        out << "<div class=\"alert\" id=\"incomplete\"><p><b>Incomplete</b>: ";
        if (!run.interrupted.empty())
            out << "the run was interrupted by " << xmlEscaped(run.interrupted) << "; ";
        out << "a build marked INCOMPLETE has no verdict yet. Check it again.</p></div>\n";
    }
    out << "</header>\n";
}

// A program's cell in a build's row: its required checks passed of those
// that apply, or why it was not checked.
void programCell(std::ostream &out, const Build &build, const std::string &program)
{
    // Missing is asked first, so a program that is also among the build's programs still shows why
    // it was not checked, not a score.
    if (std::find(build.missing.begin(), build.missing.end(), program) != build.missing.end()) {
        out << "<td class=\"p fail\" title=\"" << xmlEscaped(program + " " + build.whyNotChecked(program)) << "\">"
            << xmlEscaped(missingWord(build.whyNotChecked(program))) << "</td>";
        return;
    }
    // A dash keeps the columns aligned where the class was asked for a program that this build was
    // not.
    if (std::find(build.programs.begin(), build.programs.end(), program) == build.programs.end()) {
        out << "<td class=\"p muted\">-</td>";
        return;
    }
    auto counts = count(build)[program];
    Score points = score(build, program);
    // A failed check makes the cell red. Points short of the full number with no failure, say 3/5
    // because checks did not run, only mute it, and a full score keeps the plain style.
    const char *kind = counts.failed > 0 ? "fail" : points.passed < points.applies ? "muted" : "";
    out << "<td class=\"p n " << kind << "\" title=\"" << xmlEscaped(program) << ": " << counts.passed << " passed, "
        << counts.failed << " failed, " << counts.skipped << " not run, " << plural(counts.notes, "note", "notes")
        << " on advice\">" << points.passed << "/" << points.applies << "</td>";
}

// `number` counts from 1 and ties the page together: the link here, the id that buildSection
// writes and the links of square must use the same number for the same build.
void classRow(std::ostream &out, const Build &build, std::size_t number, const std::vector<std::string> &shown)
{
    Build::Verdict verdict = build.verdict();
    Score points = score(build);
    // Sorts by percentage first and by points passed among equals: 80% with 8 points gives
    // 8000008, and 80% with 40 points gives 8000040. The order holds while the points stay below
    // 100000.
    out << "<tr data-order=\"" << number << "\" data-score=\"" << points.percent() * 100000L + points.passed << "\">"
        << "<td class=\"v " << text(verdict).style << "\">" << text(verdict).label;
    if (int weak = build.weak(); weak > 0)
        out << " <span class=\"weak\" title=\"" << plural(weak, "check", "checks")
            << " had too little time on the machine that checked it: check it again on an idle one\">weak</span>";
    out << "</td><td class=\"n score\">" << points.passed << "/" << points.applies << " <b>" << points.percent()
        << "%</b>" << (points.partial ? " <span class=\"weak\">partial</span>" : "") << "</td><td class=\"num\">" << number << "</td><td class=\"name\"><a href=\"#build-" << number << "\">"
        << xmlEscaped(build.name) << "</a></td>";
    for (const auto &program : shown)
        programCell(out, build, program);
    out << "</tr>\n";
}

// The columns come from the programs asked of the builds, and every kind of row below has to write
// one cell for each of them, or its cells would no longer stand under their headings.
void classTable(std::ostream &out, const Run &run)
{
    std::vector<std::string> shown = askedPrograms(run.builds);
    out << "<table class=\"class\" id=\"class\">\n<thead><tr><th>result</th><th data-sort=\"score\">score</th>"
        << "<th class=\"num\" data-sort=\"order\">#</th><th data-sort=\"order\">build</th>";
    for (const auto &program : shown)
        out << "<th class=\"p\">" << program << "</th>";
    out << "</tr></thead>\n<tbody>\n";
    for (std::size_t b = 0; b < run.builds.size(); ++b)
        classRow(out, run.builds[b], b + 1, shown);
    // Numbering runs on from the builds: after 10 builds, two names not checked become 11 and 12,
    // and the first without results 13. The names are no links, since buildSection writes no
    // section for them. A data-score of -1 ranks them below a build with 0%, whose value is 0.
    for (std::size_t i = 0; i < run.notChecked.size(); ++i) {
        std::size_t number = run.builds.size() + i + 1;
        out << "<tr data-order=\"" << number << "\" data-score=\"-1\"><td class=\"v muted\">INCOMPLETE</td>"
            << "<td class=\"n score muted\">not checked</td><td class=\"num\">" << number << "</td><td class=\"name\">"
            << xmlEscaped(run.notChecked[i]) << "</td>";
        for (std::size_t p = 0; p < shown.size(); ++p)
            out << "<td class=\"p muted\">-</td>";
        out << "</tr>\n";
    }
    for (std::size_t i = 0; i < run.noResults.size(); ++i) {
        std::size_t number = run.builds.size() + run.notChecked.size() + i + 1;
        out << "<tr data-order=\"" << number << "\" data-score=\"-1\" class=\"absent\"><td class=\"v fail\">FAIL</td>"
            << "<td class=\"n score fail\">no results</td><td class=\"num\">" << number << "</td><td class=\"name\">"
            << xmlEscaped(run.noResults[i]) << "</td>";
        for (std::size_t p = 0; p < shown.size(); ++p)
            out << "<td class=\"p muted\">-</td>";
        out << "</tr>\n";
    }
    out << "</tbody>\n</table>\n";
}

// One square of the grid: a check's result for a build.
void square(std::ostream &out, const Build &build, std::size_t number, const std::string &program,
            const std::string &check, std::size_t index)
{
    std::string what = program + ": " + check;
    // A missing program has no result worth looking up, so its squares share one style and give
    // the reason in place of a result.
    if (std::find(build.missing.begin(), build.missing.end(), program) != build.missing.end()) {
        out << "<i class=\"c gone\" title=\"" << xmlEscaped(what + ": " + missingWord(build.whyNotChecked(program)))
            << "\"></i>";
        return;
    }
    auto found = std::find_if(build.checks.begin(), build.checks.end(),
                              [&](const CheckRecord &c) { return c.program == program && c.check == check; });
    if (found == build.checks.end()) {
        out << "<i class=\"c none\" title=\"" << xmlEscaped(what + ": not run in this build") << "\"></i>";
        return;
    }
    // A skip for want of time gets a class and words of its own, apart from a plain skip. The
    // other classes are the names that text gives the results, which the style and the legend have
    // to match.
    std::string kind = found->result == Result::Skip && found->incomplete ? "incomplete" : text(found->result).name;
    std::string title = xmlEscaped(what + ": " + (kind == "incomplete" ? "not run, for want of time" : kind == "skip" ? "not run" : text(found->result).label));
    // Only failures and notes have a block written by details, so only they become links. The
    // address must be spelt exactly as the ids made in buildSection and folded, "build-2-check-7"
    // for the second build and index 7.
    if (found->result == Result::Fail || found->result == Result::Note)
        out << "<a class=\"c " << kind << "\" href=\"#build-" << number << "-check-" << index << "\" title=\"" << title
            << "\"></a>";
    else
        out << "<i class=\"c " << kind << "\" title=\"" << title << "\"></i>";
}

// The grid: for each program, a row per build and a square per check, in
// the same order in every row, so that a column shows one check across
// the class.
void grid(std::ostream &out, const Run &run)
{
    // write calls allChecks again on the same builds for the sections, and the links rely on both
    // lists having the same order. A change to the list here has to be made there too.
    auto checks = allChecks(run.builds);
    out << "<h2>Each check, build by build</h2>\n<p class=\"legend\"><i class=\"c pass\"></i> passed "
        << "<i class=\"c fail\"></i> failed <i class=\"c note\"></i> advice not followed <i class=\"c skip\"></i> not "
        << "run <i class=\"c incomplete\"></i> not run for want of time <i class=\"c gone\"></i> program missing. "
        << "A square shows its check when pointed at; a failure's leads to it.</p>\n<div class=\"grid\">\n";
    for (const auto &program : askedPrograms(run.builds)) {
        out << "<section class=\"program\"><h3>" << program << "</h3>\n";
        for (std::size_t b = 0; b < run.builds.size(); ++b) {
            const Build &build = run.builds[b];
            out << "<div class=\"strip\"><span class=\"who\" title=\"" << xmlEscaped(build.name) << "\">"
                << xmlEscaped(build.name) << "</span><span class=\"cells\">";
            // The index passed on is the place in the whole list, not within the program: if a
            // program's first check stands at 7, its first square gets 7, the index its details
            // block uses.
            for (std::size_t i = 0; i < checks.size(); ++i)
                if (checks[i].first == program)
                    square(out, build, b + 1, program, checks[i].second, i);
            out << "</span></div>\n";
        }
        out << "</section>\n";
    }
    out << "</div>\n";
}

// The checks that the most builds failed: what the next lecture should
// cover. The first ten; the rest are counted.
void chart(std::ostream &out, const std::vector<Build> &builds)
{
    out << "<h2>Checks failed most</h2>\n";
    auto failed = mostFailed(builds);
    if (failed.empty()) {
        out << "<p>No build failed a required check.</p>\n";
        return;
    }
    out << "<div class=\"chart\">\n";
    const std::size_t shownMost = 10;
    for (std::size_t i = 0; i < failed.size() && i < shownMost; ++i) {
        const Failed &f = failed[i];
        // Adding 0.5 before the cut to int rounds to the nearest whole percent: 2 of 3 builds is
        // 66.67, which becomes 67.
        int percent = static_cast<int>(100.0 * f.builds / static_cast<double>(builds.size()) + 0.5);
        out << "<div class=\"what\"><b>" << xmlEscaped(f.program) << "</b> " << xmlEscaped(f.check) << "</div>"
            << "<div class=\"barcell\"><div class=\"bar\" style=\"width: " << percent << "%\"></div><span>" << f.builds
            << " of " << builds.size() << "</span></div>\n";
    }
    out << "</div>\n";
    // With 13 checks failed, ten bars are drawn and this line counts the other 3.
    if (failed.size() > shownMost)
        out << "<p class=\"muted\">and " << plural(static_cast<long>(failed.size() - shownMost), "other check", "other checks")
            << " failed by fewer builds</p>\n";
}

// Empty text writes nothing, so details can offer every row without asking first whether there is
// something to say. The text is escaped but the term is not, so a term must be plain words. <pre>
// keeps the line breaks of longer texts.
void item(std::ostream &out, const std::string &term, const std::string &text, bool code = false)
{
    if (text.empty())
        return;
    out << "<dt>" << term << "</dt><dd>" << (code ? "<code>" : "<pre>") << xmlEscaped(text) << (code ? "</code>" : "</pre>")
        << "</dd>\n";
}

// Serves failures and notes alike. The caller makes the id, because it has to equal the address
// that square links to.
void details(std::ostream &out, const Build &build, const CheckRecord &check, const std::string &id)
{
    bool note = check.result == Result::Note;
    out << "<div class=\"check" << (note ? " note" : "") << "\" id=\"" << id << "\">\n<p><span class=\""
        << (note ? "muted" : "fail") << "\">" << text(check.result).label << "</span> <b>" << xmlEscaped(check.program) << "</b> "
        << xmlEscaped(check.check) << (check.required ? "" : " [advice]") << "</p>\n<dl>\n";
    item(out, "cut short", check.cutShort);
    // Each reason ends in exactly the newline it has or the one added here, so reasons start on
    // lines of their own without blank lines caused by a doubled newline.
    std::string reasons;
    for (const auto &reason : check.reasons)
        reasons += reason + (reason.ends_with("\n") ? "" : "\n");
    item(out, "what went wrong", reasons);
    item(out, "advice", check.property("advice"));
    item(out, "not checked", check.property("unchecked"));
    item(out, "seen", check.property("seen"));
    item(out, "time", std::to_string(check.ms) + " ms");
    // A hint is shown for required checks alone; an advice check has its advice row above.
    if (check.required)
        item(out, "hint", check.property("hint"));
    item(out, "order", check.order(), true);
    // The drawing is markup and goes out unescaped, unlike the texts around it. A note gets no
    // timeline, and neither does a failure for which timeline returns nothing.
    if (check.result == Result::Fail)
        if (auto line = timeline(check); !line.empty())
            out << "<dt>timeline</dt><dd>" << drawSvg(line) << "</dd>\n";
    item(out, "replay", build.replay(check), true);
    out << "</dl>\n</div>\n";
}

// What a build ran but did not pass, in folded lists: advice not followed,
// weak verdicts, checks not run.
void folded(std::ostream &out, const Build &build, std::size_t number,
            const std::vector<std::pair<std::string, std::string>> &checks)
{
    // Finds the check's place in the same list the grid numbers its squares by. Program and words
    // are compared together, since two programs may have a check with the same words.
    auto index = [&](const CheckRecord &check) {
        return std::find(checks.begin(), checks.end(), std::pair{check.program, check.check}) - checks.begin();
    };
    // Within this function the name hides the count that programCell calls on a build.
    auto count = [&](auto pick) { return std::count_if(build.checks.begin(), build.checks.end(), pick); };
    if (auto notes = count([](const CheckRecord &c) { return c.result == Result::Note; }); notes > 0) {
        out << "<details><summary>" << plural(notes, "note", "notes") << " on advice</summary>\n";
        for (const auto &check : build.checks)
            if (check.result == Result::Note)
                details(out, build, check, "build-" + std::to_string(number) + "-check-" + std::to_string(index(check)));
        out << "</details>\n";
    }
    // Weakness is separate from the result, so a check may stand here and in another list too: one
    // that ran out of its own time is recorded as a skip and also has a weak text.
    if (int weak = build.weak(); weak > 0) {
        out << "<details><summary>" << plural(weak, "weak verdict", "weak verdicts") << "</summary>\n<ul>\n";
        for (const auto &check : build.checks)
            if (!check.weak.empty())
                out << "<li><b>" << xmlEscaped(check.program) << "</b> " << xmlEscaped(check.check) << ": "
                    << xmlEscaped(check.weak) << "</li>\n";
        out << "</ul>\n</details>\n";
    }
    if (auto skipped = count([](const CheckRecord &c) { return c.result == Result::Skip; }); skipped > 0) {
        out << "<details><summary>" << plural(skipped, "check", "checks") << " not run</summary>\n<ul>\n";
        for (const auto &check : build.checks) {
            if (check.result != Result::Skip)
                continue;
            // A check may have several reasons for not running; they are joined into one line so
            // that it takes a single list entry.
            std::string why;
            for (const auto &line : check.skipped)
                why += (why.empty() ? "" : "; ") + line;
            out << "<li><b>" << xmlEscaped(check.program) << "</b> " << xmlEscaped(check.check) << ": " << xmlEscaped(why)
                << "</li>\n";
        }
        out << "</ul>\n</details>\n";
    }
}

// Where and when a build was checked, and what keeps its verdict open.
void provenance(std::ostream &out, const Build &build)
{
    out << "<p class=\"muted\">" << xmlEscaped(build.bin);
    if (!build.host.empty())
        out << " on " << xmlEscaped(build.host);
    if (!build.started.empty())
        out << ", " << xmlEscaped(build.started);
    // Dividing by 1000.0 keeps the fraction: 2500 ms is shown as 2.5 s.
    out << ", " << build.ms / 1000.0 << " s";
    // An interruption, required checks that lacked time and required checks with no result are
    // separate conditions, so one build can show several of these remarks in a row.
    if (!build.complete)
        out << "; interrupted by " << xmlEscaped(build.interrupted) << ", incomplete";
    if (int incomplete = build.incomplete(); incomplete > 0)
        out << "; " << plural(incomplete, "required check", "required checks") << " could not run in their time: "
            << "run it again on an idle machine, with --jobs 1 or --timeout-multiplier 2, for a full verdict";
    if (int unrecorded = build.unrecorded(); unrecorded > 0)
        out << "; " << plural(unrecorded, "required check", "required checks") << " asked of it with no result";
    out << "</p>\n";
}

// What to fix first, at the top of a failing build's section: its
// failures by cause, most basic first, each with its evidence and hint.
void causeList(std::ostream &out, const Build &build)
{
    // Without a known cause the whole box is left out, heading included.
    auto found = causes(build);
    if (found.empty())
        return;
    out << "<div class=\"causes\"><p><b>What to fix first</b>, most basic first:</p>\n<ol>\n";
    for (const auto &cause : found) {
        out << "<li><p><b>" << xmlEscaped(cause.words) << "</b></p>";
        if (!cause.evidence.empty())
            out << "<p class=\"muted\">" << xmlEscaped(cause.evidence) << "</p>";
        if (!cause.hint.empty())
            out << "<p>hint: " << xmlEscaped(cause.hint) << "</p>";
        // The checks are listed only when several share the cause; the failures themselves follow
        // in the section with their details.
        if (cause.checks.size() > 1) {
            out << "<ul>";
            for (const auto &check : cause.checks)
                out << "<li>" << xmlEscaped(check) << "</li>";
            out << "</ul>";
        }
        out << "</li>\n";
    }
    out << "</ol></div>\n";
}

// A page of one build (its student's own) shows its section open.
void buildSection(std::ostream &out, const Build &build, std::size_t number,
                  const std::vector<std::pair<std::string, std::string>> &checks, bool open)
{
    Build::Verdict verdict = build.verdict();
    // Each missing program counts as one failure beside the failed checks: 3 failed checks and 1
    // missing program are announced as "4 failed".
    auto failed = std::count_if(build.checks.begin(), build.checks.end(), [](const CheckRecord &c) {
        return c.result == Result::Fail;
    }) + static_cast<long>(build.missing.size());
    // The attribute is written with a value, because XML does not allow a bare `open` as HTML
    // does.
    out << "<details class=\"build\" id=\"build-" << number << "\"" << (open ? " open=\"open\"" : "") << "><summary><span class=\"" << text(verdict).style << "\">" << text(verdict).label << "</span> " << number
        << ". <b>" << xmlEscaped(build.name) << "</b> " << score(build).text();
    if (failed > 0)
        out << ", " << failed << " failed";
    out << "</summary>\n";
    provenance(out, build);
    causeList(out, build);
    for (const auto &program : build.missing)
        out << "<div class=\"check\"><p><span class=\"fail\">FAIL</span> <b>" << xmlEscaped(program) << "</b> "
            << xmlEscaped(build.whyNotChecked(program)) << "</p></div>\n";
    // Failures are written out directly in the section, while notes, weak verdicts and skipped
    // checks wait in the folded lists at its end.
    for (const auto &check : build.checks)
        if (check.result == Result::Fail) {
            auto index = std::find(checks.begin(), checks.end(), std::pair{check.program, check.check}) - checks.begin();
            details(out, build, check, "build-" + std::to_string(number) + "-check-" + std::to_string(index));
        }
    // Said once per section, and only if some check has an order of events.
    if (std::any_of(build.checks.begin(), build.checks.end(), [](const CheckRecord &c) { return !c.order().empty(); }))
        out << "<p class=\"muted\">Each replay command runs in the folder the class was checked in.</p>\n";
    folded(out, build, number, checks);
    out << "</details>\n";
}

}  // namespace

// Writes the whole page in one pass, from the class down to the single build. The order of the
// calls is the order on the page; the links from the table and the grid point forward to sections
// written later.
void PageReporter::write(std::ostream &out, const Run &run) const
{
    const std::string &title = title_;
    // The title is escaped, but the style here and the script at the end are written as they are.
    // A bare < or & in either, outside a CDATA section, would keep the page from parsing as XML.
    out << "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
        << "<meta charset=\"utf-8\"/>\n<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"/>\n"
        << "<title>" << xmlEscaped(title) << "</title>\n<style>" << page::style << "</style>\n</head>\n<body>\n";
    head(out, run, title);
    out << "<main>\n";
    classTable(out, run);
    grid(out, run);
    chart(out, run.builds);
    out << "<h2>Each build</h2>\n";
    auto checks = allChecks(run.builds);
    // The position plus 1 gives the same number that classTable and grid used for this build. When
    // the run holds a single build, its section starts open, as there is no other to choose from.
    for (std::size_t b = 0; b < run.builds.size(); ++b)
        buildSection(out, run.builds[b], b + 1, checks, run.builds.size() == 1);
    // The line on the sandbox depends on the version as well: without a version the whole footer
    // is left out.
    if (!run.about.version.empty()) {
        out << "<footer class=\"about\" id=\"about\"><p>signals-check " << xmlEscaped(run.about.version) << "; <code>"
            << xmlEscaped(run.about.command()) << "</code></p>\n";
        if (!run.about.sandbox.empty())
            out << "<p>" << xmlEscaped(run.about.sandbox) << "</p>\n";
        out << "</footer>\n";
    }
    out << "</main>\n<script id=\"sorting\">" << page::script << "</script>\n</body>\n</html>\n";
}

}  // namespace results
