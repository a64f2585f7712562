// The checks' settings, as signals-check gives them through the
// environment (protocol.h): where the programs and the checks' own files
// are, how many runs and how much time they have, and the caps on what
// the programs may use. What the judge finds of the machine is judge.cpp's.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "harness.h"
#include "internal.h"
#include "protocol.h"

namespace harness {

// Reads errno when called, so nothing may change it after the failed call: launch() puts clone's
// errno back before coming here.
[[noreturn]] void fail(const std::string &what)
{
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

std::string fromEnv(const char *name, const char *fallback)
{
    const char *value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return value != nullptr && *value != '\0' ? value : fallback;
}

const contain::Caps &caps()
{
    static const contain::Caps read = contain::Caps::fromEnvironment();
    return read;
}

std::string program(std::string_view name)
{
    return fromEnv(protocol::binVariable, BIN_DIR) + "/" + std::string(name);
}

std::string supportFile(std::string_view name)
{
    return fromEnv(protocol::libexecVariable, LIBEXEC_DIR) + "/" + std::string(name);
}

int stressRuns(int fallback)
{
    int runs = std::atoi(fromEnv(protocol::stressVariable, "0").c_str());
    return runs > 0 ? runs : fallback;
}

double timeScale()
{
    static const double scale = [] {
        double value = std::atof(fromEnv(protocol::timeScaleVariable, "1").c_str());
        return value >= 1 ? value : 1.0;
    }();
    return scale;
}

Duration scaled(Duration time)
{
    return Duration(std::llround(static_cast<double>(time.count()) * timeScale()));
}

}  // namespace harness
