// A variable lives in its register only until the statement that uses it up gives the register to another value:
// an outer frame, stopped inside a call of that statement, must not show what the register holds by then.
#include "tests/evaluator/stopped_program.h"

#include <gmock/gmock.h>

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

} // namespace
} // namespace qz::test
