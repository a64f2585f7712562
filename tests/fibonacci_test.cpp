// fibonacci: prompts, reads a count as scanf's %d would, prints that many
// exact terms; a count it cannot print exactly ends it with status 1.
#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <random>

#include "harness.h"

using namespace harness;

namespace {

const std::string prompt = "enter the number of terms in the fibonacci series:\n";
const std::string header = "Fibonacci series up to the term: \n";

// The first n terms, computed in 64 bits, as the program should print them.
std::string series(int n)
{
    // For n = 0 the loop adds nothing and the result is the header and an empty line. Each term is
    // followed by a space, the last one too.
    std::string line;
    std::uint64_t current = 0, next = 1;
    for (int i = 0; i < n; ++i) {
        line += std::to_string(current) + " ";
        // Steps the pair without a third variable: the subtraction gives back the old next. From 3
        // and 5, next becomes 8 and current 8 - 3 = 5.
        next = current + next;
        current = next - current;
    }
    return header + line + "\n";
}

struct Case {
    std::string input;
    std::optional<int> count;  // terms printed; none: status 1 after the prompt
};

// PrintToString escapes newlines and control bytes, so a failing case shows its input on one
// readable line.
void PrintTo(const Case &c, std::ostream *out) { *out << testing::PrintToString(c.input); }

void expectRun(const std::string &input, std::optional<int> count)
{
    Process p(program("fibonacci"), {.input = input});
    // Output is read to its end before the status is asked for, so the program cannot be stuck
    // writing to a full pipe while the test waits for it.
    auto output = p.readAll(5s);
    EXPECT_TRUE(endsWithStatus(p, count ? 0 : 1));
    EXPECT_EQ(output, count ? prompt + series(*count) : prompt);
    // No time is needed here: once the program has ended, all it wrote to standard error is
    // already in the pipe.
    EXPECT_EQ(p.readStderr(0ms), "");
}

class Count : public testing::TestWithParam<Case> {};

TEST_P(Count, PrintsExactlyThatManyTermsOrEndsWithStatusOne)
{
    expectRun(GetParam().input, GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(
    Fibonacci, Count,
    testing::Values(Case{"0\n", 0}, Case{"1\n", 1}, Case{"7\n", 7}, Case{"10\n", 10}, Case{"46\n", 46},
                    Case{"47\n", 47}, Case{"-1\n", {}}, Case{"  5", 5}, Case{"+5", 5}, Case{"5abc", 5},
                    Case{"\n\n 5\n\n", 5}, Case{"-0", 0}, Case{"", {}}, Case{"abc", {}}, Case{"- 5", {}},
                    // Past the 47th term an int cannot hold the series.
                    Case{"48\n", {}}, Case{"1000\n", {}}, Case{"2147483647", {}}, Case{"2147483648", {}},
                    Case{"-2147483648", {}}, Case{"-2147483649", {}}, Case{"99999999999999999999999", {}}));

TEST(Fibonacci, FortySevenTermsEndWith1836311903)
{
    Process p(program("fibonacci"), {.input = "47"});
    EXPECT_TRUE(p.readAll(5s).ends_with(" 1134903170 1836311903 \n"));
}

TEST(Fibonacci, OnATerminalThePromptShowsBeforeTheCountIsTyped)
{
    // Without an input the program's standard input is the terminal too, so it waits for press()
    // and the prompt must come out first.
    Process p(program("fibonacci"), {.output = Output::Terminal});
    EXPECT_EQ(p.readLine(5s), "enter the number of terms in the fibonacci series:");
    p.press("7\n");
    EXPECT_EQ(p.readLine(5s), "Fibonacci series up to the term: ");
    EXPECT_EQ(p.readLine(5s), "0 1 1 2 3 5 8 ");
    EXPECT_TRUE(endsWithStatus(p, 0));
}

// The count a scanf("%d") reading would give, where it is defined.
std::optional<int> referenceCount(const std::string &input)
{
    size_t i = 0;
    // isspace is undefined for negative values, and a plain char may hold the \xff of the random
    // inputs as one, hence the cast.
    while (i < input.size() && std::isspace(static_cast<unsigned char>(input[i])))
        ++i;
    bool negative = i < input.size() && input[i] == '-';
    if (i < input.size() && (input[i] == '-' || input[i] == '+'))
        ++i;
    // Wider than int, so that 2147483648 is read as a number and refused by the range test below.
    long long value = 0;
    const char *end = input.data() + input.size();
    auto [stop, error] = std::from_chars(input.data() + i, end, value);
    if (error != std::errc() || stop == input.data() + i)
        return std::nullopt;  // no digits, or beyond even long long
    if (negative)
        value = -value;
    if (value < 0 || value > 47)
        return std::nullopt;
    return static_cast<int>(value);
}

TEST(Fibonacci, RandomInputNeverCrashesAndPrintsOnlyExactTerms)
{
    // The fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 random(20261217);
    // Digits 0 to 5 are listed twice, which makes inputs holding a number more frequent.
    const std::string alphabet = "0123456789012345+-  \n\tx.\x01\xff";
    for (int run = 0; run < 300; ++run) {
        std::string input;
        int length = std::uniform_int_distribution(0, 14)(random);
        for (int i = 0; i < length; ++i)
            input += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
        SCOPED_TRACE("input " + testing::PrintToString(input));
        expectRun(input, referenceCount(input));
        // expectRun uses EXPECT, which does not stop the loop. Stopping here keeps the report to
        // the first input that fails.
        if (HasFailure())
            return;
    }
}

}  // namespace
