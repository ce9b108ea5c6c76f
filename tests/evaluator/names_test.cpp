// Names that the debug information keeps apart from the plain globals: members of namespaces, reached by their
// qualified names and from inside the namespace's own functions.
#include "tests/evaluator/stopped_program.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

constexpr std::string_view namespace_program = R"(namespace Outer {
int v = 5;
struct Box { int size; };
Box box = { 8 };
int twice(int x) { return 2 * x + v; }
namespace Inner { int w = 6; int get() { return w + v; } }
}
namespace Other { int r = 3; }
using namespace Other;
int v = 1;
int main()
{
    int v = 2;
    return Outer::twice(1) + Outer::Inner::get() + Outer::box.size + v + r;
}
)";

class Namespaces : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(program.start(std::string(namespace_program), 14, "t.cpp")) << program.failure;
    }

    StoppedProgram program;
};

TEST_F(Namespaces, MembersByTheirQualifiedNames)
{
    const std::pair<const char*, const char*> cases[] = {
        {"v", "2"},   // the local
        {"::v", "1"}, // the global, which the local hides
        {"Outer::v", "5"},
        {"Outer::Inner::w", "6"},
        {"::Outer::Inner::w + Outer::v", "11"},
        {"Outer::box.size", "8"},
        {"sizeof(Outer::Box)", "4"},
        {"((Outer::Box*)&Outer::box)->size", "8"},
        {"Outer::twice(10)", "25"},
        {"Outer::Inner::get()", "11"},
        {"r", "3"}, // nominated by a using-directive
        {"Outer::Inner,r", "{ w:6 }"},
        {"Outer::nosuch", "1: E2451 Undefined symbol 'nosuch'"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(program.eval(text), expected) << text;
    EXPECT_EQ(program.eval("Outer::v = 50"), "50");
    EXPECT_EQ(program.eval("Outer::Inner::get()"), "56");
    EXPECT_EQ(program.eval("Outer,r"), "{ v:50, box:{ size:8 } }");
}

TEST_F(Namespaces, AFunctionOfANamespaceSeesItsMembers)
{
    ASSERT_TRUE(program.run_to(6)) << program.failure;
    EXPECT_EQ(program.eval("w"), "6");
    EXPECT_EQ(program.eval("v"), "5"); // the namespace's, not the global
    EXPECT_EQ(program.eval("::v"), "1");
    EXPECT_EQ(program.eval("twice(w)"), "17");
    EXPECT_EQ(program.eval("Inner::w"), "6");
}

} // namespace
} // namespace qz::test
