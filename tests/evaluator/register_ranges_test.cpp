// A variable lives in its register only until the statement that uses it up gives the register to another value:
// an outer frame, stopped inside a call of that statement, must not show what the register holds by then.
#include "tests/evaluator/stopped_program.h"

#include <gmock/gmock.h>

#include <cstring>
#include <map>

namespace qz::test {
namespace {

// n is last used to compute n - 1, which is made in n's own register before the call.
constexpr std::string_view countdown_program = R"(int f(int n)
{
    int twice = n * 2;
    {
        int inner = twice + 1;
        if (n > 1)
            return f(n - 1) + inner;
        return inner;
    }
}
int main(void)
{
    return f(3) > 0 ? 0 : 1;
}
)";

TEST(RegisterRanges, AnOuterFrameShowsTheValueItsCallUsedUp)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(countdown_program), 7)) << program.failure;
    EXPECT_EQ(program.eval("n"), "3"); // at the statement's start the register still holds it
    ASSERT_TRUE(program.run_to(8)) << program.failure;
    EXPECT_THAT(program.call_header(1), testing::EndsWith(" f(n=1)"));
    EXPECT_THAT(program.call_header(2), testing::EndsWith(" f(n=2)"));
    EXPECT_THAT(program.call_header(3), testing::EndsWith(" f(n=3)"));
    EXPECT_EQ(program.eval("__scope(,,,,,f,-1)(n)"), "2");
    EXPECT_EQ(program.eval("__scope(,,,,,f,-2)(n)"), "3");
    EXPECT_EQ(program.eval("__scope(,,,,,f,-1)(inner)"), "5"); // still needed after the call, so saved by the callee
}

// `keep` stays in a register of `outer` across its call; `middle` leaves that register alone, and `leaf`, which
// needs every register, saves it. The frame of `outer` finds it in leaf's save area, not in the register.
constexpr std::string_view saved_deeper_program = R"(int leaf(int a, int b, int c)
{
    int p = a * b, q = b * c, r = a * c, s = a + b + c;
    int t = p * q + r * s;
    return t + p - q + r - s;
}
int middle(int x)
{
    return leaf(x, x + 1, x + 2);
}
int outer(int keep)
{
    int got = middle(keep * 3);
    return got + keep * keep;
}
int main(void)
{
    return outer(5) > 0 ? 0 : 1;
}
)";

TEST(RegisterRanges, AnOuterFrameFindsItsRegisterWhereACalleeFurtherInSavedIt)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(saved_deeper_program), 5)) << program.failure;
    EXPECT_THAT(program.call_header(1), testing::EndsWith(" leaf(a=15, b=16, c=17)"));
    // x's copy in EAX is used up when the call starts; the parameter itself is still in middle's frame.
    EXPECT_THAT(program.call_header(2), testing::EndsWith(" middle(x=15)"));
    EXPECT_THAT(program.call_header(3), testing::EndsWith(" outer(keep=5)"));
    EXPECT_EQ(program.eval("__scope(,,,,,middle,)(x)"), "15");
    EXPECT_EQ(program.eval("__scope(,,,,,outer,)(keep)"), "5");
}

// b lives in EBX until its last use on line 7, whose result d takes EBX over; a dies in EAX as g's argument.
constexpr std::string_view reused_program = R"(int g(int x) { return x * 2; }
int f(int k)
{
    int a = k + 1;
    int b = g(a);
    int c = g(b + 5);
    int d = c * 3 + b;
    return d + g(d);
}
int main(void)
{
    return f(2) > 1000;
}
)";

