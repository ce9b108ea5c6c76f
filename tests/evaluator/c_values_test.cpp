// Values as C computes and shows them: increments that give the old value, arrays that stay arrays inside
// structures, structures nested through unions, and names that the program does not have, which are errors that
// leave nothing behind for the next request.
#include "tests/evaluator/stopped_program.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

constexpr std::string_view c_program = R"(typedef union Value { void *gc; int b; } Value;
typedef struct TValue { Value value_; int tt_; } TValue;
typedef union TKey { struct { Value value_; int tt_; struct Node *next; } nk; TValue tvk; } TKey;
typedef struct Node { TValue i_val; TKey i_key; } Node;
struct L4 { int v; };
struct L3 { struct L4 l4; int w; };
struct L2 { struct L3 l3; int u; };
struct L1 { struct L2 l2; int t; };
enum Colour { red, green, blue };
struct Tree { int bl_count[4]; char name[6]; short grid[2][2]; enum Colour colour; };
struct Bits { unsigned low : 4, high : 4; };
struct Wide { unsigned __int64 low : 36, high : 20; __int64 signed_part : 12; };
int nasize = 128;
Node nodes[2];
struct L1 deep;
struct Tree tree = { { 1, 2, 3, 4 }, "abc", { { 5, 6 }, { 7, 8 } }, blue };
struct Tree *s = &tree;
struct Bits bits = { 9, 3 };
struct Wide wide = { 0x987654321, 0x5A5A5, -5 };
int *cursor = &tree.bl_count[0];
int main(void)
{
    Node *nold = &nodes[1];
    nold->i_key.nk.tt_ = 3;
    deep.l2.l3.l4.v = 5;
    return nold->i_key.nk.tt_ + deep.l2.l3.l4.v + s->bl_count[1] + nasize + *cursor + (int)wide.high > 1000000;
}
)";

class CValues : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(program.start(std::string(c_program), 26)) << program.failure; }

    StoppedProgram program;
};

TEST_F(CValues, PostfixIncrementsGiveTheOldValue)
{
    const std::pair<const char*, const char*> steps[] = {
        {"nasize++", "128"},      {"nasize", "129"},      {"nasize--", "129"}, {"nasize", "128"},
        {"++nasize", "129"},      {"--nasize", "128"},    {"*cursor++", "1"},  {"*cursor", "2"},
        {"cursor--[1]", "3"},     {"*cursor", "1"},       {"bits.low++", "9"}, {"bits,r", "{ low:10, high:3 }"},
        {"s->grid[1][0]--", "7"}, {"s->grid[1][0]", "6"},
    };
    for (const auto& [text, expected] : steps)
        EXPECT_EQ(program.eval(text), expected) << text;
}

// A bit field of a 64-bit type may lie beyond the first 32 bits of its unit or cross into the next word.
TEST_F(CValues, WideBitFieldsReadAndStoreAllTheirBits)
{
    const std::pair<const char*, const char*> steps[] = {
        {"wide.low", "40926266145"},
        {"wide.high", "370085"},
        {"wide.signed_part", "-5"},
        {"wide.low = 0xFEDCBA987", "68414056839"},
        {"wide.low", "68414056839"},
        {"wide.high", "370085"},
        {"wide.high++", "370085"},
        {"wide.high", "370086"},
        {"wide.signed_part = -2048", "-2048"},
        {"wide.low", "68414056839"},
    };
    for (const auto& [text, expected] : steps)
        EXPECT_EQ(program.eval(text), expected) << text;
}

TEST_F(CValues, TheInspectorShowsAndChangesAWideBitFieldWhole)
{
    IDbEval32& call = program.call();
    void* block = nullptr;
    call.newInspector(&block);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(call.inspect("wide.low", block, 0, 0, 255, 0), 0) << call.lastErrorText();
    EXPECT_THAT(call.value(block), testing::StartsWith("40926266145"));
    EXPECT_EQ(call.changeInspectValue(block, 0, "0xFEDCBA987"), 0);
    EXPECT_EQ(program.eval("wide.low"), "68414056839");
    EXPECT_EQ(program.eval("wide.high"), "370085"); // the bits beside it stay
    call.deleteInspector(block);
}

