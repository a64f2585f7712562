/*
 * Rebuilds, from the words of a failed check's hint, the order of signal events that made it fail,
 * and draws it as text or as SVG. timeline() parses the hint into lanes, one per process role, and
 * steps, each on a lane and perhaps pointing to another; it returns an empty timeline when the
 * check has no order or its hint no window. drawText and drawSvg only read that result, taking a
 * step's `lane` and `to` as indexes into `lanes`. The parsing depends on the exact phrases of the
 * hint, so a change to its wording must be made here too. boxDrawing() tells from the environment
 * whether the terminal can show the text form's special characters.
 */
#include "timeline.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "width.h"

namespace results {

namespace {

// The parts between the separators, which are dropped; a text without one comes back whole as a
// single part. `by` must not be empty, or the search would never move forward.
std::vector<std::string> split(const std::string &text, const std::string &by)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(by, from)) != std::string::npos; from = at + by.size())
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

// The index of the role's lane, added at the end if new. Lanes are only ever appended, so indexes
// already stored in steps stay right, and the lanes stand in order of first mention.
std::size_t laneOf(Timeline &line, const std::string &role)
{
    auto found = std::find(line.lanes.begin(), line.lanes.end(), role);
    if (found != line.lanes.end())
        return static_cast<std::size_t>(found - line.lanes.begin());
    line.lanes.push_back(role);
    return line.lanes.size() - 1;
}

// One event of a window: "child1 kill#1 (SIGUSR1)", "a signal reached
// parent and was handled"; a handled signal is paired with the last kill
// from another lane that no lane has yet received.
void addEvent(Timeline &line, const std::string &event)
{
    const std::string reached = "a signal reached ", handled = " and was handled";
    if (event.starts_with(reached) && event.ends_with(handled)) {
        std::string role = event.substr(reached.size(), event.size() - reached.size() - handled.size());
        std::size_t lane = laneOf(line, role);
        // Searched from the newest step back; `to` below 0 marks a kill not yet received. After
        // "child1 kill#1 (SIGUSR1)", the event "a signal reached parent and was handled" sets that
        // kill's `to` to parent's lane. With no such kill, the handled step is still added,
        // without an arrow.
        for (auto step = line.steps.rbegin(); step != line.steps.rend(); ++step)
            if (step->what == Step::What::Call && step->lane != lane && step->to < 0 &&
                step->label.starts_with("kill#")) {
                step->to = static_cast<int>(lane);
                break;
            }
        line.steps.push_back({Step::What::Handled, lane, -1, "a signal handled"});
        return;
    }
    // Only a numbered call is drawn: an event without a '#' or without a space after its role is
    // left out.
    auto space = event.find(' ');
    if (space == std::string::npos || event.find('#') == std::string::npos)
        return;
    line.steps.push_back({Step::What::Call, laneOf(line, event.substr(0, space)), -1, event.substr(space + 1)});
}

// What went wrong: the failure's first line after its order, cut to a
// line's length.
std::string wrongOf(const CheckRecord &check)
{
    // Blank lines and the "order: " line are passed over. A text over 90 characters is cut to 87
    // and "...", which makes 90 again.
    for (const auto &reason : check.reasons) {
        std::istringstream lines(reason);
        for (std::string text; std::getline(lines, text);)
            if (!text.empty() && !text.starts_with("order: "))
                return text.size() > 90 ? text.substr(0, 87) + "..." : text;
    }
    return "the run went wrong";
}

}  // namespace

