// A structure that a unit knows only by its tag: its members come from another unit or module of the program that
// defines it, as the one that passed the pointer in saw them.
#include "tests/evaluator/stopped_program.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

constexpr std::string_view opaque_header = R"(struct state;
int count_of(struct state *s);
struct state *main_state(void);
struct state *other_state(void);
)";

constexpr std::string_view state_definition = R"(struct state {
    int count;
    const char *name;
    struct state *self;
};
)";

constexpr std::string_view count_source = R"(#include "opaque.h"
int count_of(struct state *s)
{
    return s->count;
}
)";

constexpr std::string_view state_source = R"(#include "opaque.h"
static struct state the_state = {41, "main state", 0};
struct state *main_state(void)
{
    the_state.self = &the_state;
    return &the_state;
}
)";

// Another unit names a different structure by the same tag: it is not the one that the pointers lead to.
constexpr std::string_view other_source = R"(struct state {
    double weight;
};
static struct state other = {2.5};
struct state *other_state(void)
{
    return &other;
}
)";

constexpr std::string_view use_source = R"(#include "opaque.h"
struct unknown;
int use_state(struct state *s, struct unknown *u)
{
    int n = count_of(s);
    return n + (u != 0);
}
int main(void)
{
    other_state();
    return use_state(main_state(), 0) == 41 ? 0 : 1;
}
)";

class OpaqueTypes : public testing::Test {
protected:
    void start(const std::string& units)
    {
        program.workspace.write("opaque.h", opaque_header);
        program.workspace.write("opaque_count.c", std::string(state_definition) + std::string(count_source));
        program.workspace.write("opaque_state.c", std::string(state_definition) + std::string(state_source));
        program.workspace.write("opaque_other.c", other_source);
        ASSERT_TRUE(program.start(std::string(use_source), 5, "opaque_use.c", "qzc32 -q -w- -v " + units))
            << program.failure;
    }

    StoppedProgram program;
};

TEST_F(OpaqueTypes, MembersComeFromTheUnitThatDefinesTheTag)
{
    start("opaque_use.c opaque_count.c opaque_state.c opaque_other.c");
    EXPECT_EQ(program.eval("s->count"), "41");
    EXPECT_EQ(program.eval("s->name"), R"("main state")");
    EXPECT_THAT(program.eval("*s"), testing::StartsWith(R"({ 41, "main state", :)"));
    EXPECT_EQ(program.eval("s->self == s"), "1");
    EXPECT_EQ(program.eval("(*s).self->count + 1"), "42");
    EXPECT_EQ(program.eval("sizeof(*s)"), "12");
    // A tag that no unit defines stays without members.
    EXPECT_EQ(program.eval("u->count"), "1: E2451 Undefined symbol 'count'");
}

// The unit that defines the tag with another layout comes first here: the size that the unit using the pointer
// would need cannot tell them apart, so the first definition in the units' order wins.
TEST_F(OpaqueTypes, TheFirstUnitThatDefinesTheTagWins)
{
    start("opaque_use.c opaque_other.c opaque_count.c opaque_state.c");
    EXPECT_EQ(program.eval("sizeof(*s)"), "8");
    EXPECT_EQ(program.eval("s->count"), "1: E2451 Undefined symbol 'count'");
}

// The program only declares the tag; the DLL that made the object defines it.
TEST(OpaqueTypesOfADll, MembersComeFromTheModuleThatDefinesTheTag)
{
    StoppedProgram program;
    program.workspace.write("d.c", std::string(state_definition) + R"(static struct state made = {7, "made", &made};
__declspec(dllexport) struct state *dll_state(void)
{
    return &made;
}
)");
    ASSERT_TRUE(program.start(R"(struct state;
__declspec(dllimport) struct state *dll_state(void);
int main(void)
{
    struct state *s = dll_state();
    return s == 0;
}
)",
                              6, "t.c", "qzc32 -q -w- -v -tWD -lGi d.c && qzc32 -q -w- -v t.c d.lib"))
        << program.failure;
    ASSERT_EQ(program.dll_modules.count("d.dll"), 1u);
    EXPECT_EQ(program.eval("s->count"), "7");
    EXPECT_EQ(program.eval("s->self->name"), R"("made")");
}

} // namespace
} // namespace qz::test
