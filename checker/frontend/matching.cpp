#include "matching.h"

#include <algorithm>
#include <cctype>

namespace frontend {

namespace {

std::string folded(const std::string &text)
{
    std::string out = text;
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return out;
}

// The fewest edits that make `text` a part of `words` (Sellers' variant
// of the edit distance: a match may begin and end anywhere in `words`).
std::size_t distanceWithin(const std::string &text, const std::string &words)
{
    std::vector<std::size_t> previous(words.size() + 1, 0), current(words.size() + 1);
    for (std::size_t i = 1; i <= text.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= words.size(); ++j)
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1,
                                   previous[j - 1] + (text[i - 1] == words[j - 1] ? 0 : 1)});
        std::swap(previous, current);
    }
    return *std::min_element(previous.begin(), previous.end());
}

}  // namespace

bool containsFolded(const std::string &words, const std::string &text)
{
    return folded(words).find(folded(text)) != std::string::npos;
}

std::string closest(const std::string &text, const std::vector<std::string> &candidates)
{
    std::string wanted = folded(text);
    // A typo or two in a few words: a third of what was typed at most.
    std::size_t best = std::max<std::size_t>(1, wanted.size() / 3) + 1;
    std::string found;
    for (const auto &candidate : candidates)
        if (std::size_t d = distanceWithin(wanted, folded(candidate)); d < best) {
            best = d;
            found = candidate;
        }
    return found;
}

}  // namespace frontend
