// Stands in for snooze: never ends and never says anything.
#include <unistd.h>

int main()
{
    for (;;)
        pause();
}
