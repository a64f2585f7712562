/*
 * fibonacci - print the first terms of the Fibonacci series.
 *
 * It asks for a count, reads it from standard input and prints that many
 * terms, starting from 0, on one line. The terms are 32-bit ints, which hold
 * the series exactly up to its 47th term: a larger count, a negative one or
 * input that is not a number ends the program with status 1.
 *
 * Fixed texts, word for word as the exercise gives them: the prompt and the
 * header line, which ends in a blank. They are output that every fibonacci
 * writes alike and signals-check compares.
 *
 * Try it:   echo 10 | build/bin/fibonacci
 *           or start it and type a number, then Enter
 */
#include <cctype>
#include <climits>
#include <cstdio>

// The 47th term, 1836311903, is the last that fits in an int.
static const int maxTerms = 47;

/*
 * Reads one decimal integer as scanf's "%d" would: white space (newlines
 * too) skipped, an optional sign, then digits up to the first other
 * character. Unlike "%d" it has a defined answer for every input: false when
 * there is no number or the number does not fit in an int.
 */
static bool readCount(int *count)
{
    int c;
    do
        c = std::getchar();
    while (std::isspace(c));

    bool negative = c == '-';
    if (c == '-' || c == '+')
        c = std::getchar();
    if (!std::isdigit(c))
        return false;

    long long value = 0;
    for (; std::isdigit(c); c = std::getchar()) {
        value = value * 10 + (c - '0');
        if (value > INT_MAX + 1LL)
            return false;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return false;
    *count = static_cast<int>(value);
    return true;
}

static void fibonacciIterative(int n)
{
    int current = 0;
    int next = 1;

    std::puts("Fibonacci series up to the term: ");
    for (int i = 0; i < n; i++) {
        std::printf("%d ", current);
        // The sums formed after the 46th and 47th terms no longer fit in an
        // int; formed in unsigned they wrap instead of overflowing, and they
        // are never printed.
        unsigned int sum = static_cast<unsigned int>(current) + static_cast<unsigned int>(next);
        current = next;
        next = static_cast<int>(sum);
    }
    std::putchar('\n');
}

int main()
{
    std::puts("enter the number of terms in the fibonacci series:");

    int count;
    if (!readCount(&count) || count < 0 || count > maxTerms)
        return 1;

    fibonacciIterative(count);
    return 0;
}