TEST(RegisterRanges, AReusedRegisterShowsTheVariableOptimizedAway)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(reused_program), 7)) << program.failure;
    EXPECT_EQ(program.eval("b"), "6");
    EXPECT_EQ(program.eval("c"), "22");
    EXPECT_EQ(program.eval("a"), "1: E2332 Variable 'a' has been optimized and is not available");
    ASSERT_TRUE(program.run_to(8)) << program.failure;
    EXPECT_EQ(program.eval("d"), "72");
    EXPECT_EQ(program.eval("b"), "1: E2332 Variable 'b' has been optimized and is not available");
    EXPECT_EQ(program.eval("$locals,r"), "{ k:2, d:72, c:<not avail.>, b:<not avail.>, a:<not avail.> }");
    // The inspector's window of the locals says so in its own words.
    IDbEval32& call = program.call();
    void* block = nullptr;
    call.newInspector(&block);
    ASSERT_EQ(call.inspectLocals(block, 0, 0, 255, 1), 0);
    std::map<std::string, std::string> values;
    for (uint32_t i = 0; i < call.memberCount(block); ++i) {
        const char *name = nullptr, *type = nullptr, *value = nullptr;
        uint32_t address = 0, flags = 0;
        if (call.getMember(block, int32_t(i), &name, &type, &value, &address, &flags) == 0)
            values[name] = value;
    }
    EXPECT_EQ(values["b"], "Variable has been optimized and is not available");
    EXPECT_EQ(values["d"], "72 (0x00000048)");
    call.deleteInspector(block);

    // At every instruction from the start of line 5 to line 8 each variable is its own value or not there; inside
    // the calls of g, f is an outer frame and the same holds there.
    StoppedProgram stepped;
    ASSERT_TRUE(stepped.start(std::string(reused_program), 5)) << stepped.failure;
    const uint32_t end = stepped.address_of_line(8);
    const std::string away = "1: E2332 Variable '%' has been optimized and is not available";
    auto gone = [&](const char* name) { return std::string(away).replace(away.find('%'), 1, name); };
    const std::pair<const char*, const char*> own_values[] = {
        {"a", "3"}, {"b", "6"}, {"c", "22"}, {"d", "72"}, {"k", "2"}};
    int stops = 0;
    while (stepped.context().Eip != end && stops < 200) {
        ASSERT_TRUE(stepped.step_instruction()) << stepped.failure;
        ++stops;
        for (const auto& [name, value] : own_values) {
            const std::string shown = stepped.eval(std::string("__scope(,,,,,f,)(") + name + ")");
            EXPECT_TRUE(shown == value || shown == gone(name))
                << name << " at :" << std::hex << stepped.context().Eip << " shows " << shown;
        }
    }
    EXPECT_EQ(stepped.context().Eip, end);
    EXPECT_GT(stops, 12) << "through both calls of g";

    // Without register variables every local stays in the frame.
    StoppedProgram in_memory;
    ASSERT_TRUE(in_memory.start(std::string(reused_program), 8, "t.c", "qzc32 -q -w- -v -r- t.c")) << in_memory.failure;
    EXPECT_EQ(in_memory.eval("b"), "6");
    EXPECT_EQ(in_memory.eval("a"), "3");
}

// ptr and s are kept in registers that step along the text; their frame slots keep the text they were called with.
constexpr std::string_view scanning_program = R"(static int scan(const char *ptr, const char *end, const char **next)
{
    while (ptr != end) {
        switch (*ptr) {
        case ' ': case '[':
            *next = ptr;
            return 1;
        default:
            ptr++;
            break;
        }
    }
    *next = ptr;
    return 0;
}
static int count(const char *s)
{
    int n = 0;
    while (*s)
        s++, n++;
    return n;
}
int main(void)
{
    const char *s = "catalog [x]", *n = 0;
    return scan(s, s + 11, &n) + count("hello") == 6 ? 0 : 1;
}
)";

