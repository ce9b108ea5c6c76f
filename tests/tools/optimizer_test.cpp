// That the optimizer and the scheduler do their work at all; the cases that run show that they do it rightly.
#include "tests/harness/workspace.h"

#include <gmock/gmock.h>

#include <sstream>

namespace qz::test {
namespace {

using testing::Contains;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;
using testing::UnorderedElementsAreArray;

std::vector<std::string> instructions_of(std::string_view source, const std::string& options)
{
    Workspace workspace;
    workspace.write("t.c", source);
    EXPECT_EQ(workspace.run("qzc32 -q -S " + options + " t.c").status, 0);
    std::string text = workspace.read("t.asm");
    std::istringstream lines(text.substr(0, text.find("\tendp")).substr(text.find("\tproc")));
    std::vector<std::string> instructions;
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 2 && line[0] == '\t' && line[1] >= 'a')
            instructions.push_back(line.substr(1, line.size() - 2));
    return instructions;
}

TEST(OptimizerTest, ComputesARepeatedValueOnce)
{
    const char* source = "int f(int a, int b, int *p) { p[0] = a * b; if (a) p[1] = a * b + 1; return 0; }";
    EXPECT_THAT(instructions_of(source, "-O2"), Contains(StartsWith("imul")).Times(1));
    EXPECT_THAT(instructions_of(source, "-Od"), Contains(StartsWith("imul")).Times(2));
}

TEST(OptimizerTest, RepeatsEveryVolatileRead)
{
    const char* source = "int f(volatile int *p) { int a = p[5] + 1; return a * (p[5] + 1); }";
    EXPECT_THAT(instructions_of(source, "-O2"), Contains(HasSubstr("+20]")).Times(2));
}

TEST(OptimizerTest, StepsPointersInPlaceOfIndexes)
{
    auto code = instructions_of("void f(int *a, int *b) { int i; for (i = 0; i < 9; i++) a[i] = b[i] + a[i]; }", "-O2");
    EXPECT_THAT(code, Contains(testing::AllOf(StartsWith("add"), EndsWith(",4"))).Times(2));
    EXPECT_THAT(code, Contains(HasSubstr("4*")).Times(0));
}

TEST(SchedulerTest, ChangesOnlyTheOrder)
{
    const char* source = "int f(int x, int y) { return ((x + 3) ^ 5) - ((y + 7) ^ 9); }";
    auto generated = instructions_of(source, "-O2 -O-S"), scheduled = instructions_of(source, "-O2");
    EXPECT_NE(scheduled, generated);
    EXPECT_THAT(scheduled, UnorderedElementsAreArray(generated));
}

TEST(SchedulerTest, KeepsVolatileAccessesInOrder)
{
    auto accesses = [](const std::string& options) {
        auto code =
            instructions_of("volatile int a, b, c; int f(int x) { return (a + 3) * (b ^ x) + (c | x); }", options);
        std::erase_if(code, [](const std::string& line) { return line.find('[') == line.npos; });
        return code;
    };
    EXPECT_EQ(accesses("-O2"), accesses("-O2 -O-S"));
}

} // namespace
} // namespace qz::test
