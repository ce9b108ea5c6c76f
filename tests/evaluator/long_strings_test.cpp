// The text of a value costs what it shows: a string as long as the address space is read only as far as its text
// reaches, which ends where the result's room ends, as the text of any other array does.
#include "tests/evaluator/stopped_program.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

constexpr std::string_view strings_program =
    R"(char letters[64] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijk";
char *text = letters;
int main(void)
{
    return letters[0];
}
)";

struct Measured {
    std::string text;
    uint64_t bytes_asked;
};

Measured measure(StoppedProgram& program, const std::string& expression)
{
    program.memory_bytes_asked = 0;
    std::string text = program.eval(expression);
    return {text, program.memory_bytes_asked};
}

// The room that StoppedProgram::eval gives a result, less its terminating zero.
constexpr size_t result_room = 1023;

TEST(LongStrings, AStringIsReadOnlyAsFarAsItsTextIsShown)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(strings_program), 5)) << program.failure;
    // A short array is shown whole, each byte that cannot be read as "?".
    const Measured small = measure(program, "*(char(*)[64])0");
    EXPECT_EQ(small.text, '"' + std::string(64, '?') + '"');
    EXPECT_EQ(small.bytes_asked, 64u);

    // Each form at a megabyte and at the largest size that it can have: the text is cut where the room ends, and the
    // bytes asked of the program are those of the text, whatever the size.
    const std::pair<std::string, std::string> forms[] = {
        {"*(char(*)[0x100000])0", "*(char(*)[0x7fffffff])0"},
        {"*(wchar_t(*)[0x100000])0", "*(wchar_t(*)[0x3fffffff])0"},
        {"*(char(*)[0x100000])letters", "*(char(*)[0x7fffffff])letters"},
        {"*(char(*)[0x100000])text,s", "*(char(*)[0x7fffffff])text,s"},
        {"*(char(*)[0x100000])0,m", "*(char(*)[0x7fffffff])0,m"},
        {"letters[0],1048576", "letters[0],2147483647"},
    };
    for (const auto& [megabyte, largest] : forms) {
        const Measured first = measure(program, megabyte);
        ASSERT_EQ(first.text.size(), std::string("1: ").size() + result_room) << megabyte << ": " << first.text;
        ASSERT_LE(first.bytes_asked, 2 * result_room) << megabyte;
        const Measured second = measure(program, largest);
        EXPECT_EQ(second.text, first.text) << largest;
        EXPECT_EQ(second.bytes_asked, first.bytes_asked) << largest;
    }

    // An array of another kind stops at the same place.
    const Measured numbers = measure(program, "*(int(*)[0x1fffffff])0");
    EXPECT_EQ(numbers.text.size(), std::string("1: ").size() + result_room);
    EXPECT_THAT(numbers.text, testing::StartsWith("1: { ????, ????"));
}

} // namespace
} // namespace qz::test
