// A call of a function that the run-time library exports goes through a stub of the linker, `jmp [slot]`, which has
// no symbol of its own: a stop there is named by the import, as a stop inside the library is named by its export.
#include "tests/evaluator/stopped_program.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

constexpr std::string_view reallocating_program = R"(#include <stdlib.h>
#include <ctype.h>
int main(void)
{
    char *p = malloc(10);
    p = realloc(p, 20);
    p[0] = (char)islower('a');
    free(p);
    return 0;
}
)";

class ImportStubs : public testing::Test {
protected:
    // Steps from the start of `line` to the first instruction that is such a stub.
    uint32_t step_to_stub(int line)
    {
        if (!program.run_to(line))
            return 0;
        for (int step = 0; step < 64 && program.step_instruction(); ++step) {
            const uint32_t at = program.context().Eip;
            if ((program.read_word(at) & 0xFFFF) == 0x25FF)
                return at;
        }
        return 0;
    }

    std::string nearest_symbol(uint32_t address)
    {
        char text[128] = {};
        return program.call().describeSymbol(address, text, sizeof text) ? text : "(none)";
    }

    StoppedProgram program;
};

TEST_F(ImportStubs, AStopOnAStubIsNamedByTheImport)
{
    ASSERT_TRUE(program.start(std::string(reallocating_program), 5)) << program.failure;
    for (const auto& [line, import] : {std::pair{6, "QZCRT._realloc"}, std::pair{7, "QZCRT._islower"}}) {
        const uint32_t stub = step_to_stub(line);
        ASSERT_NE(stub, 0u) << line << ": " << program.failure;
        EXPECT_EQ(nearest_symbol(stub), import);
        EXPECT_THAT(program.call_header(1), testing::EndsWith(std::string("  ; ") + import));
        EXPECT_THAT(program.call_header(2), testing::HasSubstr(" main("));
        // The bytes after the jump's start are no stub: the nearest symbol below names them as before.
        EXPECT_THAT(nearest_symbol(stub + 1), testing::Not(testing::HasSubstr(import)));
    }
}

} // namespace
} // namespace qz::test
