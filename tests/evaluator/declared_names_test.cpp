// What the debugger shows of names as the program declares them: a global qualified with "::" beside a local of the
// same name.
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

} // namespace
} // namespace qz::test
