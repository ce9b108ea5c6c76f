// Classes with bases in a stopped program: members reached through plain and virtual bases, in expressions, in a
// class's value text and in the inspector, where a virtual base that two paths share shows its members once.
#include "tests/evaluator/stopped_program.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

constexpr std::string_view class_program = R"(struct V { int v; };
struct L : virtual V { int l; };
struct R : virtual V { int r; };
struct D : L, R { int d; };
struct B1 { int a; int b; };
struct B2 { int c; int m; };
struct N : B1, B2 { int n; };
D d;
D *pd = &d;
N n;
int main()
{
    d.v = 1; d.l = 2; d.r = 3; d.d = 4;
    n.a = 5; n.b = 6; n.c = 7; n.m = 8; n.n = 9;
    return d.v + n.m;
}
)";

class Classes : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(program.start(std::string(class_program), 15, "t.cpp")) << program.failure; }

    StoppedProgram program;
};

TEST_F(Classes, MembersThroughPlainAndVirtualBases)
{
    const std::pair<const char*, const char*> cases[] = {
        {"n.m", "8"},
        {"n.a + n.c", "12"},
        {"n.n", "9"},
        {"((B2*)&n)->m", "8"},
        {"d.l + d.r", "5"},
        {"pd->d", "4"},
        {"d.v", "1"},
        {"pd->v + d.d", "5"},
        {"((R*)pd)->r", "3"},
        {"(char*)(R*)pd - (char*)pd", "8"},
        {"d,r", "{ d:4, l:2, v:1, r:3 }"},
        {"n,r", "{ n:9, a:5, b:6, c:7, m:8 }"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(program.eval(text), expected) << text;
    EXPECT_EQ(program.eval("n.m = 18"), "18");
    EXPECT_EQ(program.eval("n,r"), "{ n:9, a:5, b:6, c:7, m:18 }");
    // Both paths to the shared virtual base lead to one part of the object.
    EXPECT_EQ(program.eval("pd->v = 11"), "11");
    EXPECT_EQ(program.eval("((R*)pd)->v"), "11");
    EXPECT_EQ(program.eval("&((L*)pd)->v == &((R*)pd)->v"), "true");
    EXPECT_EQ(program.eval("(pd = 0, (R*)pd == 0)"), "true"); // a null pointer stays null when it moves to a base
}

TEST_F(Classes, TheInspectorListsASharedVirtualBaseOnce)
{
    IDbEval32& call = program.call();
    void* block = nullptr;
    call.newInspector(&block);
    ASSERT_EQ(call.inspect("d", block, 0, 0, 255, 0), 0);
    ASSERT_EQ(call.memberCount(block), 4u);
    std::vector<std::string> names, values;
    for (int32_t index = 0; index < 4; ++index) {
        const char *name = nullptr, *type = nullptr, *value = nullptr;
        uint32_t address = 0, flags = 0;
        ASSERT_EQ(call.getMember(block, index, &name, &type, &value, &address, &flags), 0);
        names.emplace_back(name);
        values.emplace_back(value);
    }
    EXPECT_THAT(names, testing::ElementsAre("d", "L::l", "V::v", "R::r")); // inherited ones with their class
    EXPECT_THAT(values, testing::ElementsAre("4 (0x00000004)", "2 (0x00000002)", "1 (0x00000001)", "3 (0x00000003)"));

    void* child = nullptr;
    call.newInspector(&child);
    ASSERT_EQ(call.subInspect(block, child, 0, 2), 0);
    EXPECT_STREQ(call.originalString(child), "d.v");
    EXPECT_EQ(call.changeInspectValue(child, 0, "21"), 0);
    EXPECT_EQ(program.eval("((R*)pd)->v"), "21");
    call.deleteInspector(child);
    call.deleteInspector(block);
}

constexpr std::string_view member_program = R"(struct Base { int b; };
struct Point : Base {
    struct Part { int p, q; };
    int x, y;
    int sum() { return x + y + b; }
};
Point point;
int y = 100;
int main()
{
    point.x = 3; point.y = 4; point.b = 5;
    return point.sum() + y + (int)sizeof(Point::Part);
}
)";

TEST(ClassesInMemberFunctions, ThisAndMembersNamedWithoutIt)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(member_program), 12, "t.cpp")) << program.failure;
    EXPECT_EQ(program.eval("this"), "1: E2297 'this' can only be used within a member function");
    EXPECT_EQ(program.eval("y"), "100");
    EXPECT_EQ(program.eval("sizeof(Point::Part)"), "8");
    EXPECT_EQ(program.eval("((Point::Part*)&point.x)->q"), "4");

    ASSERT_TRUE(program.run_to(5)) << program.failure;
    const std::pair<const char*, const char*> cases[] = {
        {"this == &point", "true"},
        {"this->x", "3"},
        {"x", "3"},
        {"y", "4"},     // the member hides the global
        {"::y", "100"}, // but not the global named with ::
        {"b + y", "9"}, // from the base
        {"*this,r", "{ x:3, y:4, b:5 }"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(program.eval(text), expected) << text;
    EXPECT_EQ(program.eval("x = 7"), "7");
    EXPECT_EQ(program.eval("point.x"), "7");
}

constexpr std::string_view static_program = R"(struct Counter {
    static int hits;
    static const char *label;
    int own;
    int bump() { hits = hits + 1; return hits + own; }
    static int twice() { return hits * 2; }
private:
    int secret;
};
int Counter::hits = 5;
const char *Counter::label = "count";
Counter c;
int main()
{
    c.own = 2;
    return c.bump() + Counter::twice() + (int)*Counter::label;
}
)";

// A static data member lives outside the object, as a global of the class's qualified name.
TEST(StaticMembers, QualifiedThroughAnObjectAndInsideAMemberFunction)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(static_program), 16, "t.cpp")) << program.failure;
    const std::string address = program.eval("&Counter::hits");
    EXPECT_THAT(address, testing::MatchesRegex(":[0-9A-F]{8}"));
    const std::pair<std::string, std::string> cases[] = {
        {"Counter::hits", "5"},
        {"c.hits", "5"},
        {"(&c)->hits + c.own", "7"},
        {"Counter::label", "\"count\""},
        {"&c.hits", address},
        {"c.hits = 8", "8"},
        {"Counter::hits", "8"},
        {"c,r", "{ own:2 }"}, // not part of the object; and a private member is not shown in the value
        {"Counter::nosuch", "1: E2316 'nosuch' is not a member of 'Counter'"},
        {"nosuchfunction(c.own)", "1: E2451 Undefined symbol 'nosuchfunction'"}, // as in C
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(program.eval(text), expected) << text;
    ASSERT_TRUE(program.run_to(5)) << program.failure;
    EXPECT_EQ(program.eval("hits"), "8");
    EXPECT_EQ(program.eval("hits + own"), "10");
    EXPECT_EQ(program.eval("this->hits"), "8");
    ASSERT_TRUE(program.run_to(6)) << program.failure;
    EXPECT_EQ(program.eval("hits"), "9");
}

} // namespace
} // namespace qz::test
