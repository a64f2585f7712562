// Quoting for a syntax, one function each: a text already shown safely
// (shown.h) is escaped here for XML and HTML alike (JUnit, the page); JSON
// is written by nlohmann/json, a spreadsheet's field by csvField.
#pragma once

#include <string>

namespace results {

// The text shown (shown.h), with &, <, > and " as entities: safe in XML's
// and HTML's text and in their attributes, which are always in double
// quotes.
std::string xmlEscaped(const std::string &text);

}  // namespace results
