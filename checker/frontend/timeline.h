// A failing order as a picture: one lane per process (parent, child1,
// child2), each call that matters on its lane in the order it was made,
// signals as arrows from sender to receiver, the held point marked, and,
// last, where the run went wrong. Read from the failure's record (its
// order, the window its hint names, and what went wrong), and drawn from
// the same layout on the terminal (box-drawing characters, or plain ASCII)
// and on the page (inline SVG).
#pragma once

#include <string>
#include <vector>

#include "results.h"

namespace results {

struct Step {
    enum class What { Held, Call, Handled, Wrong };
    What what = What::Call;
    std::size_t lane = 0;  // the process it happens in
    // A signal sent to another lane: its index, or -1.
    int to = -1;
    std::string label;  // "kill#1 (SIGUSR1)", "held before sigsuspend#1", ...
};

struct Timeline {
    std::vector<std::string> lanes;  // "parent", "child1", ...
    std::vector<Step> steps;
    bool empty() const { return steps.empty(); }
};

// The timeline of a failure found in an order of signal events; empty
// when the record has no order or no window to draw.
Timeline timeline(const CheckRecord &check);

// On a terminal: a column per lane, a row per step, each row's words after
// the lanes. `unicode`: box-drawing characters and arrows; else ASCII.
std::string drawText(const Timeline &line, bool unicode);

// On a page: the same, as an inline SVG element (well-formed XML) that
// scales down to the width of a phone.
std::string drawSvg(const Timeline &line);

// Whether the terminal takes box-drawing characters: a UTF-8 locale
// (LC_ALL, LC_CTYPE or LANG) and TERM not "dumb".
bool boxDrawing();

}  // namespace results
