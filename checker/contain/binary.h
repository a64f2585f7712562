// What a program's file tells of how it runs, read in this one place (its
// ELF headers by the one reader of them): whether it is a script, whether
// the loader (and so a preloaded library) reaches it, and whether it is a
// Go program, whose runtime makes its system calls itself and installs its
// signal handlers as it starts, on threads of its own.
#pragma once

#include <string>

namespace contain {

// Whether the program is a script, started by its "#!" line: the kernel
// runs its interpreter with the script's path, never with the name it was
// typed as, and the interpreter sets some signals' handling of its own
// before the script's first line runs.
bool isScript(const std::string &path);

// A 64-bit ELF program without an interpreter (PT_INTERP): out of reach of
// a preloaded library. A script, or any file that is not such a program,
// is not.
bool isStaticallyLinked(const std::string &path);
// A 64-bit ELF program with the Go linker's section of build information.
bool isGoProgram(const std::string &path);

}  // namespace contain
