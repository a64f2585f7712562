// Stands in for snooze given "0": writes to the terminal directly, past its
// standard output, or says why it cannot.
#include <cstdio>

int main()
{
    std::FILE *tty = std::fopen("/dev/tty", "w");
    if (tty == nullptr) {
        std::perror("/dev/tty");
        return 1;
    }
    std::fputs("written past standard output\n", tty);
    return 1;
}
