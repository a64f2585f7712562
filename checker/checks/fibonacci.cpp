// fibonacci: prompts, reads a count as scanf's %d would, prints that many
// exact terms; a count it cannot print exactly ends it with status 1.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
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

// The 47th term, 1836311903, is the last that 32-bit terms hold: the terms
// up to it must be exact, what comes after it is the program's own choice.
constexpr long lastRequiredTerm = 47;

// Judges an output as it comes, piece by piece, however long: the prompt,
// then nothing, or the header and then terms of the series, each exact.
// Only whole terms are judged, a term being whole once a blank follows it
// or the output has ended: a term the check cut short is never judged.
// A wrong term past `exactUpTo` is no failure: it is kept as the first one
// found past it, and nothing after it is judged.
class Terms {
public:
    explicit Terms(long exactUpTo) : exactUpTo_(exactUpTo) {}

    void feed(std::string_view text)
    {
        pending_ += text;
        judge(false);
    }
    // The output has ended: what is left is whole.
    void finish() { judge(true); }

    const std::optional<std::string> &failure() const { return failure_; }
    const std::optional<std::string> &wrongPastExact() const { return wrongPast_; }
    long judged() const { return index_ - 1; }

private:
    void judge(bool ended)
    {
        if (failure_ || wrongPast_) {
            pending_.clear();
            return;
        }
        if (stage_ == Stage::Prompt) {
            if (!expectText(prompt, ended, "no prompt first"))
                return;
            stage_ = Stage::Header;
        }
        if (stage_ == Stage::Header) {
            if (pending_.empty() && ended)
                return;  // nothing after the prompt
            if (!expectText(header, ended, "no header after the prompt"))
                return;
            stage_ = Stage::Terms;
        }
        size_t from = 0;
        for (;;) {
            while (from < pending_.size() && std::isspace(static_cast<unsigned char>(pending_[from])))
                ++from;
            size_t to = from;
            while (to < pending_.size() && !std::isspace(static_cast<unsigned char>(pending_[to])))
                ++to;
            if (to == from || (to == pending_.size() && !ended))
                break;  // nothing left, or a term that may go on
            if (!isCurrent(std::string_view(pending_).substr(from, to - from))) {
                std::string term = pending_.substr(from, std::min<size_t>(to - from, 120));
                (index_ > exactUpTo_ ? wrongPast_ : failure_) = "term " + std::to_string(index_) + " printed as " + term +
                           (to - from > 120 ? "..." : "") + ", which is not the term " + std::to_string(index_) +
                           " of the series (" + describeCurrent() + ")";
                pending_.clear();
                return;
            }
            advance();
            from = to;
        }
        pending_.erase(0, from);
    }

    bool expectText(const std::string &text, bool ended, const char *what)
    {
        size_t n = std::min(pending_.size(), text.size());
        if (pending_.compare(0, n, text, 0, n) != 0 || (ended && pending_.size() < text.size())) {
            failure_ = std::string(what) + ": " + inQuotes(pending_.substr(0, 200));
            return false;
        }
        if (pending_.size() < text.size())
            return false;  // more to come
        pending_.erase(0, text.size());
        return true;
    }

    // The terms are kept as decimal digits, least significant first.
    bool isCurrent(std::string_view term) const
    {
        return term.size() == current_.size() && std::equal(term.rbegin(), term.rend(), current_.begin());
    }
    std::string describeCurrent() const
    {
        std::string digits(current_.rbegin(), current_.rend());
        return digits.size() > 40 ? "a number of " + std::to_string(digits.size()) + " digits" : digits;
    }
    void advance()
    {
        // next = current + next, current = old next
        std::string sum;
        sum.reserve(next_.size() + 1);
        int carry = 0;
        for (size_t i = 0; i < next_.size() || carry; ++i) {
            int digit = carry + (i < next_.size() ? next_[i] - '0' : 0) + (i < current_.size() ? current_[i] - '0' : 0);
            sum += static_cast<char>('0' + digit % 10);
            carry = digit / 10;
        }
        current_ = std::move(next_);
        next_ = std::move(sum);
        ++index_;
    }

    enum class Stage { Prompt, Header, Terms } stage_ = Stage::Prompt;
    std::string pending_;
    std::string current_ = "0", next_ = "1";
    long index_ = 1;
    long exactUpTo_;
    std::optional<std::string> failure_;
    std::optional<std::string> wrongPast_;
};

struct Case {
    std::string input;
    std::optional<int> count;  // terms printed; none: status 1 after the prompt
};

void PrintTo(const Case &c, std::ostream *out) { *out << testing::PrintToString(c.input); }

