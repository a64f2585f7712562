// errExit: the one error routine the programs share.
#include "errExit.h"

#include <cstdio>
#include <cstdlib>

void errExit(const char *msg)
{
    std::perror(msg);
    std::exit(EXIT_FAILURE);
}