TEST(RegisterRanges, AParameterTakenOverByARegisterIsNeverShownFromItsFrame)
{
    const std::string away = "1: E2332 Variable '%' has been optimized and is not available";
    auto gone = [&](const char* name) { return std::string(away).replace(away.find('%'), 1, name); };
    for (const char* build : {"qzc32 -q -w- -v t.c", "qzc32 -q -w- -v -O1 t.c", "qzc32 -q -w- -v -O2 t.c"}) {
        SCOPED_TRACE(build);
        StoppedProgram program;
        // At the entry, before the copy is taken, the frame holds the parameter.
        ASSERT_TRUE(program.start(std::string(scanning_program), 1, "t.c", build)) << program.failure;
        EXPECT_EQ(program.eval("ptr"), "\"catalog [x]\"");
        EXPECT_THAT(program.call_header(1), testing::HasSubstr(" scan(ptr=\"catalog [x]\", end=\"\", next=:"));
        ASSERT_TRUE(program.run_to(6)) << program.failure;
        EXPECT_EQ(program.eval("ptr"), "\" [x]\""); // in its register
        ASSERT_TRUE(program.run_to(7)) << program.failure;
        EXPECT_EQ(program.eval("ptr"), gone("ptr"));
        EXPECT_THAT(program.call_header(1), testing::HasSubstr(" scan(ptr=?\?\?\?, "));
        EXPECT_EQ(program.eval("ptr == 0 ? 1 : 2"), gone("ptr")); // as a condition asks it
        ASSERT_TRUE(program.run_to(21)) << program.failure;
        EXPECT_EQ(program.eval("s"), gone("s"));
        EXPECT_EQ(program.eval("n"), "5");
        EXPECT_THAT(program.call_header(1), testing::EndsWith(" count(s=?\?\?\?)"));
        // The inspector's window of the locals says so in its own words.
        IDbEval32& call = program.call();
        void* block = nullptr;
        call.newInspector(&block);
        ASSERT_EQ(call.inspectLocals(block, 0, 0, 255, 1), 0);
        std::map<std::string, std::string> values;
        for (uint32_t i = 0; i < call.memberCount(block); ++i) {
            const char *name = nullptr, *type = nullptr, *value = nullptr;
            uint32_t address = 0, flags = 0;
            if (call.getMember(block, int32_t(i), &name, &type, &value, &address, &flags) == 0)
                values[name] = value;
        }
        EXPECT_EQ(values["s"], "Variable has been optimized and is not available");
        call.deleteInspector(block);
    }
}

// mid keeps u and v in EBX and ESI across its call of leaf, which saves both in its entry code and takes them back
// before it returns; twice saves nothing.
constexpr std::string_view saving_program = R"(int twice(int x)
{
    return x * 2;
}
int leaf(int x)
{
    int i, s = 0;
    for (i = 0; i < x; i++)
        s += twice(i);
    return s;
}
int mid(int u, int v)
{
    int r;
    u = u * 3 + 1;
    v += 7;
    r = leaf(u + v);
    return r + u * v;
}
int main(void)
{
    return mid(14, 13) == 3969 ? 0 : 1;
}
)";

TEST(RegisterRanges, ACallersRegisterIsInTheRegisterUntilTheCalleeHasSavedItAndAgainOnceItHasTakenItBack)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(saving_program), 5, "t.c", "qzc32 -q -w- -v -O2 t.c")) << program.failure;
    const uint32_t leaf = program.context().Eip;
    EXPECT_THAT(program.call_header(2), testing::EndsWith(" mid(u=43, v=20)"));
    // Every instruction of leaf, its entry and exit code too, down to its return into mid.
    int stops = 0;
    do {
        SCOPED_TRACE(testing::Message() << "leaf+" << program.context().Eip - leaf);
        const bool in_leaf = program.call_header(1).find(" leaf(") != std::string::npos;
        EXPECT_THAT(program.call_header(in_leaf ? 2 : 3), testing::EndsWith(" mid(u=43, v=20)"));
        EXPECT_EQ(program.eval("__scope(,,,,,mid,)(u * 100 + v)"), "4320");
        ASSERT_TRUE(program.step_instruction()) << program.failure;
    } while (program.call_header(1).find(" mid(") == std::string::npos && ++stops < 2000);
    EXPECT_GT(stops, 20) << "through leaf and its calls of twice";
}

// Each variable's register is turned into another value within the statement that uses the variable up: a
// member's address made in place, a length scaled in place, a product made over a factor. The statements of one
// line begin and end variables of their own, so many in a line of `chain` that they outrun the entries that a
// statement may have, and a parameter that arrives in a register has no other home.
constexpr std::string_view reworked_program = R"(#include <string.h>
typedef struct { int n; unsigned v[4]; } big;
void copy(big *x, big *y)
{
    int n;
    n = y->n;
    x->n = n;
    { void *d = x->v; const void *s = y->v; size_t len = sizeof(unsigned) * (size_t)n; memcpy(d, s, len); }
}
void __fastcall copy_fast(big *x, big *y)
{
    int n = y->n;
    x->n = n;
    memcpy(x->v, y->v, sizeof(unsigned) * (size_t)n);
}
int mix(int k, int m)
{
    int t = k + m;
    return (k * 3 + 1) * t + m;
}
int block_line(int k)
{
    int d, e, r;
    d = k * 3 + 1; e = d * d + k; r = e ^ (e >> 3);
    return r;
}
#define NEXT(to, from) to = (from * 5 + k) ^ (from >> 2)
int chain(int k)
{
    int a, b, c, d, e, f, g, h, i, j;
    NEXT(a, k); NEXT(b, a); NEXT(c, b); NEXT(d, c); NEXT(e, d); NEXT(f, e); NEXT(g, f); NEXT(h, g); NEXT(i, h); NEXT(j, i);
    return j + k;
}
int main(void)
{
    big a, b = {2, {7, 8}};
    copy(&a, &b);
    copy_fast(&b, &a);
    return b.v[1] == 8 && mix(4, 5) == 122 && block_line(4) == 184 && chain(4) == 53826076 ? 0 : 1;
}
)";

