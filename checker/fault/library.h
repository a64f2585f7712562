// What the fault library's files share: its one way to write a file, the
// C library's own functions, and the wait counted for a failure (fault.cpp,
// signalfd.cpp). Hidden: nothing here is for the program to see.
#pragma once

#include <dlfcn.h>

#include <cstddef>

namespace faultlib __attribute__((visibility("hidden"))) {

// Appends a line to a file in a single write, so that lines from several
// processes never mix; the one way this library writes a file, one the
// check has made. Only system calls: it may run inside a signal's handler.
void appendLine(const char *path, const char *line, std::size_t size);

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

}  // namespace faultlib
