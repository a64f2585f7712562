// fibonacci: prompts, reads a count as scanf's %d would, prints that many
// exact terms; a count it cannot print exactly ends it with status 1.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdint>
#include <random>
#include <sstream>

#include "harness.h"

using namespace harness;

namespace {

const std::string prompt = "enter the number of terms in the fibonacci series:\n";
const std::string header = "Fibonacci series up to the term: \n";

// The first n terms, computed in 64 bits, as the program should print them.
std::string series(int n)
{
    std::string line;
    std::uint64_t current = 0, next = 1;
    for (int i = 0; i < n; ++i) {
        line += std::to_string(current) + " ";
        next = current + next;
        current = next - current;
    }
    return header + line + "\n";
}

// a + b for numbers written in decimal, of any size.
std::string add(const std::string &a, const std::string &b)
{
    std::string sum;
    int carry = 0;
    for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
        int digit = carry;
        if (i < a.size())
            digit += a[a.size() - 1 - i] - '0';
        if (i < b.size())
            digit += b[b.size() - 1 - i] - '0';
        sum.insert(sum.begin(), static_cast<char>('0' + digit % 10));
        carry = digit / 10;
    }
    return sum;
}

// After the prompt, nothing, or the header and then terms of the series,
// each exact, however many.
testing::AssertionResult printsNoWrongTerm(const std::string &output)
{
    if (!output.starts_with(prompt))
        return testing::AssertionFailure() << "no prompt first: " << testing::PrintToString(output);
    std::string rest = output.substr(prompt.size());
    if (rest.empty())
        return testing::AssertionSuccess();
    if (!rest.starts_with(header))
        return testing::AssertionFailure() << "no header after the prompt: " << testing::PrintToString(rest);
    std::istringstream terms(rest.substr(header.size()));
    std::string current = "0", next = "1";
    int index = 1;
    for (std::string term; terms >> term; ++index) {
        if (term != current)
            return testing::AssertionFailure() << "term " << index << " printed as " << term << ", it is " << current;
        std::string sum = add(current, next);
        current = next;
        next = sum;
    }
    return testing::AssertionSuccess();
}

struct Case {
    std::string input;
    std::optional<int> count;  // terms printed; none: status 1 after the prompt
};

void PrintTo(const Case &c, std::ostream *out) { *out << testing::PrintToString(c.input); }

void expectRun(const std::string &input, std::optional<int> count)
{
    Process p(program("fibonacci"), {.input = input});
    auto output = p.readAll(5s);
    EXPECT_TRUE(endsWithStatus(p, count ? 0 : 1));
    EXPECT_EQ(output, count ? prompt + series(*count) : prompt);
    EXPECT_EQ(p.readStderr(0ms), "");
}

class Count : public testing::TestWithParam<Case> {};

