// The checks of the five programs, as one GoogleTest program. CTest runs it
// against this build; signals-check lists the checks with it and runs it,
// one check at a time, against any folder of programs, in a sandbox, as
// the judge of that check (see guard.h: nothing the programs do reaches
// it).
//
//   checks --signals-check-list
//   checks --gtest_filter=TEST [--signals-check-record=FD]
//
// --signals-check-list writes each check of the registry (registry.h) as
// a line of JSON: {"test", "id", "program", "kind", "words", "weight",
// "usual_ms", "usual_ms_per_stress_run", "deadline_ms",
// "deadline_ms_per_stress_run", "waits"}, all its registry entry says.
//
// With --signals-check-record, the judge sends what the check found down
// descriptor FD, a pipe whose other end only signals-check holds and which
// no program inherits, as lines of JSON:
//   {"begin": TEST}                                    as the check starts
//   {"check": TEST, "result": "pass"|"fail"|"skip", "ms": N, "reasons": [...],
//    "not_run": [...], "seen", "hint", "advice", "unchecked": [...],
//    "limits": [...], "order", "explored", "coverage": {"done", "total", "what"}}
// the check's own record (record.h), every part but check, result and ms
// only where it has one. Every text is cut at textCap bytes and the record
// at recordCap, the cut said in the text ("... 3.2 MB more"): what a
// program writes is put in a text, and a program may write without end.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "harness.h"
#include "registry.h"

namespace {

using Json = nlohmann::ordered_json;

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

std::string cut(const std::string &text)
{
    if (text.size() <= textCap)
        return text;
    return text.substr(0, textCap) + "\n" + more(text.size() - textCap);
}

// Texts as a list, each cut; past `room` bytes in all, the rest counted.
Json texts(const std::vector<std::string> &items, std::size_t &room)
{
    Json list = Json::array();
    std::size_t dropped = 0, droppedBytes = 0;
    for (const auto &item : items) {
        std::string text = cut(item);
        if (text.size() > room) {
            ++dropped;
            droppedBytes += item.size();
            continue;
        }
        room -= text.size();
        list.push_back(text);
    }
    if (dropped > 0)
        list.push_back(std::to_string(dropped) + " more not shown, " + more(droppedBytes));
    return list;
}

// The check's own record, as the channel carries it.
Json recordOf(const testing::TestInfo &info)
{
    const testing::TestResult &result = *info.result();
    harness::Record record = harness::record();
    // A failure or a skip the check did not word (an exception from the
    // harness words its own): said as what it is.
    if (result.Failed() && record.reasons.empty())
        record.reasons.push_back("the check failed without saying why: a fault of the checks themselves");
    if (result.Skipped() && record.notRun.empty())
        record.notRun.push_back("not run");
    Json out{{"check", std::string(info.test_suite_name()) + "." + info.name()},
             {"result", result.Skipped() ? "skip" : result.Failed() ? "fail" : "pass"},
             {"ms", result.elapsed_time()}};
    std::size_t room = recordCap;
    auto text = [&](const char *key, const std::string &value) {
        if (!value.empty()) {
            std::string shown = cut(value);
            room -= std::min(room, shown.size());
            out[key] = shown;
        }
    };
    auto list = [&](const char *key, const std::vector<std::string> &values) {
        if (!values.empty())
            out[key] = texts(values, room);
    };
    text("hint", record.hint);
    text("advice", record.advice);
    text("order", record.order);
    text("explored", record.explored);
    list("limits", record.limits);
    list("unchecked", record.unchecked);
    list("not_run", record.notRun);
    if (record.coverage)
        out["coverage"] = Json{{"done", record.coverage->done},
                               {"total", record.coverage->total},
                               {"what", record.coverage->what}};
    list("reasons", record.reasons);
    text("seen", record.seen);
    return out;
}

class Channel : public testing::EmptyTestEventListener {
public:
    explicit Channel(int fd) : fd_(fd) {}

    void OnTestStart(const testing::TestInfo &info) override
    {
        send(Json{{"begin", std::string(info.test_suite_name()) + "." + info.name()}});
    }

    void OnTestEnd(const testing::TestInfo &info) override { send(recordOf(info)); }

private:
    // Whole, or not at all: a pipe takes a write of any size in parts.
    void send(const Json &line)
    {
        std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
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

int list()
{
    std::vector<std::string> unknown;
    for (const auto &check : checks::catalogue(unknown))
        std::cout << Json{{"test", check.test},
                          {"id", check.id()},
                          {"program", check.program},
                          {"kind", checks::name(check.kind)},
                          {"words", check.words},
                          {"weight", check.weight},
                          {"usual_ms", check.usual.ms},
                          {"usual_ms_per_stress_run", check.usual.perStressRunMs},
                          {"deadline_ms", check.deadline.ms},
                          {"deadline_ms_per_stress_run", check.deadline.perStressRunMs},
                          {"waits", check.waits}}
                         .dump()
                  << "\n";
    for (const auto &test : unknown)
        std::cerr << "checks: " << test << " is missing from the registry of checks (registry.cpp)\n";
    return unknown.empty() ? 0 : 2;
}

}  // namespace

int main(int argc, char **argv)
{
    // First, before any program starts.
    harness::becomeJudge();
    testing::InitGoogleTest(&argc, argv);
    const std::string option = "--signals-check-record=";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--signals-check-list") == 0)
            return list();
        if (std::strncmp(argv[i], option.c_str(), option.size()) != 0)
            continue;
        int fd = std::atoi(argv[i] + option.size());
        if (fd < 3 || fcntl(fd, F_SETFD, FD_CLOEXEC) == -1) {
            std::fprintf(stderr, "checks: %s: no such descriptor\n", argv[i]);
            return 2;
        }
        testing::UnitTest::GetInstance()->listeners().Append(new Channel(fd));
    }
    return RUN_ALL_TESTS();
}
