// The page of a run (--html): one file, readable offline and without
// scripts. It is written as HTML5 that is also well-formed XML, so that any
// XML parser can check it.
#include <algorithm>
#include <sstream>

#include "results.h"

namespace results {

namespace {

std::string escaped(const std::string &text)
{
    std::string out;
    for (char c : shown(text)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

const char *verdictClass(const Build &build)
{
    switch (build.verdict()) {
    case Build::Verdict::Pass: return "pass";
    case Build::Verdict::Fail: return "fail";
    case Build::Verdict::Incomplete: return "muted";
    }
    return "fail";
}

const char *style = R"(
body { font: 15px/1.45 system-ui, sans-serif; color: #222; margin: 2em auto; max-width: 72em; padding: 0 1em; }
h1 { font-size: 1.5em; margin-bottom: .2em; }
h2 { font-size: 1.2em; margin-top: 2em; border-bottom: 1px solid #ddd; }
h3 { font-size: 1.05em; margin-bottom: .3em; }
table { border-collapse: collapse; }
th, td { padding: .25em .8em; border-bottom: 1px solid #eee; text-align: left; vertical-align: top; }
td.n { font-variant-numeric: tabular-nums; white-space: nowrap; }
.pass { color: #1a7f37; font-weight: 600; }
.fail { color: #c62828; font-weight: 600; }
.muted { color: #777; }
ul.failed { margin: .2em 0 0; padding-left: 1.2em; font-size: .9em; color: #555; }
.chart { display: grid; grid-template-columns: minmax(12em, 34em) 1fr; gap: .3em 1em; align-items: center; }
.bar { background: #e57373; height: 1.1em; border-radius: 2px; }
.barcell { display: flex; align-items: center; gap: .5em; white-space: nowrap; }
.check { border-left: 4px solid #c62828; padding: .3em .8em; margin: .8em 0; background: #fdf6f6; }
.check.note { border-color: #999; background: #f7f7f7; }
.check p { margin: .1em 0; }
pre, code { font: 13px/1.4 ui-monospace, monospace; white-space: pre-wrap; word-break: break-word; }
pre { margin: .2em 0; }
dl { margin: .3em 0; display: grid; grid-template-columns: max-content 1fr; gap: .15em .8em; }
dt { color: #555; }
dd { margin: 0; }
)";

std::string counts(const Build &build, const std::string &program, const std::map<std::string, Counts> &all)
{
    if (std::find(build.missing.begin(), build.missing.end(), program) != build.missing.end())
        return "<td class=\"fail\">missing</td>";
    auto found = all.find(program);
    if (found == all.end())
        return "<td class=\"muted\">-</td>";
    const Counts &c = found->second;
    std::ostringstream out;
    out << "<td class=\"n\">" << c.passed << " passed";
    if (c.failed)
        out << ", <span class=\"fail\">" << c.failed << " failed</span>";
    if (c.skipped)
        out << ", " << c.skipped << " not run";
    if (c.notes)
        out << ", <span class=\"muted\">" << c.notes << " notes</span>";
    out << "</td>";
    return out.str();
}

void item(std::ostream &out, const std::string &term, const std::string &text, bool code = false)
{
    if (text.empty())
        return;
    out << "<dt>" << term << "</dt><dd>" << (code ? "<code>" : "<pre>") << escaped(text) << (code ? "</code>" : "</pre>")
        << "</dd>\n";
}

void details(std::ostream &out, const Build &build, const CheckRecord &check)
{
    bool note = check.kind == Kind::Note;
    out << "<div class=\"check" << (note ? " note" : "") << "\">\n<p><span class=\"" << (note ? "muted" : "fail") << "\">"
        << label(check.kind) << "</span> <b>" << escaped(check.program) << "</b> " << escaped(check.check)
        << (check.required ? "" : " [advice]") << "</p>\n<dl>\n";
    item(out, "cut short", check.cutShort);
    std::string reasons;
    for (const auto &reason : check.reasons)
        reasons += reason + (reason.ends_with("\n") ? "" : "\n");
    item(out, "what went wrong", reasons);
    item(out, "advice", check.property("advice"));
    item(out, "not checked", check.property("unchecked"));
    item(out, "seen", check.property("seen"));
    item(out, "time", std::to_string(check.ms) + " ms");
    if (check.required)
        item(out, "hint", check.property("hint"));
    item(out, "order", check.order(), true);
    item(out, "replay", build.replay(check), true);
    out << "</dl>\n</div>\n";
}

}  // namespace

void writeHtml(std::ostream &out, const std::vector<Build> &builds, const std::string &title)
{
    std::vector<std::string> shown;
    for (const auto &program : programs)
        for (const auto &build : builds)
            if (std::find(build.programs.begin(), build.programs.end(), program) != build.programs.end()) {
                shown.push_back(program);
                break;
            }
    auto tally = [&](Build::Verdict verdict) {
        return std::count_if(builds.begin(), builds.end(), [&](const Build &b) { return b.verdict() == verdict; });
    };

    out << "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
        << "<meta charset=\"utf-8\"/>\n<title>" << escaped(title) << "</title>\n<style>" << style
        << "</style>\n</head>\n<body>\n<h1>" << escaped(title) << "</h1>\n<p>" << builds.size() << " build(s): <span class=\"pass\">"
        << tally(Build::Verdict::Pass) << " passed</span>, <span class=\"fail\">" << tally(Build::Verdict::Fail)
        << " failed</span>";
    if (auto incomplete = tally(Build::Verdict::Incomplete); incomplete > 0)
        out << ", <span class=\"muted\">" << incomplete << " incomplete</span>";
    out << ".</p>\n";

    out << "<h2>Builds</h2>\n<table>\n<thead><tr><th>build</th>";
    for (const auto &program : shown)
        out << "<th>" << program << "</th>";
    out << "<th>result</th></tr></thead>\n<tbody>\n";
    for (size_t b = 0; b < builds.size(); ++b) {
        const Build &build = builds[b];
        auto all = count(build);
        out << "<tr><td><a href=\"#build-" << b + 1 << "\">" << escaped(build.name) << "</a>";
        std::vector<std::string> failed = build.missing;
        for (auto &program : failed)
            program += ": " + build.whyNotChecked(program);
        for (const auto &check : build.checks)
            if (check.kind == Kind::Fail)
                failed.push_back(check.program + ": " + check.check);
        if (!failed.empty()) {
            out << "<ul class=\"failed\">";
            for (const auto &line : failed)
                out << "<li>" << escaped(line) << "</li>";
            out << "</ul>";
        }
        out << "</td>";
        for (const auto &program : shown)
            out << counts(build, program, all);
        out << "<td class=\"" << verdictClass(build) << "\">" << label(build.verdict()) << "</td></tr>\n";
    }
    out << "</tbody>\n</table>\n";

    out << "<h2>Checks failed most</h2>\n";
    auto failed = mostFailed(builds);
    if (failed.empty()) {
        out << "<p>No build failed a required check.</p>\n";
    } else {
        out << "<div class=\"chart\">\n";
        for (const auto &f : failed) {
            int percent = static_cast<int>(100.0 * f.builds / static_cast<double>(builds.size()) + 0.5);
            out << "<div><b>" << escaped(f.program) << "</b> " << escaped(f.check) << "</div>"
                << "<div class=\"barcell\"><div class=\"bar\" style=\"width: " << percent * 3 << "px\"></div>" << f.builds
                << " of " << builds.size() << "</div>\n";
        }
        out << "</div>\n";
    }

    out << "<h2>Each build</h2>\n";
    for (size_t b = 0; b < builds.size(); ++b) {
        const Build &build = builds[b];
        out << "<section id=\"build-" << b + 1 << "\">\n<h3>" << escaped(build.name) << " <span class=\""
            << verdictClass(build) << "\">" << label(build.verdict()) << "</span></h3>\n<p class=\"muted\">" << escaped(build.bin);
        if (!build.host.empty())
            out << " on " << escaped(build.host);
        if (!build.started.empty())
            out << ", " << escaped(build.started);
        out << ", " << build.ms / 1000.0 << " s";
        if (!build.complete)
            out << "; interrupted by " << escaped(build.interrupted) << ", incomplete";
        if (int incomplete = build.incomplete(); incomplete > 0)
            out << "; " << incomplete << " required check(s) could not run in their time: run it again on an idle "
                << "machine, with --jobs 1 or --timeout-multiplier 2, for a full verdict";
        out << "</p>\n";
        for (const auto &program : build.missing)
            out << "<div class=\"check\"><p><span class=\"fail\">FAIL</span> <b>" << escaped(program)
                << "</b> " << escaped(build.whyNotChecked(program)) << "</p></div>\n";
        int notes = 0, skipped = 0;
        for (const auto &check : build.checks) {
            if (check.kind == Kind::Fail)
                details(out, build, check);
            notes += check.kind == Kind::Note;
            skipped += check.kind == Kind::Skip;
        }
        if (notes > 0) {
            out << "<details><summary>" << notes << " note(s) on advice</summary>\n";
            for (const auto &check : build.checks)
                if (check.kind == Kind::Note)
                    details(out, build, check);
            out << "</details>\n";
        }
        int weak = static_cast<int>(
            std::count_if(build.checks.begin(), build.checks.end(), [](const CheckRecord &c) { return !c.weak.empty(); }));
        if (weak > 0) {
            out << "<details><summary>" << weak << " weak verdict(s)</summary>\n<ul>\n";
            for (const auto &check : build.checks)
                if (!check.weak.empty())
                    out << "<li><b>" << escaped(check.program) << "</b> " << escaped(check.check) << ": "
                        << escaped(check.weak) << "</li>\n";
            out << "</ul>\n</details>\n";
        }
        if (skipped > 0) {
            out << "<details><summary>" << skipped << " check(s) not run</summary>\n<ul>\n";
            for (const auto &check : build.checks) {
                if (check.kind != Kind::Skip)
                    continue;
                std::string why;
                for (const auto &line : check.skipped)
                    why += (why.empty() ? "" : "; ") + line;
                out << "<li><b>" << escaped(check.program) << "</b> " << escaped(check.check) << ": "
                    << escaped(why) << "</li>\n";
            }
            out << "</ul>\n</details>\n";
        }
        out << "</section>\n";
    }
    out << "</body>\n</html>\n";
}

}  // namespace results