TEST_F(CValues, ArraysInsideStructuresAreArrays)
{
    const std::pair<std::string, std::string> cases[] = {
        {"s->bl_count", "{ 1, 2, 3, 4 }"},
        {"tree.bl_count", "{ 1, 2, 3, 4 }"},
        {"(*s).grid", "{ { 5, 6 }, { 7, 8 } }"},
        {"s->grid[1]", "{ 7, 8 }"},
        {"s->name", "\"abc\\0\\0\\0\""},
        {"s->bl_count,x", "{ 0x1, 0x2, 0x3, 0x4 }"},
        {"s->bl_count + 1", program.eval("&tree.bl_count[1]")}, // used as a value, it is the address
        {"s->bl_count[2]", "3"},
        {"s->colour", "2 /* blue */"}, // a member keeps its enumeration's type as well
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(program.eval(text), expected) << text;
    // The inspector opens the array, not a pointer with one member.
    void* block = nullptr;
    program.call().newInspector(&block);
    ASSERT_EQ(program.call().inspect("s->bl_count", block, 0, 0, 255, 0), 0) << program.call().lastErrorText();
    EXPECT_STREQ(program.call().value(block), "{1,2,3,4}");
    EXPECT_EQ(program.call().memberCount(block), 4u);
    const char *name = nullptr, *type = nullptr, *value = nullptr;
    uint32_t address = 0, flags = 0;
    ASSERT_EQ(program.call().getMember(block, 3, &name, &type, &value, &address, &flags), 0);
    EXPECT_STREQ(value, "4 (0x00000004)");
    program.call().deleteInspector(block);
}

TEST_F(CValues, NestedStructuresAreWrittenThroughTheirUnions)
{
    // A union is one value seen several ways, not a further level: only structures count towards the depth at which
    // a structure is shown as its address.
    EXPECT_EQ(program.eval("*nold"), "{ { { NULL, 0 }, 0 }, { { { NULL, 0 }, 3, NULL }, { { NULL, 0 }, 3 } } }");
    EXPECT_EQ(program.eval("nold->i_key"), "{ { { NULL, 0 }, 3, NULL }, { { NULL, 0 }, 3 } }");
    EXPECT_EQ(program.eval("deep"), "{ { { " + program.eval("&deep.l2.l3.l4") + ", 0 }, 0 }, 0 }");
    EXPECT_EQ(program.eval("deep.l2"), "{ { { 5 }, 0 }, 0 }");
}

TEST_F(CValues, AnUnknownFunctionIsAnUndefinedNameAndLeavesNothingBehind)
{
    const std::pair<const char*, const char*> cases[] = {
        {"nosuchfunction(1)", "1: E2451 Undefined symbol 'nosuchfunction'"},
        {"sizeo(short)", "1: E2451 Undefined symbol 'sizeo'"},
        {"mian(1) + 2", "1: E2451 Undefined symbol 'mian'"},
        {":: nasize", "1: E2188 Expression syntax"}, // C has no qualified names
        {"::nasize", "1: E2188 Expression syntax"},
        {"nasize", "128"},
        {"nosuchfunction", "1: E2451 Undefined symbol 'nosuchfunction'"},
        {"nosuchfunction(1)", "1: E2451 Undefined symbol 'nosuchfunction'"},
        {":: nasize", "1: E2188 Expression syntax"},
        {"new", "1: E2188 Expression syntax"},
        {"nasize + 1", "129"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(program.eval(text), expected) << text;
}

// Services whose memory read faults once, on demand: a hardware fault inside a request, which is what the status 666
// is for.
class FaultingProgram : public StoppedProgram {
public:
    int reads_before_fault = -1; // none armed

    uint32_t getDebugMem(uint32_t address, void* destination, uint32_t length) override
    {
        if (reads_before_fault >= 0 && reads_before_fault-- == 0)
            *reinterpret_cast<volatile uint32_t*>(unmapped) = address;
        return StoppedProgram::getDebugMem(address, destination, length);
    }

private:
    static inline volatile uintptr_t unmapped = 16;
};

TEST(CValuesAfterAFault, TheNextRequestStartsClean)
{
    FaultingProgram program;
    ASSERT_TRUE(program.start(std::string(c_program), 26)) << program.failure;
    void* block = nullptr;
    program.call().newInspector(&block);
    ASSERT_EQ(program.call().inspect("nasize", block, 0, 0, 255, 0), 0);
    const std::string plain = program.call().value(block);
    ASSERT_EQ(plain, "128 (0x00000080)");
    // The fault comes while the elements of an array are being written.
    program.reads_before_fault = 2;
    EXPECT_EQ(program.eval("s->bl_count"), "666: ????");
    ASSERT_EQ(program.call().inspect("nasize", block, 0, 0, 255, 0), 0);
    EXPECT_EQ(program.call().value(block), plain) << "written as an element of the faulted array";
    EXPECT_EQ(program.eval("s->bl_count"), "{ 1, 2, 3, 4 }");
    EXPECT_EQ(program.eval("nasize + 1"), "129");
    program.call().deleteInspector(block);
}

} // namespace
} // namespace qz::test
