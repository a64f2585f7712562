// The channel between signals-check and the checks it runs, in one place:
// where the checks find it, what signals-check tells them through their
// environment, what may come down it and how much.
//
// signals-check starts the checks with --signals-check-record=3 and gives
// them, at descriptor 3, the writing end of a pipe whose other end it alone
// holds; no program under check inherits it. Down it come lines of JSON,
// each one message:
//   {"begin": TEST}                                    as the check starts
//   {"check": TEST, "result": "pass"|"fail"|"skip", "ms": N, "reasons": [...],
//    "not_run": [...], "seen", "hint", "advice", "unchecked": [...],
//    "limits": [...], "order", "explored", "coverage": {"done", "total", "what"},
//    "runaway": "forks"|"threads"}                     as it ends
//   {"sandbox": WHY}                                   instead, before any
//                                                      check, if its sandbox
//                                                      or its process could
//                                                      not be set up
// A record carries every part but check, result and ms only where it has
// one. Every text is cut at textCap bytes and the record at recordCap, the
// cut said in the text ("... 3.2 MB more"): what a program writes is put in
// a text, and a program may write without end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace protocol {

// The descriptor the checks find their channel at, and the option of the
// checks that names it.
inline constexpr int channel = 3;
inline constexpr std::string_view recordOption = "--signals-check-record=";

// What signals-check tells the checks through their environment: the
// folder of the programs under check, its own folder of the checks, the
// fault library and the worker, the runs of a stress check, an order of
// signal events to run again, the factor on every time, and the pids
// cgroup of the check (empty if none).
inline constexpr char binVariable[] = "SIGNALS_CHECK_BIN";
inline constexpr char libexecVariable[] = "SIGNALS_CHECK_LIBEXEC";
inline constexpr char stressVariable[] = "SIGNALS_CHECK_STRESS";
inline constexpr char replayVariable[] = "SIGNALS_CHECK_REPLAY";
inline constexpr char timeScaleVariable[] = "SIGNALS_CHECK_TIME_SCALE";
inline constexpr char cgroupVariable[] = "SIGNALS_CHECK_CGROUP";

// The most of a text in a record, of a record, and of all a channel may
// carry: past channelCap it is not what a judge sends, and the check is
// ended.
inline constexpr std::size_t textCap = 64 << 10;
inline constexpr std::size_t recordCap = 1 << 20;
inline constexpr std::size_t channelCap = 2 << 20;

// What the sandbox saw as the check ended and signals-check cannot see
// once its namespace has gone, left in the check's folder in the file
// capsNote, a word a line: folderFull, the check's folder full.
inline constexpr char capsNote[] = "caps";
inline constexpr char folderFull[] = "folder";

// How much of what a check meant to do it did ("15 of its 150 runs"):
// signals-check calls a verdict weak when a check did too little.
struct Coverage {
    long done = 0;
    long total = 0;
    std::string what;  // "runs", "orders of signal events"
    bool operator==(const Coverage &) const = default;
};

// What a program was ended for making without end, if anything.
enum class Runaway { None, Forks, Threads };

// What a check found, in the programs' words.
struct Findings {
    std::vector<std::string> reasons;    // why it failed
    std::vector<std::string> notRun;     // why it was not run
    std::string seen;                    // what the program was seen doing, once it failed
    std::string hint;                    // the usual mistake behind a failure, and where to read about it
    std::string advice;                  // for a check of advice: this suite's choice, and why
    std::vector<std::string> unchecked;  // what it could not observe, and so did not judge
    std::vector<std::string> limits;     // why a program was cut short
    std::string order;                   // the order of signal events it failed in
    std::string explored;                // how much of the orders of signal events it explored
    std::optional<Coverage> coverage;
    Runaway runaway = Runaway::None;     // a program forked, or started threads, without end
    bool operator==(const Findings &) const = default;
};

enum class Result { Pass, Fail, Skip };

// The messages of the channel.
struct Begin {
    std::string check;  // "Relay/Timing.Check/One"
    bool operator==(const Begin &) const = default;
};
struct Record {
    std::string check;
    Result result = Result::Fail;
    long ms = 0;
    Findings findings;
    bool operator==(const Record &) const = default;
};
struct SandboxFailure {
    std::string why;  // "making a user namespace: Operation not permitted"
    bool operator==(const SandboxFailure &) const = default;
};
using Message = std::variant<Begin, Record, SandboxFailure>;

// A message as one line of the channel, its newline included; a record's
// texts cut as said above.
std::string encode(const Message &message);

// The message of one line (without its newline), or nothing if the line
// is not one.
std::optional<Message> decode(std::string_view line);

}  // namespace protocol
