// Stands in for fibonacci: closes its standard output at once, then carries
// on for a second as if all were well and ends with status 0.
#include <unistd.h>

int main()
{
    close(STDOUT_FILENO);
    sleep(1);
    return 0;
}
