// Calls into the stopped program, in each calling convention, with the program's own results.
#include "tests/evaluator/stopped_program.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

constexpr std::string_view calls_program = R"(struct Pair { int a, b; };
struct Big { int v[4]; };
struct Huge { int v[260]; };
int __cdecl add(int a, int b) { return a + b; }
int __pascal sub(int a, int b) { return a - b; }
int __fastcall four(int a, int b, int c, int d) { return a * 1000 + b * 100 + c * 10 + d; }
int __stdcall mul(int a, int b) { return a * b; }
double half(double x) { return x / 2; }
int length(const char *s) { int n = 0; while (s[n]) ++n; return n; }
int pair_sum(struct Pair p) { return p.a + p.b; }
struct Big make_big(int x) { struct Big b; b.v[0] = x; b.v[1] = 0; b.v[2] = 0; b.v[3] = x * 2; return b; }
int crash(int *p) { return *p; }
void nothing(void) {}
int first(struct Huge h) { int n = h.v[0]; return n; }
struct Pair pair = { 3, 4 };
struct Huge huge;
int calls;
int main(void)
{
    struct Big b = make_big(1);
    calls = add(1, 2) + sub(5, 3) + four(1, 2, 3, 4) + mul(2, 3) + (int)half(4.0) + length("ab") + pair_sum(pair) + b.v[3];
    nothing();
    return calls > 0 ? 0 : 1;
}
)";

class Calls : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(program.start(std::string(calls_program), 20)) << program.failure; }

    StoppedProgram program;
};

TEST_F(Calls, EachConventionGivesTheProgramsOwnResult)
{
    const auto before = program.context();
    EXPECT_EQ(program.eval("add(40, 2)"), "42");
    EXPECT_EQ(program.eval("sub(50, 8)"), "42");
    EXPECT_EQ(program.eval("four(1, 2, 3, 4)"), "1234");
    EXPECT_EQ(program.words_passed.back(), 1u); // three in registers, one on the stack
    EXPECT_EQ(program.eval("mul(6, 7)"), "42");
    EXPECT_EQ(program.eval("half(5)"), "2.5");
    EXPECT_EQ(program.eval("length(\"hello\")"), "5");
    EXPECT_EQ(program.eval("pair_sum(pair)"), "7");
    EXPECT_EQ(program.eval("make_big(21).v[3]"), "42");
    EXPECT_EQ(program.eval("add(add(1, 2), mul(3, 4)) * 2"), "30");
    EXPECT_EQ(program.eval("nothing()"), "????"); // a call without value shows none
    for (int i = 0; i < 200; ++i)                 // the room of one request's calls is given back before the next
        ASSERT_EQ(program.eval("add(" + std::to_string(i) + ", 1)"), std::to_string(i + 1));
    const auto after = program.context();
    EXPECT_EQ(after.Esp, before.Esp);
    EXPECT_EQ(after.Eip, before.Eip);
    EXPECT_EQ(after.Ebx, before.Ebx);
}

TEST_F(Calls, SideEffectsAndShortCircuits)
{
    EXPECT_EQ(program.eval("add(1, 2)", false), "1: E2382 Side effects are not allowed");
    const size_t calls = program.words_passed.size();
    EXPECT_EQ(program.eval("0 && add(1, 2)"), "0");
    EXPECT_EQ(program.eval("1 || add(1, 2)"), "1");
    EXPECT_EQ(program.words_passed.size(), calls);
    EXPECT_EQ(program.eval("1 && add(1, 2)"), "1");
    EXPECT_EQ(program.words_passed.size(), calls + 1);
}

TEST_F(Calls, WhatCannotBeCalledIsSaidSo)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"first(huge)", "1: E2195 Cannot evaluate function call"}, // more than 1024 bytes of arguments
        {"__scope(,,,,,first,)(n)", "1: E2208 Cannot access an inactive scope"},
    };
    const size_t calls = program.words_passed.size();
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(program.eval(std::string(text)), expected) << text;
    EXPECT_EQ(program.words_passed.size(), calls); // nothing ran
}

TEST_F(Calls, AFaultingCalleeLeavesTheRegistersAsTheyWere)
{
    const auto before = program.context();
    const std::string result = program.eval("crash(0)");
    EXPECT_THAT(result, testing::StartsWith("1: E2122 Function call terminated by unhandled exception 0xc0000005 "
                                            "at address 0x"));
    const auto after = program.context();
    EXPECT_EQ(after.Esp, before.Esp);
    EXPECT_EQ(after.Eip, before.Eip);
    EXPECT_EQ(after.Eax, before.Eax);
    EXPECT_EQ(program.eval("add(2, 3)"), "5");
    // The program goes on as if nothing had been called.
    ASSERT_TRUE(program.run_to(22)) << program.failure;
    EXPECT_EQ(program.eval("calls"), "1258");
}

// The run-time library's functions are its DLL's exports, under the C names of their decoration: callable by their
// names whether or not the program calls them itself, and the names after them are still the program's.
constexpr std::string_view library_program = R"(#include <string.h>
int count(const char *s)
{
    int n = 0;
    while (s[n])
        ++n;
    return n + (int)strlen(s);
}
int main(void)
{
    return count("abc") > 10;
}
)";

TEST(LibraryCalls, ExportsAreCalledByTheirNames)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(library_program), 6)) << program.failure;
    const std::pair<const char*, const char*> cases[] = {
        {"strlen(s)", "3"},              // the program calls it
        {"_strlen(s)", "3"},             // its exported name
        {"strlen(s) + n", "3"},          // a local after a name of another module
        {"toupper(s[1])", "66"},         // the program never calls it
        {"strcmp(s, \"abd\") < 0", "1"}, // with a literal copied into the program
        {"abs(-7) * 2", "14"},
        {"nosuchexport(1)", "1: E2451 Undefined symbol 'nosuchexport'"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(program.eval(text), expected) << text;
    EXPECT_EQ(program.eval("strlen"), program.eval("_strlen"));
}

} // namespace
} // namespace qz::test
