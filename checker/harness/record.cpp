/*
 * Gathers a check's reasons for failing or not running, and words the values in them. failure()
 * adds what the live During objects say, stores the reason in record() and raises a GoogleTest
 * failure so that the framework counts it; expect() goes through it, while notRun() only records.
 * The record and the During entries are function statics, shared by all callers.
 */
#include "record.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace harness {

Record &record()
{
    static const testing::TestInfo *test = nullptr;
    static Record current;
    const testing::TestInfo *running = testing::UnitTest::GetInstance()->current_test_info();
    // Emptied at the first call under a different test, not when that test begins; a reference
    // kept from before sees the new contents.
    if (running != test) {
        test = running;
        current = Record{};
    }
    return current;
}

namespace {

std::vector<std::string> &doing()
{
    static std::vector<std::string> what;
    return what;
}

}  // namespace

During::During(std::string what)
{
    doing().push_back(std::move(what));
}

During::~During()
{
    // Removes the newest entry, so Durings must end in the reverse of the order they began, as
    // nested locals do.
    doing().pop_back();
}

void failure(const std::string &given)
{
    std::string reason = given;
    for (std::size_t i = 0; i < doing().size(); ++i)
        reason += (i == 0 ? " (" : ", ") + doing()[i] + (i + 1 == doing().size() ? ")" : "");
    record().reasons.push_back(reason);
    // Counted as a failure by the framework; its message is for a developer
    // running the checks by hand, never for signals-check's reader.
    ADD_FAILURE() << reason;
}

bool expect(bool holds, const std::string &reason)
{
    if (!holds)
        failure(reason);
    return holds;
}

void notRun(const std::string &reason)
{
    record().notRun.push_back(reason);
}

std::string inQuotes(std::string_view text)
{
    std::string out = "\"";
    // Unsigned, because where char is signed a byte from 0x80 up, as in UTF-8 text, would compare
    // below 0x20 and be escaped.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\x%02x", c);
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string words(const std::string &text)
{
    if (text.empty())
        return "nothing";
    // A person reads the start of a long text.
    const std::size_t longest = 300;
    if (text.size() <= longest)
        return inQuotes(text);
    return inQuotes(std::string_view(text).substr(0, longest)) + "... (" + std::to_string(text.size()) +
           " characters in all)";
}

// Without this overload a string literal would be ambiguous between std::string and std::optional.
std::string words(const char *text)
{
    return words(std::string(text));
}

std::string words(const std::optional<std::string> &text)
{
    return text ? words(*text) : "nothing";
}

std::string words(long long number)
{
    return std::to_string(number);
}

}  // namespace harness
