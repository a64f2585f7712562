// The fault library's hold points (see the top of fault.cpp, and
// checker/hold/hold.h for the words and lines they are given in).
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "hold.h"
#include "library.h"

namespace faultlib {

void appendLine(const char *path, const char *line, std::size_t size, bool create)
{
    int saved = errno;
    int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd != -1) {
        (void)!write(fd, line, size);
        close(fd);
    }
    errno = saved;
}

// Everything here that runs in a call
// may run inside a signal handler, so it uses only system calls and the
// protocol's own number formatting.
namespace hold {

namespace {

constexpr int maxCalls = 24;

char dir[512];
bool on = false;
hold_point points[HOLD_MAX_POINTS];
bool met[HOLD_MAX_POINTS];
int pointCount = 0;
char role[HOLD_NAME_SIZE] = "parent";

struct Count {
    const char *call;
    int n;
};
Count counts[maxCalls];
int callCount = 0;

// A file of the hold folder: its name, and the point's index after it.
void append(const char *file, int index, const hold_text &line)
{
    hold_text path;
    hold_clear(&path);
    hold_add(&path, dir);
    hold_add(&path, "/");
    hold_add(&path, file);
    if (index >= 0)
        hold_add_number(&path, index);
    appendLine(path.data, line.data, line.size, true);
}

// A line of this process's in the log.
void log(hold_event event, const char *call = "", int nth = 0, bool after = false, int sig = -1, long long at = 0)
{
    hold_line line{};
    line.pid = getpid();
    line.event = event;
    std::memcpy(line.point.role, role, sizeof role);
    std::size_t size = std::strlen(call);
    std::memcpy(line.point.call, call, std::min(size, sizeof line.point.call - 1));
    line.point.nth = nth;
    line.point.after = after;
    line.sig = sig;
    line.at = at;
    hold_text text;
    hold_clear(&text);
    hold_add_line(&text, &line);
    append(HOLD_LOG_FILE, -1, text);
}

void copy(char *to, const char *from, std::size_t size)
{
    std::size_t i = 0;
    for (; i + 1 < size && from[i] != '\0'; ++i)
        to[i] = from[i];
    to[i] = '\0';
}

__attribute__((constructor)) void start()
{
    const char *folder = std::getenv(HOLD_DIR_VARIABLE);
    if (folder == nullptr || *folder == '\0' || std::strlen(folder) >= sizeof dir - 32)
        return;
    copy(dir, folder, sizeof dir);
    on = true;
    // An order that cannot be read holds nothing: the calls are still logged.
    const char *holdAt = std::getenv(HOLD_AT_VARIABLE);
    pointCount = holdAt != nullptr ? std::max(hold_parse_order(holdAt, points, HOLD_MAX_POINTS), 0) : 0;
}

// Holds the process at point i until the check lets it go (at most a
// minute: a check that went away must not leave it held for ever).
void wait(int i, const char *call, int nth, bool after)
{
    int saved = errno;
    met[i] = true;
    log(HOLD_HELD, call, nth, after);
    hold_text pid;
    hold_clear(&pid);
    hold_add_number(&pid, getpid());
    hold_add(&pid, "\n");
    append(HOLD_HELD_FILE, i, pid);
    hold_text go;
    hold_clear(&go);
    hold_add(&go, dir);
    hold_add(&go, "/" HOLD_GO_FILE);
    hold_add_number(&go, i);
    for (int tick = 0; tick < 60000 && access(go.data, F_OK) != 0; ++tick) {
        struct timespec pause = {0, 1000000};
        // A signal handled here ends the sleep early: logged, so that the
        // check knows the hold let something happen.
        if (syscall(SYS_clock_nanosleep, CLOCK_MONOTONIC, 0, &pause, nullptr) != 0)
            log(HOLD_INTERRUPTED);
    }
    log(HOLD_RELEASED);
    errno = saved;
}

void at(const char *call, int nth, bool after)
{
    for (int i = 0; i < pointCount; ++i) {
        const hold_point &point = points[i];
        if (!met[i] && (point.after != 0) == after && point.nth == nth && std::strcmp(point.call, call) == 0 &&
            std::strcmp(point.role, role) == 0)
            wait(i, call, nth, after);
    }
}

}  // namespace

int before(const char *call, int sig)
{
    if (!on)
        return 0;
    int saved = errno;
    int i = 0;
    while (i < callCount && counts[i].call != call && std::strcmp(counts[i].call, call) != 0)
        ++i;
    if (i == callCount) {
        if (callCount == maxCalls)
            return 0;
        counts[callCount++] = {call, 0};
    }
    int nth = ++counts[i].n;
    log(HOLD_CALL, call, nth, false, sig);
    errno = saved;
    at(call, nth, false);
    return nth;
}

void after(const char *call, int nth)
{
    if (on && nth > 0)
        at(call, nth, true);
}

void forked(int nth)
{
    if (!on)
        return;
    hold_text name;
    hold_clear(&name);
    if (std::strcmp(role, "parent") == 0) {
        hold_add(&name, "child");
        hold_add_number(&name, nth);
    } else {
        hold_add(&name, role);
        hold_add(&name, ".");
        hold_add_number(&name, nth);
    }
    copy(role, name.data, sizeof role);
    callCount = 0;
    for (bool &once : met)
        once = false;
}

// After alarm(): when it will ring, as a check can compare with its own
// clock, or 0 if no alarm is armed.
void alarmArmed()
{
    if (!on)
        return;
    int saved = errno;
    struct itimerval left {};
    struct timespec now {};
    getitimer(ITIMER_REAL, &left);
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long at = 0;
    if (left.it_value.tv_sec != 0 || left.it_value.tv_usec != 0)
        at = (now.tv_sec + left.it_value.tv_sec) * 1000LL + (now.tv_nsec / 1000000 + left.it_value.tv_usec / 1000);
    log(HOLD_ALARM, "", 0, false, -1, at);
    errno = saved;
}

}  // namespace hold

}  // namespace faultlib
