// The files a run writes (--json, --html, --csv, --html-dir), its exit
// status, and --summary: the results of runs made elsewhere, merged.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "results.h"

namespace frontend {

// Whether to colour what goes to fd: "always", "never", or "auto" (a
// terminal, NO_COLOR unset or empty, and TERM not "dumb").
bool colourWanted(const std::string &mode, int fd);

// The files asked for, each empty when not: --json, --html, --csv,
// --html-dir's folder (the class page and a page of each build's own) and
// --junit.
struct Outputs {
    std::string json, html, csv, htmlDir, junit;
};

// Reads results written with --json and prints their table, and writes
// the files asked for. A file it cannot take (unreadable, not results of
// a version it reads, a build without checks, a second record of a build
// another file holds, and with a key a record not signed with it or
// changed since) is refused, named on standard error and at the top of the
// page; the others are merged all the same. Without a key the table and
// the page say that the merged results are unsigned. Returns the exit
// status: 2 when a file was refused, else 1 when a build failed, 3 when
// one is incomplete, 0 when every build passed.
int summarise(const std::vector<std::string> &files, const std::vector<std::string> &roster, const Outputs &outputs,
              const results::About &about, bool colour, const results::Key *key);

// The exit status of a run over these builds: 1 when one failed; else 3
// when one is incomplete or was never checked; else 0.
int exitStatus(const results::Run &run);

// Writes what `render` makes to `path`, unless path is empty. False,
// having said why, if it could not be written.
bool writeFile(const std::string &path, const std::function<void(std::ostream &)> &render);

// Writes the JSON (signed with the key, if any), the page, the
// spreadsheet, the pages and, of a run with builds, JUnit, where asked.
// False, having said why, if one could not be written.
bool writeOutputs(const results::Run &run, const Outputs &outputs, const results::Key *key);

}  // namespace frontend
