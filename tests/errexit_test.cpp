// errExit: one line on stderr, status 1, buffered output kept, only the
// calling process ends.
#include <gtest/gtest.h>

#include <cstring>

#include "harness.h"

using namespace harness;

namespace {

std::string probe() { return std::string(FIXTURE_DIR) + "/errexit_probe"; }

TEST(ErrExit, WritesTextColonReasonAndExitsOne)
{
    Process p(probe(), {.argv = {"errexit_probe", "buffered"}});
    // readStderr collects until the pipe ends or the time is up, so the equality also rules out a
    // second line or stray text after the first.
    EXPECT_EQ(p.readStderr(5s), std::string("probe failed: ") + std::strerror(EACCES) + "\n");
    EXPECT_TRUE(endsWithStatus(p, 1));
}

TEST(ErrExit, FlushesBufferedOutputBeforeEnding)
{
    Process p(probe(), {.argv = {"errexit_probe", "buffered"}});
    EXPECT_EQ(p.readAll(5s), "pending");
    ASSERT_TRUE(p.wait(5s));
}

TEST(ErrExit, InAChildEndsOnlyTheChild)
{
    Process p(probe(), {.argv = {"errexit_probe", "child"}});
    EXPECT_EQ(p.readStderr(5s), std::string("child failed: ") + std::strerror(ENOENT) + "\n");
    // A forked child shares its parent's standard output, so anything the child printed as well
    // would break this equality. The status 0 below is the parent's own.
    EXPECT_EQ(p.readAll(5s), "parent alive, child exited 1\n");
    EXPECT_TRUE(endsWithStatus(p, 0));
}

}  // namespace
