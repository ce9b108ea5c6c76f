// A variable that lives in a register has no address, and no memory beside it: whatever an expression computes from
// its address is refused as the address itself is, while the memory of arrays and of variables in memory stays
// reachable through theirs.
#include "tests/evaluator/stopped_program.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

constexpr std::string_view register_program = R"(#include <stdio.h>
int numbers[3] = {7, 8, 9};
int main(void)
{
    int total = 0;
    int i;
    int kept[2];
    int in_memory = 3;
    int *place = &in_memory;
    kept[0] = 5;
    kept[1] = 6;
    for (i = 0; i < 5; ++i)
        total += i;
    printf("%d\n", total);
    return kept[0] + kept[1] + *place + numbers[1] - 22;
}
)";

TEST(RegisterAddresses, NothingBesideARegisterVariable)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(register_program), 14)) << program.failure;
    ASSERT_EQ(program.eval("total"), "10");
    const std::string refused = "1: E2027 Must take address of a memory location";
    for (const char* text : {"&total", "(&total)[1]", "*(&total+1)", "(&total)[0x40000000]", "(&total)[0]", "*&total",
                             "((char *)&total)[1]", "(&total)[1] = 4", "*(&total - 2) + total"})
        EXPECT_EQ(program.eval(text), refused) << text;
    EXPECT_EQ(program.eval("total"), "10"); // the address taken by an earlier request does not stay
    EXPECT_EQ(program.eval("total + 1"), "11");

    const std::map<std::string, std::string> reachable = {
        {"(&in_memory)[0]", "3"},   {"*(&in_memory + 0)", "3"},   {"*place", "3"},
        {"(&kept[0])[1]", "6"},     {"*(kept + 1)", "6"},         {"*(&numbers[0] + 2)", "9"},
        {"(&numbers[1])[-1]", "7"}, {"&kept[1] - &kept[0]", "1"}, {"*(int *)((char *)&in_memory)", "3"},
    };
    for (const auto& [text, value] : reachable)
        EXPECT_EQ(program.eval(text), value) << text;
}

} // namespace
} // namespace qz::test
