// The list of checks as signals-check reads it from the checks' registry
// (label unit): every fact of an entry comes through, and a list that
// lacks one is refused rather than guessed at.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "catalogue.h"

namespace {

// A folder whose "checks" writes `lines` as its list, removed at the end.
class FakeChecks {
public:
    explicit FakeChecks(const std::string &lines)
    {
        dir_ = std::filesystem::temp_directory_path() / ("catalogue-test-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        std::ofstream script(dir_ / "checks");
        script << "#!/bin/sh\ncat <<'LIST'\n" << lines << "LIST\n";
        script.close();
        std::filesystem::permissions(dir_ / "checks", std::filesystem::perms::owner_all);
    }
    ~FakeChecks() { std::filesystem::remove_all(dir_); }
    const std::filesystem::path &dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

const std::string stress =
    R"j({"test":"Relay/RelayStress.EveryRunCompletes/AnyCpu","id":"relay: every run completes (any cpu)",)j"
    R"j("program":"relay","kind":"stress","words":"every run completes (any cpu)","weight":3,)j"
    R"j("usual_ms":0,"usual_ms_per_stress_run":3,"deadline_ms":60000,"deadline_ms_per_stress_run":100,)j"
    R"j("waits":false})j";

TEST(Unit, EveryFactOfARegistryEntryReachesSignalsCheck)
{
    FakeChecks checks(stress + "\n");
    std::string error;
    auto listed = frontend::listChecks(checks.dir(), error);
    ASSERT_EQ(listed.size(), 1u) << error;
    const frontend::Check &check = listed[0];
    EXPECT_EQ(check.program, "relay");
    EXPECT_TRUE(check.stress());
    EXPECT_EQ(check.weight, 3);
    EXPECT_FALSE(check.waits);
    // At 300 stress runs: 0.9 s as usual, a minute and a half at most.
    EXPECT_EQ(check.usual.at(300), 900);
    EXPECT_EQ(check.deadline.at(300), 90000);
}

TEST(Unit, AListWithoutTheRegistrysTimesIsRefused)
{
    std::string old = stress.substr(0, stress.find(R"(,"usual_ms")")) + "}";
    FakeChecks checks(old + "\n");
    std::string error;
    EXPECT_TRUE(frontend::listChecks(checks.dir(), error).empty());
    EXPECT_NE(error.find("not what signals-check reads"), std::string::npos) << error;
}

}  // namespace
