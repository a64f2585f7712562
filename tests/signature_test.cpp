// Results that say who wrote them (label unit): with a key, each build's
// record is signed, a file read back with the key is taken as it was
// written, and a record unsigned, changed in any way or signed with
// another key refuses the file, named; without a key a file is read as
// before, and a merge says it is unsigned.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "reporter.h"
#include "results.h"

namespace {

using results::Build;
using results::CheckRecord;
using results::Result;

// The two keys differ, so a record signed with one must fail under the other. Both are built
// directly and do not pass through readKey.
const results::Key key{"0123456789abcdef-the-teacher's-key"};
const results::Key otherKey{"fedcba9876543210-someone-else's"};

// Each call builds the same run afresh, so texts written from it with different keys differ only
// by their signing. The first build passes and the second fails.
results::Run twoBuilds()
{
    results::Run run;
    for (const char *name : {"class/ada", "class/bob"}) {
        Build build;
        build.name = name;
        build.programs = {"relay"};
        build.requiredAsked = {{"relay", 1}};
        CheckRecord check;
        check.program = "relay";
        check.check = "writes the six lines";
        check.id = results::checkId(check.program, check.check);
        check.result = std::string(name) == "class/ada" ? Result::Pass : Result::Fail;
        // Both builds carry this reason, the passing one too, so an edit meant for the second
        // build has to be searched for from that build's start.
        check.reasons = {"it wrote 1 line"};
        build.checks = {check};
        run.builds.push_back(build);
    }
    return run;
}

// A null key writes the records unsigned; otherwise the pointer must stay valid until the write is
// done.
std::string written(const results::Run &run, const results::Key *with)
{
    std::ostringstream out;
    results::JsonReporter(with).write(out, run);
    return out.str();
}

TEST(Unit, ASignedFileReadBackWithItsKeyIsTakenAsItWasWritten)
{
    std::string text = written(twoBuilds(), &key);
    EXPECT_NE(text.find("\"signature\""), std::string::npos);
    std::string error;
    auto read = results::readJson(text, error, &key);
    ASSERT_TRUE(read) << error;
    ASSERT_EQ(read->builds.size(), 2u);
    EXPECT_EQ(read->builds[0].verdict(), Build::Verdict::Pass);
    EXPECT_EQ(read->builds[1].verdict(), Build::Verdict::Fail);
    // Without a key, signed and unsigned files are read as they always were.
    EXPECT_TRUE(results::readJson(text, error)) << error;
    EXPECT_TRUE(results::readJson(written(twoBuilds(), nullptr), error)) << error;
}

struct Tampered {
    const char *name;
    // An empty `from` means the text is left as written, and the case rests on the key alone.
    std::string from, to;  // the first `from` after the second build's start, made `to`
    std::string said;      // what the refusal says
};

void PrintTo(const Tampered &t, std::ostream *out) { *out << t.name; }

class TamperedRecord : public testing::TestWithParam<Tampered> {};

TEST_P(TamperedRecord, IsRefusedWithTheKeyNamingTheRecord)
{
    const Tampered &t = GetParam();
    // The name of a case picks its key, so these two strings must match the names in the list
    // below. If "Unsigned" were renamed only there, its text would be signed with the right key,
    // left unedited and accepted, and the test would fail.
    std::string text = t.name == std::string("SignedWithAnotherKey") ? written(twoBuilds(), &otherKey)
                       : t.name == std::string("Unsigned")            ? written(twoBuilds(), nullptr)
                                                                      : written(twoBuilds(), &key);
    if (!t.from.empty()) {
        // Starting at the second build's name leaves the first record whole, so the refusal has to
        // name build 2. For the case Renamed the match is that starting point itself.
        auto at = text.find(t.from, text.find("\"class/bob\""));
        // The patterns depend on the exact spacing of the written JSON. If that changes, the test
        // stops here, before replace is called with npos, which would throw.
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, t.from.size(), t.to);
    }
    std::string error;
    EXPECT_FALSE(results::readJson(text, error, &key));
    EXPECT_NE(error.find("the record of build "), std::string::npos) << error;
    EXPECT_NE(error.find(t.said), std::string::npos) << error;
}

