// The channel between signals-check and the checks (label unit): every
// message comes back as it was sent; a text or a record too long is cut,
// the cut said; a line that is not one message, cut short, garbled or of
// the wrong shape, is no message; and the channel read as a sequence
// takes only its beginning and its one record.
#include <gtest/gtest.h>

#include <string>

#include "channel.h"
#include "outcome.h"
#include "protocol.h"

namespace {

using protocol::Message;

// encode() ends each message with a newline, while decode() is given the line without it. The
// round trips below go through here, so they also check that the newline is there.
std::string withoutNewline(std::string line)
{
    EXPECT_TRUE(line.ends_with("\n"));
    line.pop_back();
    return line;
}

// The texts hold what is hardest to carry in one line of JSON: quotes, a backslash, a tab, a
// control byte and a character of two UTF-8 bytes. The coverage and the runaway are set too, so a
// field lost on the way shows in the comparison.
protocol::Record fullRecord()
{
    protocol::Record record{"Relay/Timing.Check/One", protocol::Result::Fail, 1234, {}};
    protocol::Findings &found = record.findings;
    found.reasons = {"the relay did not end within 5 s", "got \"0 1\\n\", expected \"0 1 1\""};
    found.notRun = {"not run: no terminal"};
    found.seen = "wrote \"\t\x01\" and \xc3\xa9";
    found.hint = "a handler that returns";
    found.advice = "this suite's choice";
    found.unchecked = {"its use of SA_RESTART"};
    found.limits = {"forked without end: 4000 processes at once"};
    found.order = "SIGUSR1 SIGUSR2";
    found.explored = "12 of 12 orders";
    found.coverage = protocol::Coverage{15, 150, "runs"};
    found.runaway = protocol::Runaway::Forks;
    return record;
}

TEST(Protocol, EveryMessageComesBackAsItWasSent)
{
    protocol::Record threads = fullRecord();
    threads.findings.runaway = protocol::Runaway::Threads;
    for (const Message &sent : {Message{protocol::Begin{"Relay/Timing.Check/One"}}, Message{fullRecord()},
                                Message{threads}, Message{protocol::Record{"A.B", protocol::Result::Pass, 5, {}}},
                                Message{protocol::Record{"A.B", protocol::Result::Skip, 0, {}}},
                                Message{protocol::SandboxFailure{"making a user namespace: Operation not permitted"}}}) {
        std::string line = protocol::encode(sent);
        // A newline ends a message on the channel, so the only one allowed is the last character.
        // One inside a text would split the record in two.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
        auto got = protocol::decode(withoutNewline(line));
        ASSERT_TRUE(got.has_value()) << line;
        EXPECT_TRUE(*got == sent) << line;
    }
}

// The text is 3000 bytes past the cap. What comes back is exactly textCap bytes of it, then a new
// line with an ellipsis and the number of bytes dropped, so a reader can tell a cut text from a
// whole one.
TEST(Protocol, ATextPastItsCapIsCutAndTheCutSaid)
{
    protocol::Record record{"A.B", protocol::Result::Fail, 5, {}};
    record.findings.seen = std::string(protocol::textCap + 3000, 'x');
    auto got = protocol::decode(withoutNewline(protocol::encode(record)));
    ASSERT_TRUE(got.has_value());
    const std::string &seen = std::get<protocol::Record>(*got).findings.seen;
    EXPECT_EQ(seen, std::string(protocol::textCap, 'x') + "\n\u2026 3000 bytes more");
}

TEST(Protocol, ARecordPastItsCapKeepsWhatFitsAndCountsTheRest)
{
    protocol::Record record{"A.B", protocol::Result::Fail, 5, {}};
    // Each reason is exactly as long as a text may be, so none is cut by itself. It is their sum
    // that passes the record's cap.
    record.findings.reasons.assign(40, std::string(protocol::textCap, 'r'));
    std::string line = protocol::encode(record);
    // The texts are held to recordCap, and the rest of the line may add less than 64 KiB (64 << 10
    // bytes) to that.
    EXPECT_LT(line.size(), protocol::recordCap + (64 << 10));
    auto got = protocol::decode(withoutNewline(line));
    ASSERT_TRUE(got.has_value());
    const auto &reasons = std::get<protocol::Record>(*got).findings.reasons;
    // Sixteen reasons fit and the seventeenth entry is the note on the rest: 40 - 16 = 24 not
    // shown.
    ASSERT_EQ(reasons.size(), 17u);
    EXPECT_EQ(reasons.back(), "24 more not shown, \u2026 1.6 MB more");
}

TEST(Protocol, ALineThatIsNotOneMessageIsNone)
{
    // A good line is spoiled by a cut at 40 characters, by the loss of its last brace and by one
    // brace too many. The others are plain words, JSON of the wrong shape, a missing or mistyped
    // field, an unknown result or runaway, and bytes that are not UTF-8.
    std::string whole = withoutNewline(protocol::encode(fullRecord()));
    for (const std::string &line :
         {std::string(), std::string("PASS all good"), std::string("sandbox no user namespace"), whole.substr(0, 40),
          whole.substr(0, whole.size() - 1), whole + "}", std::string("[1, 2]"), std::string("{}"),
          std::string(R"({"check": "A.B", "result": "won", "ms": 5})"),
          std::string(R"({"check": "A.B", "result": "pass"})"),
          std::string(R"({"check": "A.B", "result": "pass", "ms": "5"})"),
          std::string(R"({"check": "A.B", "result": "pass", "ms": 5, "reasons": "one"})"),
          std::string(R"({"check": "A.B", "result": "pass", "ms": 5, "runaway": "cats"})"),
          std::string(R"({"check": "A.B", "result": "pass", "ms": 5, "coverage": {"done": 1}})"),
          std::string(R"({"begin": 7})"), std::string(R"({"sandbox": ["x"]})"),
          std::string("{\"begin\": \"A.\xff\xfe\"}")})
        EXPECT_FALSE(protocol::decode(line).has_value()) << line;
}

TEST(Channel, TakesItsBeginningAndItsOneRecordInTurn)
{
    std::string begin = protocol::encode(protocol::Begin{"A.B"});
    std::string record = protocol::encode(protocol::Record{"A.B", protocol::Result::Pass, 5, {}});
    frontend::Received got = frontend::readChannel(begin + record, "A.B");
    EXPECT_TRUE(got.began);
    ASSERT_TRUE(got.record.has_value());
    EXPECT_EQ(got.record->result, protocol::Result::Pass);
    EXPECT_EQ(got.wrong, "");

    // A sandbox failure stands in the place of the beginning: the check never began, and the
    // reason is kept apart from what is wrong with the channel.
    got = frontend::readChannel(protocol::encode(protocol::SandboxFailure{"no user namespace"}), "A.B");
    EXPECT_FALSE(got.began);
    EXPECT_EQ(got.sandbox, "no user namespace");

    // After the beginning only a record is due. The good record that follows the stray message is
    // not taken either.
    got = frontend::readChannel(begin + protocol::encode(protocol::SandboxFailure{"late"}) + record, "A.B");
    EXPECT_FALSE(got.record.has_value());
    EXPECT_NE(got.wrong.find("where its record was due"), std::string::npos) << got.wrong;

    // Only the final newline is missing here and the JSON is whole. It still counts as cut short,
    // because the newline is what shows that the record was written to its end.
    got = frontend::readChannel(begin + record.substr(0, record.size() - 1), "A.B");
    EXPECT_FALSE(got.record.has_value());
    EXPECT_EQ(got.wrong, "its record was cut short");
}

// What a program made without end is a field of the record, not a text to
// search: it reaches the outcome whatever the limit's words.
TEST(Channel, WhatAProgramMadeWithoutEndReachesTheOutcome)
{
    for (auto runaway : {protocol::Runaway::None, protocol::Runaway::Forks, protocol::Runaway::Threads}) {
        protocol::Record record{"A.B", protocol::Result::Fail, 5, {}};
        record.findings.runaway = runaway;
        // The limit's words are the same for all three values, so the outcome can only have the
        // runaway from its own field.
        record.findings.limits = {"cut short"};
        frontend::Ending ending;
        frontend::Outcome outcome = frontend::decide(
            frontend::readChannel(protocol::encode(protocol::Begin{"A.B"}) + protocol::encode(record), "A.B"), ending);
        EXPECT_EQ(outcome.runaway, runaway);
        EXPECT_EQ(outcome.properties["limit"], "cut short");
    }
}

}  // namespace
