// What is decided of a check from what its judge sent down its channel
// (channel.h) and how its process ended, and the
// record that every rendering shows: its failures put in the programs'
// words, every text that a program's behaviour put in it made safe to show.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalogue.h"
#include "channel.h"
#include "protocol.h"
#include "results.h"

namespace frontend {

using Coverage = protocol::Coverage;

struct Outcome {
    enum Result { Pass, Fail, Skip } result = Fail;
    // The check ran out of its own time before it could end: nothing it
    // found is known, and the program is not judged (reported as not run).
    bool outOfTime = false;
    // Not run for want of time, or for a fault of the checker's own: no
    // verdict on the program (see results::CheckRecord::incomplete).
    bool incomplete = false;
    long ms = 0;
    // What the reader is told beside the result, by name: hint, advice,
    // unchecked, seen, limit, order, coverage.
    std::map<std::string, std::string> properties;
    std::optional<Coverage> coverage;
    protocol::Runaway runaway = protocol::Runaway::None;  // what a program made without end, if anything
    std::vector<std::string> reasons;  // why it failed, in the programs' words
    std::vector<std::string> skips;    // why it was not run
    std::string cutShort;  // why the check was ended from outside, if it was
};

// How a check's process ended, as signals-check saw it.
struct Ending {
    int status = 0;             // as waitpid gave it
    bool pastDeadline = false;  // still running at the end of its time
    std::string disturbed;      // what was seen done to its judge, if anything
    std::string limit;          // its time, in words: "60 s"
    long ms = 0;                // how long it ran
};

// A check's outcome from what came down its channel and how it ended. The
// record is taken only whole, alone, for the check that was started, from
// a checks process that ended by itself (exited, not killed) and that
// nothing was seen to disturb. Anything else fails the check, never passes
// it; but a check whose judge never began (its sandbox could not be set
// up, or was still being set up at the end of its time: no program had
// run yet) or that ran out of its own time undisturbed is left incomplete,
// neither passed nor failed.
Outcome decide(const Received &got, const Ending &ending);

// The outcome of a check that signals-check could not start for a fault of
// its own (`why`: "making its folder: No space left on device"): not run,
// incomplete, and the run goes on without it.
Outcome notStarted(const std::string &why);

// A check's outcome as the record that every rendering shows (terminal,
// JUnit, JSON, page), every text that a program's behaviour put in it made
// safe to show (see shown.h).
results::CheckRecord record(const Check &check, const Outcome &outcome);

// Whether a record is of the exploration of the orders of signal events.
bool isExploration(const results::CheckRecord &record);

}  // namespace frontend
