/*
 * Measures UTF-8 text in terminal columns and pads it with spaces to a wanted width. Text is
 * decoded one character at a time, and each is looked up in two range tables: no column, two
 * columns, or one if in neither. Malformed bytes are counted, not reported, so every string has a
 * width.
 */
#include "width.h"

#include <iterator>
#include <utility>

namespace results {

namespace {

using Range = std::pair<char32_t, char32_t>;

// Marks drawn on the letter before them, and the zero-width format
// characters.
constexpr Range none[] = {{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
                          {0x064B, 0x065F}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x1AB0, 0x1AFF},
                          {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
                          {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}};
// East Asian wide and full-width characters, and emoji.
constexpr Range wide[] = {{0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF},
                          {0x4E00, 0x9FFF}, {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
                          {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F},
                          {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD}};

// Both ends of a range count as inside; the scan is linear, so the tables need no order.
bool within(char32_t c, const Range *begin, const Range *end)
{
    for (auto *r = begin; r != end; ++r)
        if (c >= r->first && c <= r->second)
            return true;
    return false;
}

// The character at text[i], and how many bytes it takes; one byte of
// U+FFFD's width where it is not valid UTF-8.
std::pair<char32_t, std::size_t> decode(const std::string &text, std::size_t i)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // Checked before the loop below, which would otherwise read past the end of a sequence cut
    // short.
    if (length == 0 || i + length > text.size())
        return {U'?', 1};
    // Drops the lead byte's length bits: for "é" (C3 A9), 0xC3 & 0x1F is 3, then 3 << 6 | 0x29
    // gives 0xE9.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return {U'?', 1};
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    return {c, length};
}

}  // namespace

std::size_t displayWidth(const std::string &text)
{
    std::size_t columns = 0;
    // Advances by the decoded length, which is at least 1 even for a bad byte, so the loop ends.
    for (std::size_t i = 0; i < text.size();) {
        auto [c, length] = decode(text, i);
        i += length;
        if (within(c, std::begin(none), std::end(none)))
            continue;
        columns += within(c, std::begin(wide), std::end(wide)) ? 2 : 1;
    }
    return columns;
}

std::string padTo(const std::string &text, std::size_t width)
{
    std::size_t shown = displayWidth(text);
    // Compared before subtracting, as the unsigned difference would wrap; text already too wide
    // comes back uncut.
    return text + std::string(width > shown ? width - shown : 0, ' ');
}

}  // namespace results
