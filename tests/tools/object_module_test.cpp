// The records of the object modules that the compiler writes.
#include "tests/tools/object_reader.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

using namespace std::string_literals;
using omf::Record;
using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;
using testing::StartsWith;

class ObjectModuleTest : public testing::Test {
protected:
    ObjectFile compile(std::string_view source, const std::string& options = "")
    {
        return {workspace, "t.c", source, options};
    }

    Workspace workspace;
};

TEST_F(ObjectModuleTest, HasTheFixedFrame)
{
    ObjectFile object = compile("int f(int a,int b){return a+b;}");
    EXPECT_THAT(object.bytes, StartsWith("\x80\x05\0\x03t.c\0"s));
    EXPECT_THAT(object.payloads(Record::coment), Contains("\0\0\x0FVestrio C++ 5.4"s));
    EXPECT_THAT(object.names(), ElementsAre("_TEXT", "CODE", "", "_DATA", "DATA", "DGROUP", "_BSS", "BSS"));
    EXPECT_THAT(object.bytes, HasSubstr("\x9A\x06\0\x06\xFF\x03\xFF\x02\0"s));
    EXPECT_THAT(object.payloads(Record::pubdef), ElementsAre("\0\x01\x02_f\0\0\0"s));
    EXPECT_THAT(object.contents("_TEXT"), StartsWith("\x55\x8B\xEC\x8B\x45\x08\x03\x45\x0C\x5D\xC3"));
    EXPECT_THAT(object.bytes, EndsWith("\x8B\x02\0\0\0"s));
}

TEST_F(ObjectModuleTest, NamesOnlyTheExternalsThatAreUsed)
{
    ObjectFile object =
        compile("extern int unused, x; int __fastcall fast(int); int __pascal old(int); int __stdcall std(int);"
                "int *p = &x; double f(void) { return fast(1) + old(2) + std(3); }");
    EXPECT_THAT(object.payloads(Record::extdef),
                ElementsAre("\x02_x\0\x05@fast\0\x03OLD\0\x03std\0\x0C__zeltoFloat\0"s));
}

TEST_F(ObjectModuleTest, ResolvesCallsWithinASegment)
{
    ObjectFile object = compile("static int g(void) { return 1; } int f(void) { return g(); }");
    EXPECT_THAT(object.payloads(Record::fixupp32), IsEmpty());
}

TEST_F(ObjectModuleTest, NoFixupStraddlesTwoDataRecords)
{
    ObjectFile object =
        compile("extern int x; struct { char before[1019]; int *p; char after[1025]; } s = {{1}, &x + 1};", "-a1");
    std::vector<std::string> chunks = object.payloads(Record::ledata);
    ASSERT_THAT(chunks, ElementsAre(SizeIs(3 + 1019), SizeIs(3 + 1024), SizeIs(3 + 5)));
    EXPECT_THAT(chunks[1], StartsWith("\x02\xFB\x03\x04\0\0\0"s));
    EXPECT_THAT(object.payloads(Record::fixupp32), ElementsAre("\xE4\0\x56\x01"s));
}

TEST_F(ObjectModuleTest, LargeSegmentsTakeTheWideRecords)
{
    ObjectFile object = compile("char first[0x10000]; char second;", "");
    EXPECT_THAT(object.payloads(Record::segdef32), SizeIs(1));
    EXPECT_THAT(object.payloads(Record::lidata32), SizeIs(1));
    EXPECT_THAT(object.payloads(Record::pubdef32), ElementsAre("\x01\x03\x07_second\0\0\x01\0\0"s));
}

TEST_F(ObjectModuleTest, PublicsNameOnlyGroupsThatAreWritten)
{
    ObjectFile object = compile("int x = 1; void f(void) {}", "-zPlonely");
    EXPECT_THAT(object.payloads(Record::grpdef), SizeIs(1));
    EXPECT_THAT(object.payloads(Record::pubdef),
                ElementsAre(StartsWith("\x01\x02\x02_x"), StartsWith("\0\x01\x02_f"s)));
}

