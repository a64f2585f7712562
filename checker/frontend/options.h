// The command line of signals-check: its options, read into Settings, with
// the usage line and --help. What the command does with them is in
// signals_check.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "caps.h"
#include "summary.h"
#include "sandbox.h"

namespace frontend {

struct Settings {
    std::filesystem::path libexec;
    bool list = false;
    std::string junit;
    int stress = 100;
    int jobs = 1;
    bool jobsGiven = false;  // --jobs said: that many at a time, however many builds
    double timeScale = 1;  // --timeout-multiplier: more time for every check on a slow machine
    std::string only;  // run just the checks whose behaviour contains this
    std::string replay;  // an order of signal events to run again, or empty
    std::vector<std::string> programs;
    sandbox::Level requireSandbox = sandbox::Level::None;  // refuse to run unless the sandbox holds at this level
    contain::Caps caps;              // what each check may use of the machine
    // Every --bin, as given, each a folder; by default this suite's own
    // programs, beside signals-check.
    std::vector<std::string> bins;
    std::string json, html, csv;     // results as JSON, as a page, as a spreadsheet
    std::string htmlDir;             // the class page and a page of each build's own
    std::vector<std::string> arguments;  // the command line as given, said on every page
    std::string key;                 // --key: the file of the key that signs and checks the JSON
    bool quiet = false;              // no line on how far the run has got
    bool colour = false;             // PASS, FAIL, NOTE and SKIP in colour
    bool boxDrawing = false;         // timelines drawn with box-drawing characters, not ASCII
    bool summary = false;            // merge --json files instead of checking
    std::vector<std::string> files;  // the files --summary merges
    std::vector<std::string> roster; // --roster: the students expected, each with a build
    // Not of the command line: what the sandbox was found to be, once,
    // before any check (see prepareSandbox in signals_check.cpp).
    sandbox::Probed sandbox;
};

// The settings of the command line; a usage error ends the process with
// status 2, --help with 0.
Settings parse(int argc, char **argv);

// A usage error: said on standard error with the usage lines, and the
// process ends with status 2.
[[noreturn]] void usage(const std::string &message);

// The files asked for, as summary.h writes them.
Outputs outputs(const Settings &settings);

}  // namespace frontend
