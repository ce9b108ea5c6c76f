// The declaration texts of the types that the debug information describes, as the debugger's variable lists show
// them: pointers, arrays and functions wrap their declarators, qualifiers stand where they bind, and the types of the
// Pascal-family extensions read as their declarations do.
#include "tests/evaluator/stopped_program.h"

#include <gmock/gmock.h>

#include <array>
#include <map>

namespace qz::test {
namespace {

constexpr std::string_view declarations_program = R"(struct Point { int x, y; };
union Mix { int i; char c; };
enum Colour { red, green };
class Shape { public: int id; int get() { return id; } void tell(int v) { id = v; } };
struct { int hidden; } anonymous;
int plain;
const char *text;
char *const *fixed;
volatile int flag;
int grid[3][4];
int (*row)[4];
Point point;
Point *points[2];
Mix mix;
Colour colour;
int Shape::*member;
int (Shape::*method)();
int (*binary)(int, int);
int &alias = plain;
void (__closure *handler)(int);
unsigned long count;
const volatile short *both;
char (*(*table)[2])(double);
int main()
{
    return plain;
}
)";

std::map<std::string, std::string> global_types;

TEST(TypeTexts, DeclarationsAsTheyAreWritten)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(declarations_program), 26, "t.cpp")) << program.failure;
    static std::array<uint32_t, 6> globals{};
    program.call().getScopes(0, 0, -1, 0, 1, 0, [](uint32_t, const uint32_t* scope) -> uint32_t {
        globals = {scope[0], scope[1], scope[2], 0, 0, 255};
        return 0; // the globals come first
    });
    ASSERT_EQ(globals[1], 4u);
    global_types.clear();
    program.call().getVariableInfo(
        globals.data(), 0, 1, 0, 0,
        [](uint32_t, uint32_t, uint32_t, uint32_t, const char* type, const char*, const char* name) -> uint32_t {
            global_types[name] = type;
            return 1;
        });
    const std::pair<const char*, const char*> cases[] = {
        {"plain", "int"},
        {"text", "const char *"},
        {"fixed", "char * const *"},
        {"flag", "volatile int"},
        {"both", "const volatile short *"},
        {"grid", "int[3][4]"},
        {"row", "int (*)[4]"},
        {"point", "Point"},
        {"points", "Point *[2]"},
        {"mix", "Mix"},
        {"colour", "Colour"},
        {"member", "int Shape::*"},
        {"method", "int (Shape::*)()"},
        {"binary", "int (*)(int,int)"},
        {"alias", "int &"},
        {"handler", "void (__closure *)(int)"},
        {"count", "unsigned long"},
        {"table", "char (*(*)[2])(double)"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(global_types[name], expected) << name;
}

} // namespace
} // namespace qz::test