struct ReworkedCase {
    const char* function;
    int from;
    int to; // the function's last line
    // Each variable with its value from `from` to `to`, as `main` sees it.
    std::vector<std::pair<const char*, const char*>> variables;
    bool also_optimized = true;
};

// Steps every instruction from `from` to `to`, and through the call of memcpy, where the function is an outer frame:
// each variable shows its value or that it is not available.
void check_reworked(const char* build, const ReworkedCase& test)
{
    SCOPED_TRACE(std::string(test.function) + " built by " + build);
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(reworked_program), test.from, "t.c", build)) << program.failure;
    const std::string away = "1: E2332 Variable '%' has been optimized and is not available";
    auto gone = [&](const char* name) { return std::string(away).replace(away.find('%'), 1, name); };
    // Named with the program's symbol table, which a stop inside the run-time library's memcpy does not select.
    auto shown = [&](const char* function, const std::string& text) {
        return program.eval(std::string("__scope(t.exe,,,,,") + function + ",)(" + text + ")");
    };
    std::map<std::string, std::string> values;
    for (const auto& [name, value] : test.variables) {
        values[name] = shown("main", value);
        ASSERT_EQ(values[name].find("E2"), std::string::npos) << name << ": " << values[name];
    }
    const uint32_t end = program.address_of_line(test.to);
    int stops = 0, unavailable = 0;
    while (program.context().Eip != end && stops < 2000) {
        ASSERT_TRUE(program.step_instruction()) << program.failure;
        ++stops;
        for (const auto& [name, value] : test.variables) {
            const std::string text = shown(test.function, name);
            unavailable += text == gone(name);
            EXPECT_TRUE(text == values[name] || text == gone(name))
                << name << " at :" << std::hex << program.context().Eip << " shows " << text << ", not "
                << values[name];
        }
    }
    EXPECT_EQ(program.context().Eip, end);
    EXPECT_GT(unavailable, 0) << "some register is given over before the end";
}

TEST(RegisterRanges, AVariableWhoseRegisterTakesAnotherValueIsNotShownWithIt)
{
    const ReworkedCase cases[] = {
        {"copy", 7, 9, {{"x", "&a"}, {"y", "&b"}, {"n", "2"}}},
        {"copy_fast", 13, 15, {{"x", "&b"}, {"y", "&a"}, {"n", "2"}}},
        {"mix", 19, 20, {{"k", "4"}, {"m", "5"}, {"t", "9"}}},
        {"block_line", 24, 26, {{"k", "4"}, {"d", "13"}, {"e", "173"}}},
        // More changes in one line than its entries can mark.
        {"chain",
         31,
         33,
         {{"k", "4"},
          {"a", "25"},
          {"b", "135"},
          {"c", "646"},
          {"d", "3075"},
          {"e", "16147"},
          {"f", "79015"},
          {"g", "412270"},
          {"h", "2025137"},
          {"i", "10303701"},
          {"j", "53826072"}},
         false}, // optimized, its frame is given up in front of that line
    };
    // Optimized, the instruction scheduler moves the instructions of a block past each other.
    for (const char* build : {"qzc32 -q -w- -v t.c", "qzc32 -q -w- -v -O2 t.c"})
        for (const ReworkedCase& test : cases)
            if (test.also_optimized || !std::strstr(build, "-O2"))
                check_reworked(build, test);
}

} // namespace
} // namespace qz::test
