// Many builds in one run, and results merged from runs made elsewhere.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "results.h"

namespace many {

// Whether to colour what goes to fd: "always", "never", or "auto" (a
// terminal, NO_COLOR unset or empty, and TERM not "dumb").
bool colour(const std::string &mode, int fd);

struct Run {
    std::string self;                    // this program, run once per build
    std::vector<std::string> bins;       // the builds, as given
    std::vector<std::string> forwarded;  // the options every build is checked with
    std::string json, html;              // where to write the results, if anywhere
    bool colour = false;
    std::size_t checksPerBuild = 0;  // for the time left
    // Set by the caller's handler of SIGINT, SIGTERM and SIGHUP (installed
    // without SA_RESTART) to the signal that interrupted the run.
    const volatile std::sig_atomic_t *interrupted = nullptr;
};

// Checks each build in turn, its report passed through as it comes, then
// prints the table. Returns the exit status: 0 when every build passed, 1
// when any failed, 2 when a build could not be checked at all (a usage
// error), 128 + the signal when interrupted.
int run(const Run &run);

// Reads results written with --json and prints their table; the same
// statuses as run.
int summary(const std::vector<std::string> &files, const std::string &json, const std::string &html, bool colour);

// Writes the JSON and the page where asked. False, having said why, if one
// could not be written.
bool write(const std::vector<results::Build> &builds, const std::string &json, const std::string &html);

}  // namespace many
