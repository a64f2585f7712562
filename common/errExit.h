// errExit: report a failed call and end the process.
#pragma once

// Writes msg, ": " and the system's text for the current errno to standard
// error, then ends the process with status 1 through exit(), so buffered
// standard output is still flushed. Call it right after the failed call,
// before anything else can change errno.
[[noreturn]] void errExit(const char *msg);
