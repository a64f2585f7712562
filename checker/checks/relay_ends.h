// How the children of a relay run ended, as the relay's checks judge it
// (relay.cpp, relay_deaths.cpp).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "harness.h"

namespace relay {

// What a child's end that no one could see is reported as, not checked.
extern const char *const unseenEnd;

// The children's ends, however they were collected (by the check, by the
// parent's own wait calls, or by the kernel when SIGCHLD is ignored): the
// statuses seen must all be what `expected` says (`what` in words), and a
// status no one could see is reported as not checked, never failed.
// `count`: children started.
void expectChildren(harness::Process &p, const harness::Process::Group &group, std::size_t count,
                    bool (*expected)(int), const char *what);

// The children's ends in words: "exit status 0, killed by SIGKILL".
std::string statuses(const std::vector<harness::Process::ChildEnd> &children);

}  // namespace relay
