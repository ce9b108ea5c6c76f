// Member functions called from an expression: on an object, through a pointer by the object's table, with `this`
// where each calling convention puts it, and from inside a member function without naming the object.
#include "tests/evaluator/stopped_program.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

constexpr std::string_view member_program = R"(struct Pair { int a, b, c; };
struct Shape {
    int id;
    virtual int area() { return 0; }
    virtual int scaled(int k) { return area() * k + get(); }
    virtual Pair corners() { Pair p = { id, area(), 9 }; return p; }
    int get() { return id; }
    int add(int a, int b) const { return id + a + b; }
    int twice(int a) { return 2 * a + id; }
    int twice(double a) { return (int)(a * 4) + id; }
    int __fastcall fast(int a, int b) { return id * 100 + a * 10 + b; }
    int __pascal left(int a, int b) { return id * 100 + a * 10 + b; }
    int __stdcall std(int a, int b) { return id * 100 + a * 10 + b; }
    Pair pair(int x) { Pair p = { x, id, x + id }; return p; }
    int unused() { return 1; }
};
struct Square : Shape {
    int side;
    int area() { return side * side; }
};
struct Named { int n; virtual int tag() { return n; } };
struct Both : Named, Square { int own; int tag() { return own; } int area() { return own + 1; } };
Square sq;
Shape shape;
Both both;
Shape *p = &sq;
Shape *q = &shape;
Named *pn = &both;
Shape *pb = &both;
int main()
{
    sq.id = 3; sq.side = 5; shape.id = 7; both.n = 1; both.own = 40; both.id = 2;
    Pair r = shape.pair(1);
    int sum = p->area() + q->get() + shape.add(1, 2) + shape.twice(1) + shape.twice(1.0) + shape.fast(1, 2) + shape.left(1, 2);
    sum += shape.std(1, 2) + r.a + pn->tag() + pb->area();
    return sum + p->scaled(2) + q->corners().a;
}
)";

class Members : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(program.start(std::string(member_program), 34, "t.cpp")) << program.failure; }

    StoppedProgram program;
};

TEST_F(Members, CallsOnObjectsAndThroughTheirTables)
{
    const auto before = program.context();
    const std::pair<const char*, const char*> cases[] = {
        {"sq.get()", "3"},
        {"shape.add(1, 2)", "10"}, // const
        {"shape.twice(5)", "17"},  // the overload that the argument chooses
        {"shape.twice(2.5)", "17"},
        {"shape.fast(1, 2)", "712"}, // `this` in a register
        {"shape.left(1, 2)", "712"}, // pushed after the arguments
        {"shape.std(1, 2)", "712"},
        {"shape.pair(5),r", "{ a:5, b:7, c:12 }"}, // a class result through memory
        {"p->get() + q->get()", "10"},
        {"p->area()", "25"}, // the object's own class decides
        {"q->area()", "0"},
        {"(*p).scaled(2)", "53"},
        {"p->Shape::area()", "0"}, // a qualified name calls that function itself
        {"sq.area()", "25"},
        {"p->corners(),r", "{ a:3, b:25, c:9 }"},
        {"pb->area()", "41"}, // through the table of a base that lies inside the object
        {"pn->tag()", "40"},
        {"both.Named::tag()", "1"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(program.eval(text), expected) << text;
    // A member function stands for the code that a call would run.
    EXPECT_EQ(program.eval("p->area"), program.eval("sq.Square::area"));
    EXPECT_EQ(program.eval("q->area"), program.eval("shape.Shape::area"));
    EXPECT_NE(program.eval("p->area"), program.eval("q->area"));
    EXPECT_THAT(program.eval("shape.twice"), testing::MatchesRegex("\\{:[0-9A-F]{8},:[0-9A-F]{8}\\}"));

    EXPECT_EQ(program.eval("p->area()", false), "1: E2382 Side effects are not allowed");
    EXPECT_EQ(program.eval("shape.unused()"), "1: E2269 The function 'unused' is not available");
    const auto after = program.context();
    EXPECT_EQ(after.Esp, before.Esp);
    EXPECT_EQ(after.Eip, before.Eip);
    EXPECT_EQ(after.Ebp, before.Ebp);
}

TEST_F(Members, InsideAMemberFunctionItsObjectIsImplied)
{
    ASSERT_TRUE(program.run_to(5)) << program.failure;
    const std::pair<const char*, const char*> cases[] = {
        {"k", "2"},
        {"get()", "3"},
        {"area()", "25"}, // by the table: `this` is a Square
        {"this->area() + Shape::area()", "25"},
        {"add(k, 1)", "6"},
        {"scaled(k - 1)", "28"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(program.eval(text), expected) << text;
}

} // namespace
} // namespace qz::test