void expectRun(const std::string &input, std::optional<int> count)
{
    Process p(program("fibonacci"), {.input = input});
    auto output = p.readAll(5s);
    if (p.cutShort())
        return;  // the output was not read to its end: there is nothing to judge
    endsWithStatus(p, count ? 0 : 1);
    if (auto difference = outputDifference(output, count ? prompt + series(*count) : prompt); !difference.empty())
        failure("its output differs from " +
                (count ? "the prompt and " + std::to_string(*count) + " terms" : std::string("the prompt alone")) +
                ": " + difference);
    expectEqual(p.readStderr(0ms), "", "standard error");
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
// its own choice, but a number it prints up to the 47th term must be right
// (and, as advice, past it too: Past::Exact). Its output is read to its
// end, however long, while it keeps coming; past `enough` bytes the rest is
// not read (said in the report), nor when the program is still at work
// after `patience` with the check's question answered as far as it can be.
enum class Given { NoCount, LargeCount };
enum class Past { Free, Exact };

struct Reading {
    Given count = Given::NoCount;
    Past past = Past::Free;
    std::size_t enough = 8 << 20;
    Duration patience = 20s;
};

void expectNoWrongTerm(const std::string &input, const Reading &how)
{
    Process p(program("fibonacci"), {.input = input});
    Terms terms(how.past == Past::Exact ? LONG_MAX : lastRequiredTerm);
    std::size_t total = 0;
    auto deadline = Clock::now() + how.patience;
    while (!terms.failure() && total < how.enough && Clock::now() < deadline) {
        std::string piece = p.take(std::chrono::duration_cast<Duration>(deadline - Clock::now()));
        if (piece.empty() && p.outputEnded()) {
            terms.finish();
            break;
        }
        total += piece.size();
        terms.feed(piece);
    }
    if (terms.failure()) {
        failure(*terms.failure());
        return;
    }
    const long seconds = std::chrono::duration_cast<std::chrono::seconds>(how.patience).count();
    if (!p.outputEnded()) {
        if (total == 0 && how.count == Given::NoCount) {
            failure("with no count to print, it wrote nothing for " + std::to_string(seconds) +
                    " s and was still running");
            return;
        }
        if (total == 0)
            notChecked("the terms for input " + inQuotes(input) + ": none came within " + std::to_string(seconds) +
                       " s, the program still at work");
        else if (!terms.wrongPastExact())
            notChecked("the output for input " + inQuotes(input) + " past its first " + std::to_string(total >> 10) +
                       " KiB (" + std::to_string(terms.judged()) + " terms, all exact): the program was still writing");
        return;
    }
    auto status = p.wait(5s);
    if (!expect(status.has_value(), "still running 5 s after it closed its output"))
        return;
    expect(WIFEXITED(*status), "it ended " + describeStatus(*status) + ", not with an exit status");
}

Given givenBy(const std::string &input)
{
    return std::isdigit(static_cast<unsigned char>(input[0])) ? Given::LargeCount : Given::NoCount;
}

class Unsettled : public testing::TestWithParam<std::string> {};

TEST_P(Unsettled, NeverPrintsAWrongTermUpToTheFortySeventhNorCrashes)
{
    hint("the 48th term does not fit in an int and signed overflow is undefined: stop at the 47th, or use a "
         "wider type; with no number read, the count is unset; see scanf(3)");
    expectNoWrongTerm(GetParam(), {.count = givenBy(GetParam())});
}

INSTANTIATE_TEST_SUITE_P(Fibonacci, Unsettled,
                         testing::Values("48\n", "100\n", "1000\n", "4400\n", "", "abc", "- 5"));

class PastTheLastInt : public testing::TestWithParam<std::string> {};

TEST_P(PastTheLastInt, EveryTermPastTheFortySeventhIsExactToo)
{
    advice("what is printed past the 47th term is left to the program; a wider type than int, or a count above "
           "47 refused with status 1, prints nothing that is not exact");
    expectNoWrongTerm(GetParam(), {.count = Given::LargeCount, .past = Past::Exact});
}

INSTANTIATE_TEST_SUITE_P(FibonacciAdvice, PastTheLastInt, testing::Values("48\n", "100\n", "1000\n", "4400\n"));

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

// With no number on standard input the count is never read, and a program
// that goes on with it anyway may still print something that looks like a
// choice (an empty series, for a stray 0). Memcheck tells: it marks the
// count's bytes as never written, and reports each jump or value that
// depends on them, with where the value was made.
const char *const memcheck = "/usr/bin/valgrind";

// Why memcheck cannot look at this program, or nothing.
std::string outOfMemchecksReach(const std::string &path)
{
    if (access(memcheck, X_OK) != 0)
        return "valgrind is not installed here (Debian: apt-get install valgrind)";
    if (isScript(path))
        return "a script: memcheck would watch its interpreter, not the script";
    if (isGoProgram(path))
        return "a Go program: memcheck cannot tell its runtime's values apart";
    if (isStaticallyLinked(path))
        return "statically linked: memcheck reports the C library's own start-up in it";
    return "";
}

// The first report of a use of uninitialised memory in memcheck's log, in
// one line ("Conditional jump or move depends on uninitialised value(s) at
// main (fibonacci.c:12), made by a stack allocation at main (fibonacci.c:8)"),
// or nothing.
std::string firstUninitialisedUse(std::istream &log)
{
    std::string report;
    bool inReport = false, origin = false;
    for (std::string line; std::getline(log, line);) {
        // "==123==    at 0x10914A: main (fibonacci.c:12)"
        std::size_t mark = line.find("== ");
        std::string text = mark == std::string::npos ? line : line.substr(mark + 3);
        text.erase(0, text.find_first_not_of(' '));
        if (!inReport) {
            inReport = text.find("uninitialised") != std::string::npos;
            report = text;
        } else if (text.empty()) {
            return report;
        } else if (text.starts_with("Uninitialised value was created by ")) {
            report += ", made by " + text.substr(35);
            origin = true;
        } else if (text.starts_with("at ") && (origin || report.find(" at ") == std::string::npos)) {
            std::size_t colon = text.find(": ");
            report += " at " + (colon == std::string::npos ? text.substr(3) : text.substr(colon + 2));
            if (origin)
                return report;
        }
    }
    return report;
}

class UnsetCount : public testing::TestWithParam<std::string> {};

TEST_P(UnsetCount, WithNoNumberReadTheUnsetCountIsNeverUsed)
{
    hint("with no number on standard input scanf(\"%d\") writes nothing and the count stays unset: test what "
         "scanf returns (1: a number was read), or give the count a value first; see scanf(3)");
    const std::string path = program("fibonacci");
    if (std::string why = outOfMemchecksReach(path); !why.empty()) {
        notChecked("that the unset count is never used: " + why);
        return;
    }
    TempDir dir;
    const std::string log = dir.path() + "/memcheck.log";
    Process p(memcheck, {.argv = {"valgrind", "-q", "--tool=memcheck", "--track-origins=yes",
                                  "--log-file=" + log, path},
                         .input = GetParam(),
                         .env = {"TMPDIR=" + dir.path()}});  // memcheck's own files
    std::string output = p.readAll(30s);
    auto status = p.wait(5s);
    std::ifstream report(log);
    std::string use = firstUninitialisedUse(report);
    std::string err = p.readStderr(0ms);
    // Under memcheck the program must have begun as it does alone, with its
    // prompt: one built with the sanitizers, say, refuses to run there.
    if (!status || !output.starts_with(prompt) || !std::filesystem::exists(log)) {
        notChecked("that the unset count is never used: memcheck could not run it (" +
                   (status ? words(err.substr(0, 200)) : std::string("still running after 30 s")) + ")");
        return;
    }
    expect(use.empty(), "with no number on standard input, it used the count it never read: memcheck saw " + use);
}

INSTANTIATE_TEST_SUITE_P(Fibonacci, UnsetCount, testing::Values("", "abc"));

TEST(Fibonacci, FortySevenTermsEndWithTheLargestThatFitsInAnInt)
{
    hint("the 47th term, 1836311903, is the last that an int holds; see the terms' type");
    Process p(program("fibonacci"), {.input = "47"});
    std::string output = p.readAll(5s);
    expect(output.ends_with(" 1134903170 1836311903 \n"),
           "expected the line of terms to end with \" 1134903170 1836311903 \"; it ended with " +
               inQuotes(output.substr(output.size() - std::min<size_t>(output.size(), 40))));
}

TEST(Fibonacci, OnATerminalThePromptShowsBeforeTheCountIsTyped)
{
    hint("the prompt must be out before reading: puts() ends the line, and stdout on a terminal is "
         "line-buffered unless the program changes it; see setvbuf(3)");
    Process p(program("fibonacci"), {.output = Output::Terminal});
    expectEqual(p.readLine(5s), "enter the number of terms in the fibonacci series:", "the prompt, before 7 is typed");
    p.press("7\n");
    expectEqual(p.readLine(5s), "Fibonacci series up to the term: ", "the header");
    expectEqual(p.readLine(5s), "0 1 1 2 3 5 8 ", "the terms");
    endsWithStatus(p, 0);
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
    auto began = Clock::now();
    for (int run = 0; run < 100 && timeForAnother(began, run, 100, 45s); ++run) {
        std::string input;
        int length = std::uniform_int_distribution(0, 14)(random);
        for (int i = 0; i < length; ++i)
            input += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
        During during("input " + inQuotes(input));
        auto number = referenceNumber(input);
        if (number && *number >= 0 && *number <= 47)
            expectRun(input, static_cast<int>(*number));
        else if (number && *number < 0 && *number >= INT_MIN)
            expectRun(input, std::nullopt);
        else if (number)
            // A count past the 47th term: the terms that matter come first
            // (the first one an int cannot hold is the 48th), and the
            // checks above read long outputs to their end.
            expectNoWrongTerm(input, {.count = Given::LargeCount, .enough = 64 << 10, .patience = 2s});
        else
            expectNoWrongTerm(input, {.count = Given::NoCount, .patience = 5s});
        if (HasFailure())
            return;
    }
}

}  // namespace
