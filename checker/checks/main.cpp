// The checks of the five programs, as one GoogleTest program. CTest runs it
// against this build; signals-check runs it, one check at a time, against
// any folder of programs, in a sandbox, as the judge of that check (see
// guard.h: nothing the programs do reaches it).
//
//   checks --gtest_filter=CHECK [--signals-check-record=FD]
//
// With --signals-check-record, the judge sends what the check found down
// descriptor FD, a pipe whose other end only signals-check holds and which
// no program inherits. Plain text, a line each:
//   begin NAME                        as the check starts
//   check NAME, result pass|fail|skip, ms N, property KEY VALUE (any number),
//   failure TEXT or skipped TEXT (any number), end
// with a backslash in a text doubled and a newline written as backslash n.
// Every text is cut at textCap bytes and the whole record at recordCap,
// the cut said in the text ("... 3.2 MB more"): what a program writes is
// put in a text, and a program may write without end.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "harness.h"

namespace {

constexpr std::size_t textCap = 64 << 10;
constexpr std::size_t recordCap = 1 << 20;

// "... 3.2 MB more", "... 812 bytes more"
std::string more(std::size_t bytes)
{
    char text[64];
    if (bytes < 10000)
        std::snprintf(text, sizeof text, "\u2026 %zu bytes more", bytes);
    else if (bytes < 1000000)
        std::snprintf(text, sizeof text, "\u2026 %.1f kB more", static_cast<double>(bytes) / 1e3);
    else
        std::snprintf(text, sizeof text, "\u2026 %.1f MB more", static_cast<double>(bytes) / 1e6);
    return text;
}

std::string cut(const std::string &text, std::size_t most = textCap)
{
    if (text.size() <= most)
        return text;
    return text.substr(0, most) + "\n" + more(text.size() - most);
}

std::string escaped(const std::string &text)
{
    std::string result;
    for (char c : text) {
        if (c == '\\')
            result += "\\\\";
        else if (c == '\n')
            result += "\\n";
        else
            result += c;
    }
    return result;
}

class Record : public testing::EmptyTestEventListener {
public:
    explicit Record(int fd) : fd_(fd) {}

    void OnTestStart(const testing::TestInfo &info) override
    {
        send("begin " + name(info) + "\n");
    }

    void OnTestEnd(const testing::TestInfo &info) override
    {
        const testing::TestResult &result = *info.result();
        std::string record = "check " + name(info) + "\n";
        record += std::string("result ") + (result.Skipped() ? "skip" : result.Failed() ? "fail" : "pass") + "\n";
        record += "ms " + std::to_string(result.elapsed_time()) + "\n";
        for (int i = 0; i < result.test_property_count(); ++i) {
            const testing::TestProperty &property = result.GetTestProperty(i);
            add(record, std::string("property ") + property.key() + " ", property.value());
        }
        std::size_t dropped = 0, droppedBytes = 0;
        for (int i = 0; i < result.total_part_count(); ++i) {
            const testing::TestPartResult &part = result.GetTestPartResult(i);
            if (!part.failed() && !part.skipped())
                continue;
            std::string text = part.message();
            if (record.size() + std::min(text.size(), textCap) > recordCap) {
                ++dropped;
                droppedBytes += text.size();
                continue;
            }
            add(record, part.failed() ? "failure " : "skipped ", text);
        }
        if (dropped > 0)
            add(record, "failure ", std::to_string(dropped) + " more failure(s) not shown, " + more(droppedBytes));
        send(record + "end\n");
    }

private:
    static std::string name(const testing::TestInfo &info)
    {
        return std::string(info.test_suite_name()) + "." + info.name();
    }

    static void add(std::string &record, const std::string &key, const std::string &text)
    {
        record += key + escaped(cut(text)) + "\n";
    }

    // Whole, or not at all: a pipe takes a write of any size in parts.
    void send(const std::string &text)
    {
        for (std::size_t done = 0; done < text.size();) {
            ssize_t n = write(fd_, text.data() + done, text.size() - done);
            if (n == -1 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }

    int fd_;
};

}  // namespace

int main(int argc, char **argv)
{
    // First, before any program starts.
    harness::becomeJudge();
    testing::InitGoogleTest(&argc, argv);
    const std::string option = "--signals-check-record=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], option.c_str(), option.size()) != 0)
            continue;
        int fd = std::atoi(argv[i] + option.size());
        if (fd < 3 || fcntl(fd, F_SETFD, FD_CLOEXEC) == -1) {
            std::fprintf(stderr, "checks: %s: no such descriptor\n", argv[i]);
            return 2;
        }
        testing::UnitTest::GetInstance()->listeners().Append(new Record(fd));
    }
    return RUN_ALL_TESTS();
}
