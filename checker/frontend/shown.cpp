#include "shown.h"

#include <cstdint>
#include <cstdio>

namespace results {

namespace {

// The length of the valid UTF-8 sequence at `at` and its code point, or 0.
std::size_t decode(const std::string &text, std::size_t at, std::uint32_t &point)
{
    auto byte = static_cast<unsigned char>(text[at]);
    std::size_t length = byte < 0x80 ? 1 : byte >= 0xC2 && byte < 0xE0 ? 2 : byte >= 0xE0 && byte < 0xF0 ? 3
                       : byte >= 0xF0 && byte < 0xF5                   ? 4
                                                                       : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    point = length == 1 ? byte : length == 2 ? byte & 0x1Fu : length == 3 ? byte & 0x0Fu : byte & 0x07u;
    for (std::size_t k = 1; k < length; ++k) {
        auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        point = point << 6 | (next & 0x3Fu);
    }
    // Overlong forms, surrogates and points past Unicode are not UTF-8.
    if ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF)) ||
        (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

// Characters that act on the text around them rather than show: the C1
// controls (U+009B is a terminal's escape too), the marks, embeddings,
// overrides and isolates of bidirectional text, and the line and
// paragraph separators.
bool acts(std::uint32_t point)
{
    return (point >= 0x80 && point <= 0x9F) || point == 0x061C || point == 0x200E || point == 0x200F ||
           (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069) || point == 0x2028 ||
           point == 0x2029;
}

}  // namespace

std::string safeText(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    char escape[16];
    for (std::size_t at = 0; at < text.size();) {
        std::uint32_t point = 0;
        std::size_t length = decode(text, at, point);
        if (length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[at]));
            out += escape;
            ++at;
            continue;
        }
        if (point == '\r') {
            out += "\\r";
        } else if ((point < 0x20 && point != '\n' && point != '\t') || point == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(point));
            out += escape;
        } else if (acts(point)) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(point));
            out += escape;
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out;
}

std::string safeLine(const std::string &text)
{
    std::string out;
    for (char c : safeText(text))
        out += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
    return out;
}

}  // namespace results
