// The library below <stdio.h>: descriptors on files, pipes and the standard streams, in text and binary mode.
#include "tests/harness/workspace.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

class LowLevelIo : public testing::Test, public Workspace {
protected:
    LowLevelIo()
    {
        Outcome built = run("cp '" + source_file("tests/support/inputs/low_level_io.c") + "' t.c && qzc32 -q -w t.c");
        EXPECT_EQ(built.status, 0) << built.output;
    }
};

TEST_F(LowLevelIo, FilesKeepTheirBytesInBinaryModeAndLineEndsInTextMode)
{
    Outcome outcome = run("qzrun t.exe");
    EXPECT_EQ(outcome.output, "done\n");
    EXPECT_EQ(outcome.status, 0);
}

TEST_F(LowLevelIo, TheStandardStreamsStartInTextMode)
{
    Outcome outcome = run("printf 'one\\r\\ntwo\\n\\032lost' | qzrun t.exe console > out.bin");
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(read("out.bin"), "[one\r\ntwo\r\none\ntwo\n]\n");
}

TEST_F(LowLevelIo, ANamedPipeIsReadAsItComes)
{
    Outcome outcome =
        run("mkfifo fifo && { timeout 60 sh -c \"printf 'p\\\\r\\\\nq\\\\r' > fifo\" & } && qzrun t.exe fifo");
    EXPECT_EQ(outcome.output, "piped\n");
    EXPECT_EQ(outcome.status, 0);
}

} // namespace
} // namespace qz::test
