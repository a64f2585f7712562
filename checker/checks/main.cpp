// The checks of the five programs, as one GoogleTest program. CTest runs it
// against this build; signals-check runs it, one check at a time, against
// any folder of programs and reads what each check found from the report
// file named by SIGNALS_CHECK_REPORT.
//
// The report is plain text, a record per check:
//   check NAME, result pass|fail|skip, ms N, property KEY VALUE (any number),
//   failure TEXT or skipped TEXT (any number), end
// one to a line, with a backslash in a text doubled and a newline written
// as backslash n. A failure is cut after its first 256 KiB: a program that
// floods its output would otherwise flood the report too (signals-check
// shortens it further once it has put it in the programs' words).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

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

std::string cut(const std::string &text)
{
    const size_t most = 256 << 10;
    if (text.size() <= most)
        return text;
    return text.substr(0, most) + "\n... (" + std::to_string(text.size()) + " characters in all)";
}

class Report : public testing::EmptyTestEventListener {
public:
    explicit Report(const char *path) : out_(path, std::ios::app) {}

    void OnTestEnd(const testing::TestInfo &info) override
    {
        const testing::TestResult &result = *info.result();
        out_ << "check " << info.test_suite_name() << "." << info.name() << "\n";
        out_ << "result " << (result.Skipped() ? "skip" : result.Failed() ? "fail" : "pass") << "\n";
        out_ << "ms " << result.elapsed_time() << "\n";
        for (int i = 0; i < result.test_property_count(); ++i) {
            const testing::TestProperty &property = result.GetTestProperty(i);
            out_ << "property " << property.key() << " " << escaped(property.value()) << "\n";
        }
        for (int i = 0; i < result.total_part_count(); ++i) {
            const testing::TestPartResult &part = result.GetTestPartResult(i);
            if (part.failed())
                out_ << "failure " << escaped(cut(part.message())) << "\n";
            else if (part.skipped())
                out_ << "skipped " << escaped(part.message()) << "\n";
        }
        out_ << "end" << std::endl;
    }

private:
    std::ofstream out_;
};

}  // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (const char *path = std::getenv("SIGNALS_CHECK_REPORT"); path != nullptr && *path != '\0')
        testing::UnitTest::GetInstance()->listeners().Append(new Report(path));
    return RUN_ALL_TESTS();
}
