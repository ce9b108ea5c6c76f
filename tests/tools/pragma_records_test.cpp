// What pragmas leave in the object module, and the warnings about a header that leaves options changed.
#include "tests/harness/workspace.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

using namespace std::string_literals;
using ::testing::HasSubstr;

TEST(Pragmas, WriteCommentRecords)
{
    Workspace workspace;
    workspace.write("unit.c",
                    "#pragma link \"*.obj\"\n#pragma resource \"a\" \".res\"\n#pragma comment(lib, \"x\" \"y\")\n"
                    "#pragma codestring \"mark\\x21\"\n");
    ASSERT_EQ(workspace.run("qzc32 -q -c unit.c").status, 0);
    for (std::string bytes : {"\x80\xFB\x08unit.obj\0"s, "\x80\xFB\ta.res\0"s, "\0\x9Fxy"s, "mark!"s})
        EXPECT_THAT(workspace.read("unit.obj"), HasSubstr(bytes));
}

TEST(Pragmas, WarnAboutAHeaderThatDoesNotRestoreOptions)
{
    Workspace workspace;
    workspace.write("open.h", "#pragma option push -a1\n");
    workspace.write("t.c", "#include \"open.h\"\n#pragma option pop\nint x;\n");
    EXPECT_THAT(workspace.run("qzc32 -q -w -c t.c").output,
                ::testing::ContainsRegex(
                    "W8059 open.h.*\nWarning W8062 open.h [0-9]+: Previous options and warnings not restored\n$"));
}

} // namespace
} // namespace qz::test
