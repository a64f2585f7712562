// Reading what a program writes, against deadlines, and writing to it:
// its output by lines or all at once, its standard error, keys on its
// terminal; and ending it when it floods the check.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <stdexcept>
#include <utility>

#include "hang.h"
#include "harness.h"
#include "internal.h"

namespace harness {

void Process::Seen::add(std::string_view data)
{
    total += data.size();
    const size_t kept = 64 * 1024;
    if (start.size() < kept)
        start.append(data.substr(0, kept - start.size()));
}

bool Process::flooded(const std::string &held, const Seen &seen, const char *stream)
{
    if (flooded_)
        return true;
    if (held.size() <= outputCap)
        return false;
    flooded_ = true;
    kill(-pid_, SIGKILL);
    recordLimit("output flood: more than " + std::to_string(outputCap >> 20) + " MiB on " + stream +
                ", ended by the check");
    failure("output flood: more than " + std::to_string(outputCap >> 20) + " MiB on " + stream +
            " before the check took it, which begins " + quotedLines(seen.start.substr(0, 200), seen.total));
    return true;
}

namespace {

enum class Got { Data, Nothing, End };

// Waits until fd has something to read, the deadline has passed or the
// program has hung, and appends what it reads to `into`.
Got readSome(int fd, Clock::time_point deadline, std::string &into, const std::function<bool()> &hung)
{
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(std::clamp<Duration::rep>(left.count(), 0, 10)));
        if (ready == -1 && errno == EINTR)
            continue;
        if (ready == 0 && left.count() > 10 && !hung())
            continue;
        if (ready <= 0)
            return Got::Nothing;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == -1 && errno == EINTR)
            continue;
        if (n <= 0)  // end of a pipe; EIO once no one holds the terminal
            return Got::End;
        into.append(buffer, static_cast<size_t>(n));
        return Got::Data;
    }
}

}  // namespace

// Reads what standard output has for us, waiting at most until the deadline.
// Returns false when nothing came.
bool Process::fill(Clock::time_point deadline)
{
    if (outEof_ || flooded_)
        return false;
    if (output_ != Output::File) {
        size_t from = out_.size();
        HangWatch watch;
        Got got = readSome(outFd_, deadline, out_, [&] { return hungFor(watch); });
        outEof_ = got == Got::End;
        if (output_ == Output::Terminal)  // a terminal ends its lines with "\r\n"
            out_.erase(std::remove(out_.begin() + static_cast<std::ptrdiff_t>(from), out_.end(), '\r'), out_.end());
        outSeen_.add(std::string_view(out_).substr(from));
        if (flooded(out_, outSeen_, "standard output"))
            return false;
        // The output of a program that ends closes a moment before the end
        // shows: one that still runs a while later closed it itself.
        auto closed = std::chrono::duration_cast<Duration>(Clock::now() - start_);
        if (outEof_ && output_ == Output::Pipe && !wait(200ms))
            outClosed_ = closed;
        return got == Got::Data;
    }
    // A file has no end while the program runs: look again until the deadline.
    char buffer[4096];
    for (;;) {
        ssize_t n = read(outFd_, buffer, sizeof buffer);
        if (n > 0) {
            out_.append(buffer, static_cast<size_t>(n));
            outSeen_.add({buffer, static_cast<size_t>(n)});
            return !flooded(out_, outSeen_, "standard output");
        }
        if (!running()) {
            // Whatever the program wrote before it ended is in the file.
            while (!flooded(out_, outSeen_, "standard output") && (n = read(outFd_, buffer, sizeof buffer)) > 0) {
                out_.append(buffer, static_cast<size_t>(n));
                outSeen_.add({buffer, static_cast<size_t>(n)});
            }
            outEof_ = true;
            return !out_.empty();
        }
        auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        std::this_thread::sleep_for(std::min<Duration>(left, 5ms));
    }
}

// Removes the first whole line from buffer and returns it without its newline.
namespace {

std::optional<std::string> takeLine(std::string &buffer)
{
    auto newline = buffer.find('\n');
    if (newline == std::string::npos)
        return std::nullopt;
    std::string line = buffer.substr(0, newline);
    buffer.erase(0, newline + 1);
    return line;
}

}  // namespace

std::optional<std::string> Process::readLine(Duration timeout)
{
    auto deadline = Clock::now() + timeout;
    for (;;) {
        if (auto line = takeLine(out_))
            return line;
        if (!fill(deadline))
            return std::nullopt;
    }
}

std::string Process::readAll(Duration timeout)
{
    auto deadline = Clock::now() + timeout;
    while (fill(deadline)) {
    }
    return std::exchange(out_, {});
}

std::string Process::take(Duration timeout)
{
    if (out_.empty())
        fill(Clock::now() + timeout);
    return std::exchange(out_, {});
}

const std::string &Process::peek()
{
    while (fill(Clock::now())) {
    }
    return out_;
}

std::string Process::readStderr(Duration timeout)
{
    auto deadline = Clock::now() + timeout;
    while (!flooded_) {
        size_t from = err_.size();
        HangWatch watch;
        Got got = readSome(errFd_, deadline, err_, [&] { return hungFor(watch); });
        errSeen_.add(std::string_view(err_).substr(from));
        if (got != Got::Data || flooded(err_, errSeen_, "standard error"))
            break;
    }
    return std::exchange(err_, {});
}

std::optional<std::string> Process::readStderrLine(Duration timeout)
{
    auto deadline = Clock::now() + timeout;
    for (;;) {
        if (auto line = takeLine(err_))
            return line;
        if (flooded_)
            return std::nullopt;
        size_t from = err_.size();
        HangWatch watch;
        Got got = readSome(errFd_, deadline, err_, [&] { return hungFor(watch); });
        errSeen_.add(std::string_view(err_).substr(from));
        if (got != Got::Data || flooded(err_, errSeen_, "standard error"))
            return std::nullopt;
    }
}

void Process::fillPipe()
{
    if (fillFd_ == -1)
        throw std::logic_error("fillPipe() needs Options::fillablePipe");
    const std::string lines(4096, '\n');
    while (write(fillFd_, lines.data(), lines.size()) > 0 || errno == EINTR) {
    }
    if (errno != EAGAIN)
        fail("filling the output pipe");
}

void Process::press(std::string_view keys)
{
    if (masterFd_ == -1)
        throw std::logic_error("press() needs Output::Terminal");
    if (write(masterFd_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        fail("write to terminal");
}

}  // namespace harness
