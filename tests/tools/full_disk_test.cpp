// A link with debug information on a disk that fills at every point of its output: it either writes the program and
// its debug information whole, or says that it failed and leaves neither, and the files that it read stay as they were.
#include "tests/harness/workspace.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

using testing::HasSubstr;

TEST(FullDisk, ALinkWithDebugInformationWritesItsFilesWholeOrFailsAndLeavesNone)
{
    Workspace work;
    work.write("t.c", "int twice(int x) { return 2 * x; }\nint main(void) { return twice(21) - 42; }\n");
    ASSERT_EQ(work.run("qzc32 -q -v t.c").status, 0);
    const std::string program = work.read("t.exe"), debug_info = work.read("t.zds"), object = work.read("t.obj");
    ASSERT_FALSE(program.empty());
    ASSERT_FALSE(debug_info.empty());
    const size_t largest = std::max(program.size(), debug_info.size());

    // The disk holds no more than `limit` bytes of any one file; the shell's children take the write's error rather
    // than the signal, as a program on a full disk does.
    for (size_t limit : {size_t{0}, size_t{1}, program.size() / 2, program.size() - 1, program.size(),
                         debug_info.size() / 2, debug_info.size() - 1, largest - 1, largest}) {
        SCOPED_TRACE("files limited to " + std::to_string(limit) + " bytes");
        work.run("rm -f t.exe t.zds");
        const Outcome link = work.run("trap '' XFSZ; prlimit --fsize=" + std::to_string(limit) + " qzc32 -q -v t.obj");
        if (limit >= largest) {
            EXPECT_EQ(link.status, 0) << link.output;
            EXPECT_EQ(work.read("t.exe"), program);
            EXPECT_EQ(work.read("t.zds"), debug_info);
        } else {
            EXPECT_NE(link.status, 0);
            EXPECT_THAT(link.output, HasSubstr("Unable to "));
            EXPECT_EQ(work.run("ls").output, "t.c\nt.obj\n") << "nothing half-written is left";
        }
        EXPECT_EQ(work.read("t.obj"), object);
    }
}

} // namespace
} // namespace qz::test
