// The line snooze writes once its alarm has rung, shared by its checks and
// the exploration of its orders.
#pragma once

#include <string>

namespace snooze {

inline const std::string sleptLine = "Che bella dormita!";

}  // namespace snooze
