// Static members of a class, found by their name and type among the program's globals: a global of the same plain
// name is another variable, overloaded static functions and methods each reach their own code, an overload that was
// never defined has none, and a member declared with an incomplete type reads as its definition says.
#include "tests/evaluator/stopped_program.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

constexpr std::string_view static_program = R"(struct Later;
struct Counter {
    static Later later;
    int own;
    static int hits;
    static int table[];
    static int made(int n) { return n + 1; }
    static int made(double d) { return (int)(d * 2); }
    int bump() { return own + hits; }
    int bump(int by) { return own + by; }
    int twice(int a) { return 2 * a; }
    int twice(char c); // never defined: it has no code
};
int hits = 99, made = 98;
int Counter::hits = 2;
int Counter::table[3] = { 4, 5, 6 };
struct Later { int x; };
Later Counter::later = { 8 };
int main()
{
    Counter c;
    hits += made;
    c.own = 10;
    int sum = Counter::made(1) + Counter::made(2.5) + c.bump() + c.bump(3) + c.twice(1);
    return sum + Counter::table[1];
}
)";

TEST(StaticMemberLookup, OverloadsAndDeclaredArrays)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(static_program), 25, "t.cpp")) << program.failure;
    const std::pair<const char*, const char*> cases[] = {
        {"Counter::made(4)", "5"},
        {"Counter::made(1.5)", "3"},
        {"c.bump()", "12"},
        {"c.bump(5)", "15"},
        {"Counter::hits", "2"},
        {"c.hits", "2"},
        {"Counter::table", "{ 4, 5, 6 }"},
        {"sizeof(Counter::table)", "12"},
        {"c.table[2]", "6"},
        {"Counter::later.x", "8"},
        {"hits", "197"}, // the global of that name is another variable

    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(program.eval(text), expected) << text;

    // The inspector finds each member's own code and data by name and type.
    IDbEval32& call = program.call();
    void* block = nullptr;
    call.newInspector(&block);
    ASSERT_EQ(call.inspect("c", block, 0, 0, 255, 0), 0) << call.lastErrorText();
    call.setInspectOptions(block, 0x02, 0, 0, 0);
    std::map<std::string, std::string> values;
    for (uint32_t i = 0; i < call.memberCount(block); ++i) {
        const char *name = nullptr, *type = nullptr, *value = nullptr;
        uint32_t address = 0, flags = 0;
        ASSERT_EQ(call.getMember(block, int32_t(i), &name, &type, &value, &address, &flags), 0);
        values[name] = std::string(type) + " = " + value;
    }
    EXPECT_EQ(values["hits"], "static int = 2 (0x00000002)");
    EXPECT_EQ(values["table"], "static int[3] = {4,5,6}");
    std::vector<std::string> methods;
    for (uint32_t i = 0; i < call.methodCount(block); ++i) {
        const char *name = nullptr, *type = nullptr, *address_text = nullptr;
        uint32_t address = 0, flags = 0;
        ASSERT_EQ(call.getMethod(block, int32_t(i), &name, &type, &address_text, &address, &flags), 0);
        char symbol[256] = {};
        call.describeSymbol(address, symbol, sizeof symbol);
        methods.push_back(std::string(name) + " " + symbol);
        if (std::string_view(type) == "int(char)") {
            EXPECT_EQ(address, 0u); // not the other overload's code
        }
    }
    EXPECT_THAT(methods,
                testing::IsSupersetOf({"made Counter::made(int)", "made Counter::made(double)", "bump Counter::bump()",
                                       "bump Counter::bump(int)", "twice Counter::twice(int)"}));
    call.deleteInspector(block);
}

} // namespace
} // namespace qz::test
