// What the debugger shows of names as the program declares them: a global qualified with "::" beside a local of the
// same name, and a C `char`, which the compiler's C types merge with `signed char`.
#include "tests/evaluator/stopped_program.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

std::string type_name_of(StoppedProgram& program, const char* text)
{
    void* block = nullptr;
    program.call().newInspector(&block);
    std::string name = program.call().inspect(text, block, 0, 0, 255, 0) == 0 ? program.call().typeName(block) : "";
    program.call().deleteInspector(block);
    return name;
}

constexpr std::string_view hiding_program = R"(int n = 5;
int add(int a, char c)
{
    int n = 7;
    return a + c + n + ::n;
}
int total;
int main()
{
    total = add(1, 'b');
    return total == 111 ? 0 : 1;
}
)";

TEST(DeclaredNames, QualifiedGlobalBesideALocalOfItsName)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(hiding_program), 5, "t.cpp")) << program.failure;
    EXPECT_EQ(program.eval("n"), "7");
    EXPECT_EQ(program.eval("::n"), "5");
    EXPECT_EQ(program.eval("::n = 6"), "6");
    EXPECT_EQ(program.eval("n * 10 + ::n"), "76");
    EXPECT_EQ(program.eval("::a"), "1: E2451 Undefined symbol 'a'"); // a parameter is no global
    EXPECT_EQ(type_name_of(program, "c"), "char");
    // The compiled code reads the global too.
    ASSERT_TRUE(program.run_to(11)) << program.failure;
    EXPECT_EQ(program.eval("total"), "112");
}

constexpr std::string_view c_chars_program = R"(char g = 'x';
char neg = -3;
char *text = "ab";
int h(char c, int k) { return c + k + g + neg; }
int main(void) { return h('a', 3) + *text; }
)";

TEST(DeclaredNames, CharOfACUnitIsChar)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(c_chars_program), 4, "t.c")) << program.failure;
    const std::pair<const char*, const char*> cases[] = {
        {"c", "char"}, {"g", "char"}, {"text", "char *"}, {"*text", "char"}, {"h", "int(char,int)"}};
    for (const auto& [text, type] : cases)
        EXPECT_EQ(type_name_of(program, text), type) << text;
    EXPECT_EQ(program.eval("c"), "'a'");
    EXPECT_EQ(program.eval("neg,d"), "-3"); // still signed
    EXPECT_EQ(program.eval("c + neg"), "94");
    EXPECT_EQ(program.eval("text,s"), "\"ab\"");
    EXPECT_THAT(program.call_header(1), testing::EndsWith(" h(c='a', k=3)"));
}

// A static of the unit, and one that another unit's global of the same name would hide if it came first.
constexpr std::string_view statics_program = R"(static const char *const words[] = {"alpha", "beta"};
static int count = 2;
static int twice(int v)
{
    return 2 * v;
}
int main(void)
{
    int local = twice(count);
    return local == 4 && words[1][0] == 'b' ? 0 : 1;
}
)";

TEST(DeclaredNames, TheStaticsOfTheUnitWhereTheProgramStands)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(statics_program), 10)) << program.failure;
    EXPECT_EQ(program.eval("count"), "2");
    EXPECT_THAT(program.eval("words[0]"), testing::EndsWith("\"alpha\""));
    EXPECT_EQ(program.eval("words[1][3]"), "'a'");
    EXPECT_EQ(program.eval("sizeof words / sizeof *words"), "2");
    EXPECT_EQ(program.eval("local + count"), "6");
}

} // namespace
} // namespace qz::test