TEST_P(Count, PrintsExactlyThatManyTermsOrEndsWithStatusOne)
{
    hint("read the count with scanf(\"%d\"), return 1 at once when it is negative, and print each term with "
         "\"%d \" then one newline; see scanf(3)");
    expectRun(GetParam().input, GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(Fibonacci, Count,
                         testing::Values(Case{"0\n", 0}, Case{"1\n", 1}, Case{"7\n", 7}, Case{"10\n", 10},
                                         Case{"46\n", 46}, Case{"47\n", 47}, Case{"-1\n", {}}, Case{"  5", 5},
                                         Case{"+5", 5}, Case{"5abc", 5}, Case{"\n\n 5\n\n", 5}, Case{"-0", 0},
                                         Case{"-2147483648", {}}));

// Counts past the 47th term, or no count at all: what the program does is
// its own choice, but a number it prints must be right.
void expectNoWrongTerm(const std::string &input)
{
    Process p(program("fibonacci"), {.input = input});
    auto output = p.readAll(5s);
    auto status = p.wait(5s);
    ASSERT_TRUE(status) << "still running after 5 s";
    EXPECT_TRUE(WIFEXITED(*status)) << "ended " << describeStatus(*status);
    EXPECT_TRUE(printsNoWrongTerm(output));
}

class Unsettled : public testing::TestWithParam<std::string> {};

TEST_P(Unsettled, NeverPrintsAWrongTermNorCrashes)
{
    hint("the 48th term does not fit in an int and signed overflow is undefined: stop at the 47th, or use a "
         "wider type; with no number read, the count is unset; see scanf(3)");
    expectNoWrongTerm(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Fibonacci, Unsettled, testing::Values("48\n", "100\n", "1000\n", "", "abc", "- 5"));

class Refused : public testing::TestWithParam<std::string> {};

TEST_P(Refused, ACountItCannotPrintExactlyEndsItWithStatusOneAfterThePrompt)
{
    advice("32-bit terms hold the series only up to the 47th, and input without a number gives no count: "
           "ending with status 1 after the prompt, as for a negative count, prints nothing that is not exact");
    expectRun(GetParam(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(FibonacciAdvice, Refused,
                         testing::Values("48\n", "1000\n", "2147483647", "2147483648", "-2147483649",
                                         "99999999999999999999999", "", "abc", "- 5"));

TEST(Fibonacci, FortySevenTermsEndWithTheLargestThatFitsInAnInt)
{
    hint("the 47th term, 1836311903, is the last that an int holds; see the terms' type");
    Process p(program("fibonacci"), {.input = "47"});
    EXPECT_TRUE(p.readAll(5s).ends_with(" 1134903170 1836311903 \n"));
}

TEST(Fibonacci, OnATerminalThePromptShowsBeforeTheCountIsTyped)
{
    hint("the prompt must be out before reading: puts() ends the line, and stdout on a terminal is "
         "line-buffered unless the program changes it; see setvbuf(3)");
    Process p(program("fibonacci"), {.output = Output::Terminal});
    EXPECT_EQ(p.readLine(5s), "enter the number of terms in the fibonacci series:");
    p.press("7\n");
    EXPECT_EQ(p.readLine(5s), "Fibonacci series up to the term: ");
    EXPECT_EQ(p.readLine(5s), "0 1 1 2 3 5 8 ");
    EXPECT_TRUE(endsWithStatus(p, 0));
}

// The number a scanf("%d") reading would see, as long as long long holds it.
std::optional<long long> referenceNumber(const std::string &input)
{
    size_t i = 0;
    while (i < input.size() && std::isspace(static_cast<unsigned char>(input[i])))
        ++i;
    bool negative = i < input.size() && input[i] == '-';
    if (i < input.size() && (input[i] == '-' || input[i] == '+'))
        ++i;
    long long value = 0;
    const char *end = input.data() + input.size();
    auto [stop, error] = std::from_chars(input.data() + i, end, value);
    if (error != std::errc() || stop == input.data() + i)
        return std::nullopt;  // no digits, or beyond even long long
    return negative ? -value : value;
}

TEST(Fibonacci, RandomInputNeverCrashesAndPrintsOnlyExactTerms)
{
    hint("read the count with scanf(\"%d\") and never use it unset or print a term an int cannot hold; see "
         "scanf(3)");
    std::mt19937 random(20261217);
    const std::string alphabet = "0123456789012345+-  \n\tx.\x01\xff";
    for (int run = 0; run < 300; ++run) {
        std::string input;
        int length = std::uniform_int_distribution(0, 14)(random);
        for (int i = 0; i < length; ++i)
            input += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
        SCOPED_TRACE("input " + testing::PrintToString(input));
        auto number = referenceNumber(input);
        if (number && *number >= 0 && *number <= 47)
            expectRun(input, static_cast<int>(*number));
        else if (number && *number < 0 && *number >= INT_MIN)
            expectRun(input, std::nullopt);
        else
            expectNoWrongTerm(input);
        if (HasFailure())
            return;
    }
}

}  // namespace
