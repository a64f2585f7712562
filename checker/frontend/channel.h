// What came down a check's channel from its judge (see protocol.h), read
// as the sequence it must be: that the check began, then its one record;
// or, before it began, why its sandbox could not be set up. Anything else
// is said as what was wrong. What is decided from it is in outcome.h.
#pragma once

#include <optional>
#include <string>

#include "protocol.h"

namespace frontend {

struct Received {
    bool began = false;
    std::optional<protocol::Record> record;  // whole, alone, and of the check started
    std::string sandbox;  // the sandbox's reason, if it could not be set up
    std::string wrong;    // what was not one whole record of this check
};

// What came down the channel of the check `test`.
Received readChannel(const std::string &text, const std::string &test);

}  // namespace frontend
