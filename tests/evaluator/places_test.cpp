// The place that a file and a line name: the procedure whose code the line holds, innermost on the stack first; a
// line of the running procedure that holds no code of its own means that procedure where it runs; a place whose
// procedure is not on the stack has its names, but no values of its locals.
#include "tests/evaluator/stopped_program.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

constexpr std::string_view c_program = R"(int total = 1;
int helper(int n)
{
    int inner = n * 2;
    /* nothing runs here */
    return inner + total;
}
int main()
{
    int inner = 3;
    /* nor here */
    total = helper(inner);
    return total;
}
)";

struct Variable {
    uint32_t frame_flag, kind_flags;
    std::string value, name;
};

std::vector<std::array<uint32_t, 6>> scopes_seen;
std::vector<Variable> variables_seen;

class Places : public testing::Test {
protected:
    void start(std::string_view source, int line, const char* file_name)
    {
        ASSERT_TRUE(program.start(std::string(source), line, file_name)) << program.failure;
        file = program.call().getFileIndex(program.module, file_name);
        ASSERT_NE(file, 0);
    }

    // The value text, or the message with the status in front, as seen at `line`.
    std::string at_line(const char* text, int line)
    {
        char result[256] = {};
        int32_t editable = 0;
        uint32_t location = 0, size = 0;
        const int32_t status = program.call().evaluate(text, result, sizeof result, &editable, 1, file, line,
                                                       program.module, nullptr, &location, &size);
        program.call().endEvaluation();
        return status == 0 ? std::string(result) : std::to_string(status) + ": " + result;
    }

    // The variables of the innermost block at `line`.
    std::vector<Variable> locals_at(int line)
    {
        scopes_seen.clear();
        variables_seen.clear();
        const int32_t module = program.module;
        program.call().getScopes(file, line, module, 0, 0, 0, [](uint32_t, const uint32_t* scope) -> uint32_t {
            scopes_seen.push_back({scope[0], scope[1], scope[2], 0, 0, 0});
            return 1;
        });
        if (scopes_seen.empty())
            return {};
        auto& scope = scopes_seen[0];
        scope[3] = uint32_t(file);
        scope[4] = uint32_t(line);
        scope[5] = uint32_t(module);
        program.call().getVariableInfo(scope.data(), 0, 1, 0, 0,
                                       [](uint32_t, uint32_t frame_flag, uint32_t kind_flags, uint32_t, const char*,
                                          const char* value, const char* name) -> uint32_t {
                                           variables_seen.push_back({frame_flag, kind_flags, value, name});
                                           return 1;
                                       });
        return variables_seen;
    }

    StoppedProgram program;
    int32_t file = 0;
};

TEST_F(Places, ALineWithoutCodeMeansTheRunningProcedureOnlyWithinIt)
{
    start(c_program, 12, "t.c");
    EXPECT_EQ(at_line("inner", 11), "3"); // main runs, and line 11 lies inside it
    EXPECT_EQ(at_line("inner + total", 10), "4");
    // Line 5 lies in helper, which is not on the stack and has no code there: no procedure is meant, and main's
    // local is not seen from it.
    EXPECT_EQ(at_line("inner", 5), "1: E2451 Undefined symbol 'inner'");
    EXPECT_EQ(at_line("total", 5), "1");
}

TEST_F(Places, AProcedureNotOnTheStackHasNoValuesOfItsLocals)
{
    start(c_program, 12, "t.c");
    EXPECT_EQ(at_line("inner", 4), "1: E2208 Cannot access an inactive scope");
    EXPECT_EQ(at_line("sizeof(inner)", 4), "4"); // its names and types are known

    const auto inactive = locals_at(4);
    ASSERT_EQ(inactive.size(), 2u);
    for (const Variable& variable : inactive) {
        EXPECT_EQ(variable.frame_flag, 0u) << variable.name;
        EXPECT_EQ(variable.kind_flags, 64u) << variable.name; // not available
    }

    const auto active = locals_at(10);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].name, "inner");
    EXPECT_EQ(active[0].frame_flag, 1u);
    EXPECT_EQ(active[0].value, "3");

    // Once helper runs, its place has values, and main's is an outer frame.
    ASSERT_TRUE(program.run_to(6)) << program.failure;
    EXPECT_EQ(at_line("inner", 4), "6");
    const auto running = locals_at(4);
    ASSERT_EQ(running.size(), 2u);
    EXPECT_EQ(running[0].frame_flag, 1u);
    EXPECT_EQ(at_line("inner", 10), "3");
}

// The member function of a local class has the only code of its line, inside main: stopped in main, the line means
// main where it runs.
constexpr std::string_view local_class_program = R"(int main()
{
    int inner = 3;
    struct Local { int get() { return 7; } } local;
    return local.get() + inner;
}
)";

TEST_F(Places, ALineOfTheRunningProcedureWhoseCodeIsAnothersMeansTheRunningOne)
{
    start(local_class_program, 5, "t.cpp");
    EXPECT_EQ(at_line("inner", 4), "3");
    EXPECT_EQ(at_line("local.get()", 4), "7");
}

} // namespace
} // namespace qz::test
