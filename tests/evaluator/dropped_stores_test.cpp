// A store that nothing reads is taken out by the optimizer, also when the variable stays in its frame: from there on
// the frame slot holds whatever was there before, and the debugger says that the variable is not available.
#include "tests/evaluator/stopped_program.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

// Nothing reads copy or label, so every store to them goes; x and n lose only their last stores, and each t its store
// in the loop, which the next round comes back from to code that lies before it.
constexpr std::string_view unread_program = R"(#include <stdio.h>
int work(int value)
{
    int copy = value;
    const char *label = "twice";
    int twice = value * 2;
    printf("%d\n", twice);
    return twice;
}
int later(int n)
{
    int x = n + 1;
    printf("%d\n", x);
    x = 7;
    n = 9;
    return printf("\n"); // optimized, its code has the line above
}
int rounds(int n)
{
    int t = 1, i;
    printf("%d\n", t);
    for (i = 0; i < n; i++) {
        printf("%d\n", i);
        t = i + 10;
    }
    return i;
}
int spin(int n)
{
    int t = 1;
    printf("%d\n", t);
    do {
        printf("%d\n", n);
        t = n + 10;
    } while (--n > 0);
    return n;
}
int main(void)
{
    return work(5) == 10 && later(3) == 1 && rounds(2) == 2 && spin(2) == 0 ? 0 : 1;
}
)";

std::string gone(const char* name)
{
    return std::string("1: E2332 Variable '") + name + "' has been optimized and is not available";
}

TEST(DroppedStores, AVariableWhoseStoreWasDroppedIsNotShownFromItsFrame)
{
    for (const char* build : {"qzc32 -q -w- -v -r- t.c", "qzc32 -q -w- -v -r- -O2 t.c"}) {
        SCOPED_TRACE(build);
        StoppedProgram program;
        ASSERT_TRUE(program.start(std::string(unread_program), 2, "t.c", build)) << program.failure;
        // From the entry on, the slot never holds the variable; in the entry code its block is not open yet.
        const uint32_t end = program.address_of_line(8);
        int stops = 0, unavailable = 0;
        while (program.context().Eip != end && stops < 200) {
            for (const char* name : {"copy", "label"}) {
                const std::string text = program.eval(name);
                unavailable += text == gone(name);
                EXPECT_TRUE(text == gone(name) || text == std::string("1: E2451 Undefined symbol '") + name + "'")
                    << name << " at :" << std::hex << program.context().Eip << " shows " << text;
            }
            ASSERT_TRUE(program.step_instruction()) << program.failure;
            ++stops;
        }
        EXPECT_EQ(program.context().Eip, end);
        EXPECT_GT(unavailable, 0);
        EXPECT_EQ(program.eval("twice"), "10");
        EXPECT_EQ(program.eval("value"), "5");
        EXPECT_EQ(program.eval("copy == 5"), gone("copy"));
        EXPECT_THAT(program.call_header(1), testing::EndsWith(" work(value=5)"));

        // Before the first store that was dropped the slot holds the variable, after it not.
        ASSERT_TRUE(program.run_to(13)) << program.failure;
        EXPECT_EQ(program.eval("x"), "4");
        EXPECT_EQ(program.eval("n"), "3");
        ASSERT_TRUE(program.run_to(15)) << program.failure;
        EXPECT_EQ(program.eval("x"), gone("x"));
        EXPECT_EQ(program.eval("n"), gone("n"));
        EXPECT_THAT(program.call_header(1), testing::EndsWith(" later(n=?\?\?\?)"));

        ASSERT_TRUE(program.run_to(21)) << program.failure;
        EXPECT_EQ(program.eval("t"), "1"); // the loop has not begun
        ASSERT_TRUE(program.run_to(23)) << program.failure;
        ASSERT_TRUE(program.step_instruction()) << program.failure; // off the stop, for the next round
        ASSERT_TRUE(program.run_to(23)) << program.failure;
        EXPECT_EQ(program.eval("i"), "1");
        EXPECT_EQ(program.eval("t"), gone("t")); // 10 in the program, 1 in the slot
        // A jump back comes round the same way.
        ASSERT_TRUE(program.run_to(33)) << program.failure;
        ASSERT_TRUE(program.step_instruction()) << program.failure;
        ASSERT_TRUE(program.run_to(33)) << program.failure;
        EXPECT_EQ(program.eval("n"), "1");
        EXPECT_EQ(program.eval("t"), gone("t")); // 12 in the program, 1 in the slot
    }
}

TEST(DroppedStores, WithoutOptimizationEveryStoreIsKeptAndShown)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(unread_program), 7, "t.c", "qzc32 -q -w- -v -Od t.c")) << program.failure;
    EXPECT_EQ(program.eval("copy"), "5");
    EXPECT_EQ(program.eval("label"), "\"twice\"");
    ASSERT_TRUE(program.run_to(16)) << program.failure;
    EXPECT_EQ(program.eval("x"), "7");
    EXPECT_EQ(program.eval("n"), "9");
    EXPECT_THAT(program.call_header(1), testing::EndsWith(" later(n=9)"));
    ASSERT_TRUE(program.run_to(23)) << program.failure;
    ASSERT_TRUE(program.step_instruction()) << program.failure; // off the stop, for the next round
    ASSERT_TRUE(program.run_to(23)) << program.failure;
    EXPECT_EQ(program.eval("t"), "10");
}

} // namespace
} // namespace qz::test
