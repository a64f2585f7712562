// A fibonacci in C++ that prints every term exactly, however large, with
// numbers of its own kept as base-10^9 limbs. The count is read as scanf's
// %d reads it; a negative count, no count, or more terms than it will
// print (its own limit, 20000) end it with status 1 after the prompt.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Number = std::vector<std::uint32_t>;  // least significant limb first
constexpr std::uint32_t base = 1'000'000'000;
constexpr long long mostTerms = 20000;

Number add(const Number &a, const Number &b)
{
    Number sum;
    std::uint32_t carry = 0;
    for (std::size_t i = 0; i < a.size() || i < b.size() || carry != 0; ++i) {
        std::uint64_t limb = std::uint64_t{carry} + (i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0);
        sum.push_back(static_cast<std::uint32_t>(limb % base));
        carry = static_cast<std::uint32_t>(limb / base);
    }
    return sum;
}

void print(const Number &n, std::string &out)
{
    out += std::to_string(n.back());
    for (std::size_t i = n.size() - 1; i-- > 0;) {
        std::string limb = std::to_string(n[i]);
        out.append(9 - limb.size(), '0');
        out += limb;
    }
    out += ' ';
}

// Blanks, a sign, digits: the count, or -1 when there is none or it is
// beyond what will be printed.
long long readCount()
{
    int c;
    do
        c = std::getchar();
    while (c != EOF && std::isspace(c));
    bool negative = c == '-';
    if (c == '-' || c == '+')
        c = std::getchar();
    if (c == EOF || !std::isdigit(c))
        return -1;
    long long count = 0;
    for (; c != EOF && std::isdigit(c); c = std::getchar())
        if (count <= mostTerms)
            count = count * 10 + (c - '0');
    if (negative)
        return count == 0 ? 0 : -1;
    return count > mostTerms ? -1 : count;
}

}  // namespace

int main()
{
    std::puts("enter the number of terms in the fibonacci series:");
    std::fflush(stdout);
    long long count = readCount();
    if (count < 0)
        return 1;
    std::puts("Fibonacci series up to the term: ");
    Number current{0}, next{1};
    std::string line;
    for (long long i = 0; i < count; ++i) {
        print(current, line);
        if (line.size() > 1 << 16) {
            std::fputs(line.c_str(), stdout);
            line.clear();
        }
        Number sum = add(current, next);
        current = std::move(next);
        next = std::move(sum);
    }
    line += '\n';
    std::fputs(line.c_str(), stdout);
    return 0;
}
