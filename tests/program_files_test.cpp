// The other builds' programs as signals-check hands them to the checks:
// each file read back as written, whatever its names hold.
#include <gtest/gtest.h>

#include "contain.h"

namespace {

// Each case is turned into text and read back. The text is one line per file, so a name that broke
// out of its line would spoil the entries after it.
TEST(ProgramFiles, EachFileIsReadBackAsWrittenWhateverItsNamesHold)
{
    struct Case {
        const char *what;
        contain::ProgramFile file;
        const char *nameRead;
    };
    // A tab parts the copy's path from the name, so spaces in either survive, and so does a
    // further tab in the name. A newline would end the entry, so it comes back as '?'.
    const Case cases[] = {
        {"a plain name", {2049, 131, 16384, "/tmp/builds/1/relay", "class/ada/relay"}, "class/ada/relay"},
        {"spaces in both", {2049, 132, 1, "/tmp/my builds/1/relay", "class/Zoë Martin/relay"}, "class/Zoë Martin/relay"},
        {"a tab in the name", {7, 8, 9, "/tmp/b/0/snooze", "class/a\tb/snooze"}, "class/a\tb/snooze"},
        {"a newline in the name, kept to its line", {7, 9, 9, "/tmp/b/0/snooze", "class/a\nb/snooze"}, "class/a?b/snooze"},
        {"the largest numbers", {~dev_t{0}, ~ino_t{0}, ~std::uintmax_t{0}, "/c", "n"}, "n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto read = contain::programFilesFromText(contain::programFilesText({c.file, c.file}));
        ASSERT_EQ(read.size(), 2u);
        EXPECT_EQ(read[1].device, c.file.device);
        EXPECT_EQ(read[1].inode, c.file.inode);
        EXPECT_EQ(read[1].size, c.file.size);
        EXPECT_EQ(read[1].copy, c.file.copy);
        EXPECT_EQ(read[1].name, c.nameRead);
    }
}

TEST(ProgramFiles, NoTextIsNoFileAndABrokenLineIsLeftOut)
{
    EXPECT_TRUE(contain::programFilesFromText("").empty());
    // The first line has too few fields and the second has no numbers. Only the third gives a
    // file, and the broken ones do not stop the reading.
    auto read = contain::programFilesFromText("1 2\nx y z w\n3 4 5 /c\tname\n");
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name, "name");
}

}  // namespace
