// Sessions with a stopped program: what the debugger's user types, and what the evaluator answers.
#include "tests/evaluator/stopped_program.h"

#include <gmock/gmock.h>

#include <array>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace qz::test {
namespace {

constexpr std::string_view globals_program = R"(struct P { int x; char c; char *s; } p = { 7, 'A', "hi" };
int a[10] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
int counter; void touch(void) { ++counter; }
int main(void)
{
    counter = p.x + a[3];
    return counter == 10 ? 0 : 1;
}
)";

class Globals : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(program.start(std::string(globals_program), 6)) << program.failure; }

    StoppedProgram program;
};

TEST_F(Globals, ValuesOfTheProgram)
{
    EXPECT_EQ(program.eval("p.x"), "7");
    EXPECT_EQ(program.eval("p,r"), "{ x:7, c:'A', s:\"hi\" }");
    EXPECT_EQ(program.eval("p.c,dx"), "65 (0x41)");
    EXPECT_EQ(program.eval("1.0/3,f3"), "0.333");
    EXPECT_EQ(program.eval("p.x + a[3]"), "10");
    EXPECT_EQ(program.eval("nosuch"), "1: E2451 Undefined symbol 'nosuch'");
    EXPECT_EQ(program.eval("p.x++", false), "1: E2382 Side effects are not allowed");
}

TEST_F(Globals, RegistersByEitherName)
{
    const auto registers = program.context();
    const std::string eax = std::to_string(registers.Eax);
    EXPECT_EQ(program.eval("_EAX"), eax);
    EXPECT_EQ(program.eval("EAX"), eax);
    EXPECT_EQ(program.eval("_EIP"), std::to_string(registers.Eip));
    EXPECT_EQ(program.eval("_ESP == _ESP"), "1"); // the program is C
}

TEST_F(Globals, ModifyStoresIntoTheProgram)
{
    const uint32_t address = program.evaluator->getSymbolAddress(program.module, "p");
    ASSERT_NE(address, 0u);
    EXPECT_EQ(program.eval("p.x"), "7");
    char result[64] = {};
    EXPECT_EQ(program.call().modify("9", result, sizeof result), 0) << result;
    EXPECT_STREQ(result, "9");
    EXPECT_EQ(program.read_word(address), 9u);
    EXPECT_EQ(program.eval("p.x"), "9");
}

TEST_F(Globals, WritingOneByteRegisterLeavesItsNeighbours)
{
    auto registers = program.context();
    registers.Eax = 0x11223344;
    registers.Ebx = 0x55667788;
    program.set_context(registers);
    ASSERT_EQ(program.eval("_AH"), "'3'");
    char result[64] = {};
    ASSERT_EQ(program.call().modify("0x7F", result, sizeof result), 0) << result;
    registers = program.context();
    EXPECT_EQ(registers.Eax, 0x11227F44u);
    EXPECT_EQ(registers.Ebx, 0x55667788u);
}

TEST_F(Globals, Conditions)
{
    auto condition = [&](const char* text) {
        char result[128] = {};
        return program.call().evalCondition(text, result, sizeof result);
    };
    EXPECT_EQ(condition("p.x == 7"), -1);
    EXPECT_EQ(condition("p.x != 7"), 0);
    EXPECT_EQ(condition("1.5"), -1);
    EXPECT_EQ(condition("p"), 2); // no scalar: the error lies where the scanner stopped, after the name
    EXPECT_EQ(condition("p.x ) 1"), 6);
    EXPECT_EQ(program.eval("counter"), "0");
    EXPECT_EQ(condition("touch()"), 1); // a call without value, which runs all the same
    EXPECT_EQ(program.eval("counter"), "1");
}

// The resident size of this process, where the evaluator lives.
size_t resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// A breakpoint's condition is evaluated at each of its hits, and a watch at each step, for as long as the session
// lasts: what one request reads and builds goes with it, whether the condition holds or not. Long texts make a few
// bytes left behind by each request show.
TEST_F(Globals, RequestsAskedAgainAndAgainTakeNoMoreMemory)
{
    std::string holds = "p.x == 7 && a[3] < counter + 100 && p.s[1] == 'i'", fails = "p.x == 8", value = "p.x";
    for (int i = 0; i < 40; ++i) {
        holds += " && p.x + a[3] * 2 - counter == 13 && p.s[0] == 'h'";
        fails += " || p.x + a[3] * 2 - counter == 14 || p.s[0] != 'h'";
        value += " + (a[1] * 2 + counter - p.x) * 0";
    }
    auto ask = [&](int times) {
        for (int i = 0; i < times; ++i) {
            char result[128] = {};
            ASSERT_EQ(program.call().evalCondition(holds.c_str(), result, sizeof result), -1) << result;
            ASSERT_EQ(program.call().evalCondition(fails.c_str(), result, sizeof result), 0) << result;
            ASSERT_EQ(program.eval(value), "7");
        }
    };
    ask(500);
    const size_t warm = resident_bytes();
    ask(4000);
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizers keep what is freed for a while, so only the plain build bounds the growth.
    EXPECT_LT(resident_bytes(), warm + 2 * 1024 * 1024);
#else
    (void)warm;
#endif
}

