// What a check finds, made by the check itself, for signals-check to show
// as it is: why it failed or was not run, in the programs' words ("the
// relay did not end within 5 s", "got "0 1 1 2 ", expected "0 1 1 2 3 "");
// what the program was seen doing; and what the reader is told beside the
// result. The checks say nothing through a test framework's messages: the
// framework only runs them and counts a failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol.h"

namespace harness {

// What the check running now has found, as the channel carries it to
// signals-check (see protocol.h).
using Coverage = protocol::Coverage;
using Record = protocol::Findings;

// The record of the check running now: a new one for each check.
Record &record();

// The check fails, for this reason (and what it was doing then: see
// During).
void failure(const std::string &reason);

// What a check is doing, told in every reason recorded while it lasts:
// "the relay did not end within 5000 ms (in run 3 of 20)".
class During {
public:
    explicit During(std::string what);
    ~During();
    During(const During &) = delete;
    During &operator=(const During &) = delete;
};
// The check fails with `reason` unless `holds`; returns `holds`.
bool expect(bool holds, const std::string &reason);
// The check cannot apply to the program: it is not run, for this reason.
// (The caller then returns: see NOT_RUN.)
void notRun(const std::string &reason);
#define NOT_RUN(reason)                \
    do {                               \
        ::harness::notRun(reason);     \
        GTEST_SKIP();                  \
    } while (0)

// A text quoted, with its control characters as C escapes: "a\tb\n".
std::string inQuotes(std::string_view text);
// A value as a reader sees it in a reason: a text quoted, with its control
// characters as C escapes, its start only if it is long; an empty one, or
// an optional text that never came, as "nothing"; a number as it is.
std::string words(const std::string &text);
std::string words(const char *text);
std::string words(const std::optional<std::string> &text);
std::string words(long long number);
inline std::string words(int number) { return words(static_cast<long long>(number)); }
inline std::string words(long number) { return words(static_cast<long long>(number)); }
inline std::string words(unsigned long number) { return words(static_cast<long long>(number)); }

// The check fails unless `got` equals `expected`, with the reason
// "WHAT: got X, expected Y" (or "got X, expected Y"); returns whether
// they were equal.
template <typename Got, typename Expected>
bool expectEqual(const Got &got, const Expected &expected, std::string_view what = {})
{
    if (got == expected)
        return true;
    failure((what.empty() ? "" : std::string(what) + ": ") + "got " + words(got) + ", expected " + words(expected));
    return false;
}

}  // namespace harness