Timeline timeline(const CheckRecord &check)
{
    Timeline line;
    std::string hint = check.property("hint");
    auto at = hint.find("the window: ");
    if (check.order().empty() || at == std::string::npos)
        return line;
    // 12 is the length of "the window: ". Splitting at "; while " takes that word from every part
    // but the first, which may still begin with it, hence the test on the next line.
    for (const auto &part : split(hint.substr(at + 12), "; while ")) {
        std::string held = part.starts_with("while ") ? part.substr(6) : part;
        auto colon = held.find(": ");
        if (colon == std::string::npos)
            continue;
        // From "parent pause#1 (after fork#1): child1 kill#1 (SIGUSR1)", the point is "parent
        // pause#1" with "after fork#1" between, and the rest is events. This gives a Held step on
        // parent's lane labelled "pause#1 (after fork#1)", then a Call on child1's.
        std::string point = held.substr(0, colon), events = held.substr(colon + 2);
        std::string between;
        if (auto open = point.find(" ("); open != std::string::npos) {
            between = point.substr(open + 2, point.size() - open - 3);
            point = point.substr(0, open);
        }
        auto space = point.find(' ');
        if (space == std::string::npos)
            continue;
        std::size_t lane = laneOf(line, point.substr(0, space));
        line.steps.push_back({Step::What::Held, lane, -1,
                              point.substr(space + 1) + (between.empty() ? "" : " (" + between + ")")});
        if (events != "no other call that matters to signals")
            for (const auto &event : split(events, ", "))
                addEvent(line, event);
    }
    if (line.steps.empty())
        return line;
    // The failure is marked on the lane that was held first, as the last row of the drawing.
    std::size_t heldLane = line.steps.front().lane;
    line.steps.push_back({Step::What::Wrong, heldLane, -1, wrongOf(check)});
    return line;
}

std::string drawText(const Timeline &line, bool unicode)
{
    const std::size_t width = 12;  // columns of a lane
    std::size_t span = std::max<std::size_t>(line.lanes.size(), 1) * width;
    std::string out;
    std::string head;
    // Names are cut to 11 columns' worth of characters, so a space is left before the next lane.
    for (const auto &lane : line.lanes)
        head += padTo(lane.substr(0, width - 1), width);
    while (head.ends_with(" "))
        head.pop_back();
    out += head + "\n";
    const char *bar = unicode ? "\u2502" : "|";
    for (const auto &step : line.steps) {
        // A row of cells, one character each, joined at the end.
        std::vector<std::string> cells(span, " ");
        // The bars go in first, so that the mark and the arrow drawn after them replace the bars
        // they cross.
        for (std::size_t l = 0; l < line.lanes.size(); ++l)
            cells[l * width] = bar;
        std::size_t at = step.lane * width;
        const char *mark = step.what == Step::What::Held      ? (unicode ? "\u25c6" : "*")
                           : step.what == Step::What::Handled ? (unicode ? "\u25cf" : "@")
                           : step.what == Step::What::Wrong   ? (unicode ? "\u2717" : "X")
                                                              : (unicode ? "\u251c" : "+");
        cells[at] = mark;
        // An arrow from lane 0 to lane 2 runs from cell 1 to 23, its head in 23, and leaves the
        // bar at 24 whole; the other way, its head is in cell 1. addEvent never points a step at
        // its own lane, so there is always room for the head.
        if (step.to >= 0) {
            std::size_t to = static_cast<std::size_t>(step.to) * width;
            for (std::size_t c = std::min(at, to) + 1; c < std::max(at, to); ++c)
                cells[c] = unicode ? "\u2500" : "-";
            cells[to < at ? to + 1 : to - 1] = to < at ? (unicode ? "\u25c0" : "<") : (unicode ? "\u25b6" : ">");
        }
        std::string row;
        for (const auto &cell : cells)
            row += cell;
        while (row.ends_with(" "))
            row.pop_back();
        std::string label = line.lanes[step.lane] + " " + step.label;
        if (step.to >= 0)
            label += " to " + line.lanes[static_cast<std::size_t>(step.to)];
        // Padding to the full span starts every label in the same column: with three lanes, after
        // 36 columns and a space.
        out += padTo(row, span) + " " + label + "\n";
    }
    return out;
}

namespace {

// Escapes a text for the SVG. It goes through the text once, so the "&" of an escape is not itself
// escaped.
std::string xml(const std::string &text)
{
    std::string out;
    for (char c : text)
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '"' ? "&quot;" : std::string(1, c);
    return out;
}

}  // namespace

