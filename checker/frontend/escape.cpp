/*
 * Escapes text for markup in one pass over what safeText returns, so the entities' own ampersands
 * are not escaped again.
 */
#include "escape.h"

#include "shown.h"

namespace results {

std::string xmlEscaped(const std::string &text)
{
    std::string out;
    for (char c : safeText(text)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        // A single quote passes unchanged, so the result would not fit a single-quoted attribute.
        default: out += c;
        }
    }
    return out;
}

}  // namespace results