// When no record has a good signature, the refusal names build 1, the first in the file. The
// edited cases name build 2, and Renamed expects class/cy because the message uses the name as it
// now stands in the file. MacChanged puts a digit in front instead of swapping one, so the mac
// differs whatever it began with.
INSTANTIATE_TEST_SUITE_P(
    Unit, TamperedRecord,
    testing::Values(Tampered{"Unsigned", "", "", "build 1 (class/ada) is not signed"},
                    Tampered{"SignedWithAnotherKey", "", "", "build 1 (class/ada) does not match its signature"},
                    Tampered{"FailMadePass", R"("result": "fail")", R"("result": "pass")",
                             "build 2 (class/bob) does not match its signature"},
                    Tampered{"ReasonTakenOut", R"("it wrote 1 line")", R"("")", "build 2 (class/bob) does not match"},
                    Tampered{"Renamed", R"("class/bob")", R"("class/cy")", "build 2 (class/cy) does not match"},
                    Tampered{"FieldAdded", R"("ms": 0)", R"("ms": 0, "incomplete": false)",
                             "build 2 (class/bob) does not match"},
                    Tampered{"SignatureTakenOut", R"("signature")", R"("signed")", "build 2 (class/bob) is not signed"},
                    Tampered{"MacChanged", R"("mac": ")", R"("mac": "0)", "build 2 (class/bob) does not match"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Unit, AKeyIsAFileOfAtLeastSixteenBytes)
{
    // The process id keeps test processes running at the same time out of each other's folder.
    auto folder = std::filesystem::temp_directory_path() / ("signals-check-key-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // Each stream is a temporary that closes at the end of its statement, so the bytes are on file
    // before readKey opens it. This one holds 9 bytes, under the limit of 16, and the next holds
    // 32.
    std::ofstream(folder / "short") << "too short";
    std::ofstream(folder / "good") << "a key of thirty-two bytes, as is";
    std::string error;
    EXPECT_FALSE(results::readKey((folder / "none").string(), error));
    EXPECT_NE(error.find("cannot read the key"), std::string::npos) << error;
    EXPECT_FALSE(results::readKey((folder / "short").string(), error));
    EXPECT_NE(error.find("fewer than 16"), std::string::npos) << error;
    auto good = results::readKey((folder / "good").string(), error);
    ASSERT_TRUE(good) << error;
    // The key is the file's bytes exactly, spaces and comma included.
    EXPECT_EQ(good->bytes, "a key of thirty-two bytes, as is");
    EXPECT_EQ(results::sign(*good, "text").size(), 64u);
    EXPECT_TRUE(results::signedBy(*good, "text", results::sign(*good, "text")));
    // One added full stop is enough to make the signature of the shorter text fail.
    EXPECT_FALSE(results::signedBy(*good, "text.", results::sign(*good, "text")));
    std::filesystem::remove_all(folder);
}

TEST(Unit, AMergeWithoutAKeySaysInTheTableAndOnThePageThatItsResultsAreUnsigned)
{
    for (auto signatures : {results::Run::Signatures::Unchecked, results::Run::Signatures::Checked}) {
        results::Run run = twoBuilds();
        run.signatures = signatures;
        std::ostringstream table, page;
        results::TableReporter(false).write(table, run);
        results::PageReporter("class").write(page, run);
        // Only Unchecked should bring the notice. Comparing the search result with this flag tests
        // both sides: the words must be there for Unchecked and absent for Checked.
        bool said = signatures == results::Run::Signatures::Unchecked;
        EXPECT_EQ(table.str().find("unsigned: no key checked these merged results") != std::string::npos, said)
            << table.str();
        EXPECT_EQ(page.str().find("unsigned: no key checked these merged results") != std::string::npos, said);
    }
}

}  // namespace