std::string drawSvg(const Timeline &line)
{
    // Needs at least one lane, as the labels are placed from the last one; a timeline with steps
    // from timeline() has it.
    const int lane = 110, row = 24, top = 34, left = 40;
    // Room for the longest row's words, at 12 px of a monospaced font.
    std::size_t longest = 0;
    // The 10 columns leave room for what an arrow adds to its label below, " to child1" for
    // example.
    for (const auto &step : line.steps)
        longest = std::max(longest, displayWidth(line.lanes[step.lane] + " " + step.label) + 10);
    // 7.5 px a column and 20 to spare: 40 columns take 320 px. With two lanes the drawing is then
    // 40 + 220 + 320 = 580 px wide, and with three steps 34 + 72 + 10 = 116 high.
    int words = 20 + static_cast<int>(longest * 15 / 2);
    int width = left + static_cast<int>(line.lanes.size()) * lane + words;
    int height = top + static_cast<int>(line.steps.size()) * row + 10;
    std::ostringstream out;
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"timeline\" viewBox=\"0 0 " << width << " " << height
        << "\" width=\"" << width << "\" role=\"img\" aria-label=\"the order as a timeline\">"
        << "<defs><marker id=\"arrow\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"7\" markerHeight=\"7\" "
        << "orient=\"auto\"><path d=\"M0,0 L10,5 L0,10 z\" fill=\"#c62828\"/></marker></defs>";
    auto x = [&](std::size_t l) { return left + static_cast<int>(l) * lane; };
    for (std::size_t l = 0; l < line.lanes.size(); ++l)
        out << "<text x=\"" << x(l) << "\" y=\"18\" text-anchor=\"middle\" class=\"lane\">" << xml(line.lanes[l])
            << "</text><line x1=\"" << x(l) << "\" y1=\"24\" x2=\"" << x(l) << "\" y2=\"" << height - 6
            << "\" stroke=\"#bbb\"/>";
    // Labels start half a lane right of the last lane: with two lanes, at 150 + 55 = 205.
    int textX = x(line.lanes.size() - 1) + lane / 2;
    for (std::size_t s = 0; s < line.steps.size(); ++s) {
        const Step &step = line.steps[s];
        int y = top + static_cast<int>(s) * row;
        // The arrow is written before the step's mark, as SVG paints later elements over earlier
        // ones.
        if (step.to >= 0)
            out << "<line x1=\"" << x(step.lane) << "\" y1=\"" << y << "\" x2=\"" << x(static_cast<std::size_t>(step.to))
                << "\" y2=\"" << y << "\" stroke=\"#c62828\" marker-end=\"url(#arrow)\"/>";
        switch (step.what) {
        case Step::What::Held:
            out << "<rect x=\"" << x(step.lane) - 6 << "\" y=\"" << y - 6 << "\" width=\"12\" height=\"12\" "
                << "transform=\"rotate(45 " << x(step.lane) << " " << y << ")\" fill=\"#b26a00\"/>";
            break;
        case Step::What::Wrong:
            out << "<text x=\"" << x(step.lane) << "\" y=\"" << y + 5 << "\" text-anchor=\"middle\" "
                << "class=\"wrong\" fill=\"#c62828\">\u2717</text>";
            break;
        // Calls and handled signals are both dots, told apart by colour alone.
        default:
            out << "<circle cx=\"" << x(step.lane) << "\" cy=\"" << y << "\" r=\"4\" fill=\""
                << (step.what == Step::What::Handled ? "#c62828" : "#555") << "\"/>";
        }
        std::string label = line.lanes[step.lane] + " " + step.label;
        if (step.to >= 0)
            label += " to " + line.lanes[static_cast<std::size_t>(step.to)];
        out << "<text x=\"" << textX << "\" y=\"" << y + 4 << "\"" << (step.what == Step::What::Wrong ? " fill=\"#c62828\"" : "")
            << ">" << xml(label) << "</text>";
    }
    out << "</svg>";
    return out.str();
}

bool boxDrawing()
{
    const char *term = std::getenv("TERM");
    if (term && std::strcmp(term, "dumb") == 0)
        return false;
    // The first of these set to something decides, in the order the locale itself follows:
    // LC_ALL=C gives false even where LANG names UTF-8. Lower case lets "UTF-8" and "utf8" both
    // match.
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char *value = std::getenv(name); value && *value) {
            std::string locale = value;
            std::transform(locale.begin(), locale.end(), locale.begin(),
                           [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
            return locale.find("utf-8") != std::string::npos || locale.find("utf8") != std::string::npos;
        }
    return false;
}

}  // namespace results