TEST_F(ObjectModuleTest, MergedLiteralsShareTheirTails)
{
    const char* source = "char *f(int n) { return n == 0 ? \"shared\" : n == 1 ? \"red\" : \"shared\"; }";
    EXPECT_EQ(compile(source, "-d").contents("_DATA"), "shared\0\0"s);
    EXPECT_THAT(compile(source).contents("_DATA"), StartsWith("shared\0red\0shared\0"s));
}

TEST_F(ObjectModuleTest, ListsEachDependencyOnce)
{
    workspace.write("once.h", "");
    auto count_dependencies = [](const ObjectFile& object) {
        std::vector<std::string> comments = object.payloads(Record::coment);
        return std::count_if(comments.begin(), comments.end(),
                             [](const std::string& text) { return text[1] == '\xE9'; });
    };
    const char* source = "#include \"once.h\"\n#include \"ONCE.H\"\nint x;\n";
    EXPECT_EQ(count_dependencies(compile(source)), 3); // the source, the header, and the end of the list
    EXPECT_EQ(count_dependencies(compile(source, "-X")), 1);
}

TEST_F(ObjectModuleTest, LineNumbersAreCutIntoRecords)
{
    std::string source = "int x; void f(void) {\n";
    for (int line = 0; line < 200; ++line)
        source += "x++;\n";
    std::vector<std::string> lines = compile(source + "}\n", "-y").payloads(Record::linnum32);
    ASSERT_THAT(lines, SizeIs(2));
    EXPECT_THAT(lines[0], SizeIs(2 + 169 * 6));
    EXPECT_EQ(platform::load<uint16_t>(&lines[1].end()[-6]), 0);
    EXPECT_THAT(compile(source + "}\n").payloads(Record::linnum32), IsEmpty());
}

// The run of lines of one file is closed where the code of the next file begins, after its own last line.
TEST_F(ObjectModuleTest, LineNumbersKeepTheLastLineBeforeAnotherFile)
{
    workspace.write("part.h", "x += 2;\n");
    std::vector<std::string> lines =
        compile("int x; void f(void) {\nx++;\n#include \"part.h\"\nx--;\n}\n", "-y").payloads(Record::linnum32);
    ASSERT_THAT(lines, SizeIs(3));
    struct Entry {
        uint16_t line;
        uint32_t offset;
    };
    auto entry = [](const std::string& record, size_t index) {
        const char* place = &record[2 + 6 * index];
        return Entry{platform::load<uint16_t>(place), platform::load<uint32_t>(place + 2)};
    };
    size_t last = lines[0].size() / 6 - 1;
    EXPECT_EQ(entry(lines[0], last - 1).line, 2);
    EXPECT_EQ(entry(lines[0], last).line, 0);
    EXPECT_EQ(entry(lines[0], last).offset, entry(lines[1], 0).offset);
    EXPECT_EQ(entry(lines[1], 0).line, 1);
}

TEST_F(ObjectModuleTest, FailureLeavesNoOutput)
{
    workspace.write("t.c", "int f(void) { return 1; } int g(void) { return missing; }");
    EXPECT_EQ(workspace.run("qzc32 -q -c t.c").status, 1);
    EXPECT_EQ(workspace.run("qzc32 -q -S t.c").status, 1);
    EXPECT_FALSE(workspace.has("t.obj") || workspace.has("t.asm"));

    workspace.write("t.c", "int x;");
    Outcome outcome = workspace.run("qzc32 -q -c -oabsent/t.obj t.c");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.output, HasSubstr("F1002"));
}

TEST_F(ObjectModuleTest, OutputIsTheSameEveryTime)
{
    workspace.write("t.c", "int f(int *p, int n) { static int s; while (n--) s += p[n] * p[n]; return s; }");
    EXPECT_EQ(
        workspace.run("qzc32 -q -c -O2 -v -oa.obj t.c && qzc32 -q -c -O2 -v -ob.obj t.c && cmp a.obj b.obj").status, 0);
}

} // namespace
} // namespace qz::test
