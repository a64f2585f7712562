// The floor for `snooze 1`: a program that sleeps one second with nanosleep,
// started the same way, so that only the way of sleeping differs.
#include <ctime>

int main()
{
    struct timespec second = {1, 0};
    nanosleep(&second, nullptr);
    return 0;
}
