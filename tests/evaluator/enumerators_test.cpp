// Enumerators are names with a value: where the program stands they evaluate to it, compare with what the program
// holds and take part in arithmetic, in C and in C++, declared at file scope, in a function or in a class.
#include "tests/evaluator/stopped_program.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

constexpr std::string_view c_program = R"(enum colour { RED, GREEN, BLUE };
enum { LOW = -3, HIGH = 40000 } range = LOW;
enum colour paint = BLUE;
int level = HIGH;
int main(void)
{
    enum shape { ROUND = 7, SQUARE };
    enum shape form = SQUARE;
    return paint + level + form > 1 ? 0 : 1;
}
)";

TEST(Enumerators, InC)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(c_program), 9)) << program.failure;
    const std::pair<const char*, const char*> cases[] = {
        {"BLUE", "2 /* BLUE */"},
        {"RED", "0 /* RED */"},
        {"paint == BLUE", "1"},
        {"paint == GREEN", "0"},
        {"range == LOW", "1"},
        {"BLUE + 1", "3"},
        {"GREEN * 10 - RED", "10"},
        {"LOW", "-3 /* LOW */"},
        {"level == HIGH", "1"},
        {"form == SQUARE", "1"},
        {"ROUND + SQUARE", "15"},
        {"table[BLUE]", "1: E2451 Undefined symbol 'table'"},
        {"PURPLE", "1: E2451 Undefined symbol 'PURPLE'"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(program.eval(text), expected) << text;
    EXPECT_EQ(program.eval("paint = GREEN"), "1 /* GREEN */");
    EXPECT_EQ(program.eval("paint"), "1 /* GREEN */");
}

constexpr std::string_view cxx_program = R"(enum colour { RED, GREEN, BLUE };
struct Brush {
    enum tip { FINE = 3, BROAD = 9 };
    tip size;
    colour c;
    int width() const { return size + c; }
};
namespace Studio { enum light { DIM = 1, BRIGHT = 100 }; light lamp = BRIGHT; }
int main()
{
    Brush brush = { Brush::BROAD, BLUE };
    return brush.width() + Studio::lamp;
}
)";

TEST(Enumerators, InCxxAtFileScopeInAClassAndInANamespace)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(cxx_program), 12, "t.cpp")) << program.failure;
    const std::pair<const char*, const char*> in_main[] = {
        {"brush.c == BLUE", "true"},
        {"brush.size == Brush::BROAD", "true"},
        {"FINE", "1: E2451 Undefined symbol 'FINE'"}, // outside its class the name needs the class
        {"DIM", "1: E2451 Undefined symbol 'DIM'"},
    };
    for (const auto& [text, expected] : in_main)
        EXPECT_EQ(program.eval(text), expected) << text;

    ASSERT_TRUE(program.run_to(6)) << program.failure;
    const std::pair<const char*, const char*> in_member[] = {
        {"BLUE", "2 /* BLUE */"},
        {"c == BLUE", "true"},
        {"c != BLUE", "false"},
        {"BLUE + 1", "3"},
        {"BROAD", "9 /* BROAD */"}, // the class's own, from inside a member
        {"size == BROAD", "true"},
        {"Brush::FINE * 2", "6"},
        {"size - Brush::FINE + BLUE", "8"},
        {"Studio::BRIGHT", "100 /* BRIGHT */"},
        {"Studio::lamp == Studio::BRIGHT", "true"},
    };
    for (const auto& [text, expected] : in_member)
        EXPECT_EQ(program.eval(text), expected) << text;
}

// A condition that names an enumerator holds where the program's value is that enumerator, and only there.
TEST(Enumerators, AConditionThatNamesOneHoldsWhereItsValueIs)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(R"(enum colour { RED, GREEN, BLUE };
int painted;
void paint(enum colour c)
{
    painted += c;
}
int main(void)
{
    paint(RED);
    paint(BLUE);
    paint(GREEN);
    return painted;
}
)",
                              5))
        << program.failure;
    std::vector<std::string> holds;
    for (int hit = 0; hit < 3; ++hit) {
        char message[256] = "";
        const int32_t truth = program.call().evalCondition("c == BLUE", message, sizeof message);
        ASSERT_LE(truth, 0) << message;
        holds.push_back(program.eval("c") + (truth ? " holds" : ""));
        if (hit < 2) {
            ASSERT_TRUE(program.step_instruction() && program.run_to(5)) << program.failure;
        }
    }
    EXPECT_THAT(holds, testing::ElementsAre("0 /* RED */", "2 /* BLUE */ holds", "1 /* GREEN */"));
}

} // namespace
} // namespace qz::test