constexpr std::string_view recursion_program = R"(int depth;
int f(int n)
{
    register int i = n * 10;
    register int j = n + 100;
    if (n > 1)
        return f(n - 1) + n + i + j;
    depth = i + j;
    return depth;
}
int main(void)
{
    f(3);
    return f(2) > 0 ? 0 : 1;
}
)";

TEST(Frames, RecursionWithRegisterVariables)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(recursion_program), 8)) << program.failure;
    EXPECT_EQ(program.call_count(), 4); // the start-up code keeps no frame
    EXPECT_THAT(program.call_header(1), testing::EndsWith(" f(n=1)"));
    EXPECT_THAT(program.call_header(2), testing::EndsWith(" f(n=2)"));
    EXPECT_THAT(program.call_header(4), testing::EndsWith(" main()"));
    EXPECT_EQ(program.call_header(5), "");
    EXPECT_EQ(program.eval("n"), "1");
    EXPECT_EQ(program.eval("i + j"), "111");
    EXPECT_EQ(program.eval("__scope(,,,,,f,-1)(n)"), "2");
    EXPECT_EQ(program.eval("__scope(,,,,,f,-1)(i)"), "20");
    EXPECT_EQ(program.eval("__scope(,,,,,f,-2)(j)"), "103");
    EXPECT_EQ(program.eval("__scope(,,,,,f,1)(j)"), "1: E2236 Missing -frame number in scope override");
    // The kernel selects no other thread for the evaluator: naming one must not show this thread's value as its own.
    EXPECT_EQ(program.eval("__scope(,1234,,,,f,-1)(n)"), "1: E2213 Invalid thread ID in scope override");
    EXPECT_EQ(program.eval("$locals,r"), "{ n:1, j:101, i:10 }"); // in the order of the debug records
    EXPECT_EQ(program.eval("$LOCALS"), "{ 1, 101, 10 }");
    EXPECT_EQ(program.eval("$Localsx"), "1: E2206 Illegal character '$' (0x24)"); // no longer the locals
    EXPECT_EQ(program.eval("#t#depth"), "0");

    // The next stop, in the second call from main: nothing of the first stop's frames is left.
    ASSERT_TRUE(program.run_to(8)) << program.failure;
    EXPECT_EQ(program.call_count(), 4);
    EXPECT_EQ(program.eval("__scope(,,,,,f,-1)(n)"), "2");
    EXPECT_EQ(program.eval("i"), "10");
}

struct Variable {
    uint32_t frame_flag, kind_flags;
    std::string type, value, name;
};

std::vector<std::array<uint32_t, 6>> scopes_seen;
std::vector<Variable> variables_seen;

TEST(Frames, ScopesAndTheirVariables)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(recursion_program), 8)) << program.failure;
    auto scopes = [&](int32_t all) {
        scopes_seen.clear();
        return program.call().getScopes(0, 0, -1, 0, all, 0, [](uint32_t, const uint32_t* scope) -> uint32_t {
            scopes_seen.push_back({scope[0], scope[1], scope[2], 0, 0, 255});
            return 1;
        });
    };
    EXPECT_EQ(scopes(0), 1);
    ASSERT_EQ(scopes_seen.size(), 1u);
    EXPECT_EQ(scopes_seen[0][1], 1u); // the innermost block
    const int32_t all = scopes(1);
    EXPECT_EQ(all, int32_t(scopes_seen.size()));
    ASSERT_GE(scopes_seen.size(), 2u);
    EXPECT_EQ(scopes_seen[0][1], 4u); // the globals first
    const auto any = [](uint32_t, const uint32_t*) -> uint32_t { return 1; };
    EXPECT_EQ(program.call().getScopes(3, 0, -1, 0, 1, 0, any), 0); // a file without its module
    EXPECT_EQ(program.call().getScopes(0, 0, -1, 1, 1, 0, any), 0); // a unit without its module

    scopes(0);
    variables_seen.clear();
    const int32_t count =
        program.call().getVariableInfo(scopes_seen[0].data(), 0, 1, 0, 0,
                                       [](uint32_t, uint32_t frame_flag, uint32_t kind_flags, uint32_t,
                                          const char* type, const char* value, const char* name) -> uint32_t {
                                           variables_seen.push_back({frame_flag, kind_flags, type, value, name});
                                           return 1;
                                       });
    ASSERT_EQ(count, 3);
    EXPECT_EQ(variables_seen[0].name, "n");
    EXPECT_EQ(variables_seen[0].value, "1");
    EXPECT_EQ(variables_seen[0].type, "int");
    EXPECT_EQ(variables_seen[1].kind_flags, 4u); // j lives in a register
    EXPECT_EQ(variables_seen[2].value, "10");
}

