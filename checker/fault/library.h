// What the fault library's files share: its one way to write a file, the
// C library's own functions, the wait counted for a failure, and its hold
// points (holding.cpp), which the calls it stands in front of (fault.cpp,
// signalfd.cpp) meet. Hidden: nothing here is for the program to see.
#pragma once

#include <dlfcn.h>

#include <cstddef>

namespace faultlib __attribute__((visibility("hidden"))) {

// Appends a line to a file in a single write, so that lines from several
// processes never mix; the one way this library writes a file. `create`:
// the file may not exist yet (the hold folder's); the check makes the
// others. Only system calls: it may run inside a signal's handler.
void appendLine(const char *path, const char *line, std::size_t size, bool create = false);

// The C library's function of that name, the one this library stands in
// front of.
template <typename F>
F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Counts a call of wait's kind; true when it is the one chosen to fail
// (errno set), as fault.cpp's variables say.
bool waitFails();

namespace hold {

// Counts the call, logs it and holds the process if a point says so before
// it; the number returned is the call's, for after().
int before(const char *call, int sig = -1);
// Holds the process if a point says so after the call.
void after(const char *call, int nth);
// In a new child: its role, and its calls counted from 1 again.
void forked(int nth);
// After alarm(): when it will ring, in the log.
void alarmArmed();

}  // namespace hold

}  // namespace faultlib
