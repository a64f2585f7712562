// How wide a text shows on a terminal, in columns: a name with accents,
// whether written precomposed ("é") or with a combining mark ("e" and
// U+0301), takes one column a letter, a CJK character two; padding by bytes
// would shift every column after it.
#pragma once

#include <cstddef>
#include <string>

namespace results {

// The columns `text` (UTF-8) takes; a byte that is not valid UTF-8 counts
// as one, as safeText() writes it out.
std::size_t displayWidth(const std::string &text);

// The text and spaces after it up to `width` columns.
std::string padTo(const std::string &text, std::size_t width);

}  // namespace results