TEST(Frames, TheCallerIsListedBeforeAndAfterTheFrameExists)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(recursion_program), 13)) << program.failure;
    const uint32_t entry = program.evaluator->getSymbolAddress(program.module, "f");
    ASSERT_NE(entry, 0u);
    ASSERT_EQ(program.read_word(entry) & 0xFF, 0x55u); // push ebp

    ASSERT_TRUE(program.run_to_address(entry)) << program.failure;
    const auto registers = program.context();
    EXPECT_EQ(program.call_count(), 2);
    EXPECT_THAT(program.call_header(1), testing::EndsWith(" f(n=3)"));
    EXPECT_THAT(program.call_header(2), testing::EndsWith(" main()"));
    EXPECT_EQ(program.read_word(registers.Esp - 4), registers.Ebp);

    // The last instruction of f, in the innermost call: its frame is gone, its caller is not.
    uint32_t ret = program.address_of_line(10);
    while (ret && (program.read_word(ret) & 0xFF) != 0xC3)
        ++ret;
    ASSERT_TRUE(program.run_to_address(ret)) << program.failure;
    EXPECT_EQ(program.call_count(), 4);
    EXPECT_THAT(program.call_header(1), testing::EndsWith(" f(n=1)"));
    EXPECT_THAT(program.call_header(2), testing::EndsWith(" f(n=2)"));
    EXPECT_THAT(program.call_header(4), testing::EndsWith(" main()"));
}

constexpr std::string_view described_program = R"(int depth;
int mix(int a, long *s)
{
    depth = a * 3 + s[0];
    depth = depth * 7 + s[1] + a;
    depth = depth * 11 + s[2] - a;
    depth = depth * 13 + s[3] + a * a;
    return depth;
}
long values[4] = { 1, 2, 3, 4 };
int main(void)
{
    return mix(2, values) > 0 ? 0 : 1;
}
)";

TEST(Frames, AddressesDescribedByTheirSymbols)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(described_program), 13)) << program.failure;
    const uint32_t entry = program.evaluator->getSymbolAddress(program.module, "mix");
    const uint32_t data = program.evaluator->getSymbolAddress(program.module, "depth");
    const uint32_t last_line = program.address_of_line(8);
    ASSERT_NE(entry, 0u);
    ASSERT_GT(last_line, entry + 48); // the function's last line lies well inside it
    // Far from its symbol an address is shown alone, in upper-case digits: one that has a letter among them.
    uint32_t far_address = entry + 49;
    char far[16];
    for (;; ++far_address) {
        ASSERT_LE(far_address, last_line);
        std::snprintf(far, sizeof far, "0x%X", far_address);
        if (std::strpbrk(far + 2, "ABCDEF"))
            break;
    }
    const std::pair<uint32_t, std::string> cases[] = {
        {entry, "mix(int,long *)"},
        {entry + 16, "mix(int,long *) + 0x10"},
        {far_address, far},
        {data, "depth"},
    };
    for (const auto& [address, expected] : cases) {
        char text[128] = {};
        EXPECT_EQ(program.call().describeSymbol(address, text, sizeof text), 1) << expected;
        EXPECT_EQ(std::string(text), expected);
    }
    char small[4] = {};
    // A text that does not fit is cut, never overrun, and counts as no text.
    EXPECT_EQ(program.call().describeSymbol(entry + 16, small, sizeof small), 0);
    EXPECT_STREQ(small, "mix");
    EXPECT_EQ(program.eval("1+1"), "2"); // the request after it writes its own text
}

constexpr std::string_view library_program = R"(#include <string.h>
char text[] = "hello";
size_t (*measure)(const char *) = strlen;
int main(void)
{
    return (int)measure(text) - 5;
}
)";

TEST(Frames, AFrameOfCodeWithoutDebugInformationIsNamedByItsSymbolOrModule)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(library_program), 6)) << program.failure;
    const uint32_t entry = uint32_t(std::stoul(program.eval("(unsigned)measure")));
    ASSERT_TRUE(program.run_to_address(entry)) << program.failure;
    char address[16];
    std::snprintf(address, sizeof address, ":%08x  ; ", entry);
    const std::string header = program.call_header(1); // the nearest public symbol below, of the run-time library
    EXPECT_THAT(header, testing::StartsWith(address));
    EXPECT_GT(header.size(), std::strlen(address));
}

} // namespace
} // namespace qz::test
