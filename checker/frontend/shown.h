// What a checked program wrote, made safe to show. A program may write any
// bytes: a carriage return that overwrites the line above with a forged
// "PASS", escape sequences that a terminal obeys, characters that reverse
// the text around them on a page. Every text that comes from a program
// (and every text read back from a results file, which anyone may have
// written) is passed through safeText() once, as it enters the results; each
// rendering then only quotes for its own syntax (JSON, XML, HTML).
#pragma once

#include <string>

namespace results {

// The text as valid UTF-8 with every character that could act on its
// reader written out as a visible escape, in the C style a programmer
// reads: a control character but newline and tab ("\r", "\x1b", "\x7f"),
// a C1 control or a bidirectional or line-separating format character
// ("\u009b", "\u202e", "\u2028"), and each byte of what is not valid UTF-8
// ("\xff"). Everything else, backslashes included, is left as it is, so
// that safeText(safeText(t)) == safeText(t).
std::string safeText(const std::string &text);

// The same, for a text that must stay on one line (a build's folder, a
// link's target, a program's name, in a line of the terminal, the table
// or a spreadsheet's cell): newline and tab written out too ("\n", "\t").
std::string safeLine(const std::string &text);

}  // namespace results
