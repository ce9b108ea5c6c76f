// Inspector windows over a stopped program: a value, its elements and members, the windows opened from them, and
// what a refresh shows after the program ran.
#include "tests/evaluator/stopped_program.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

namespace qz::test {
namespace {

constexpr std::string_view inspected_program = R"(struct Q { int x; char c; unsigned flag : 3; };
struct Q q = { 1, 'a', 5 };
struct Q *pq = &q;
int v = 65; char text[5] = "abc"; char *none = 0, *ptext = text;
int numbers[20];
int main(void)
{
    int i;
    for (i = 0; i < 20; ++i)
        numbers[i] = i * i;
    v = 66;
    q.x = 2;
    return v + q.x;
}
)";

class Inspector : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(program.start(std::string(inspected_program), 11)) << program.failure;
        call().newInspector(&block);
        ASSERT_NE(block, nullptr);
    }

    void TearDown() override
    {
        if (block)
            call().deleteInspector(block);
    }

    IDbEval32& call() { return program.call(); }

    struct Item {
        int32_t status;
        std::string name, type, value;
        uint32_t address, flags;
    };

    Item member(void* inspector, int32_t index)
    {
        const char *name = nullptr, *type = nullptr, *value = nullptr;
        Item item{};
        item.status = call().getMember(inspector, index, &name, &type, &value, &item.address, &item.flags);
        if (item.status == 0)
            item.name = name, item.type = type, item.value = value;
        return item;
    }

    StoppedProgram program;
    void* block = nullptr;
};

TEST_F(Inspector, APlainValueInDecimalAndHexadecimal)
{
    ASSERT_EQ(call().inspect("v", block, 0, 0, 255, 0), 0);
    EXPECT_STREQ(call().value(block), "65 (0x00000041)");
    EXPECT_STREQ(call().typeName(block), "int");
    EXPECT_STREQ(call().titleLine(block), "v");
    EXPECT_EQ(call().inspKind(block), 1u);
    EXPECT_EQ(call().inspFlags(block) & 0x8, 0x8u); // it can be changed
    char address[16];
    std::snprintf(address, sizeof address, ":%08X", call().getSymbolAddress(program.module, "v"));
    EXPECT_STREQ(call().address(block), address);
    // Each integer kind with its suffix; inside an aggregate the decimal number alone.
    const std::pair<std::string_view, std::string_view> shown[] = {
        {"(unsigned short)v", "65U (0x0041)"},
        {"(long)v", "65L (0x00000041)"},
        {"(unsigned long)v", "65UL (0x00000041)"},
        {"(unsigned __int64)v", "65U (0x0000000000000041)"},
        {"(char)v", "'A' 65 (0x41)"},
        {"q", "{ 1, 'a' 97, 5 }"},
    };
    for (const auto& [text, value] : shown) {
        ASSERT_EQ(call().inspect(std::string(text).c_str(), block, 0, 0, 255, 0), 0) << text;
        EXPECT_EQ(call().value(block), value) << text;
    }
    for (const auto& [text, where] : {std::pair{"_EAX", "Register (EAX)"}, {"_AL", "Register (AL)"}}) {
        ASSERT_EQ(call().inspect(text, block, 0, 0, 255, 0), 0) << text;
        EXPECT_STREQ(call().address(block), where) << text; // a register is named in the window's address
    }
    EXPECT_EQ(call().inspect("__run_exit_table", block, 0, 0, 255, 0), 1); // a symbol of the library without type
    EXPECT_STREQ(call().lastErrorText(), "Cannot inspect: type not available");
    EXPECT_EQ(call().inspect("nosuch", block, 0, 0, 255, 0), 1);
    EXPECT_STREQ(call().lastErrorText(), "E2451 Undefined symbol 'nosuch'");
    EXPECT_EQ(call().inspFlags(block) & 0x4, 0x4u);
}

// An array lists its elements without blanks, each as an element: its decimal number alone. A pointer and a string
// show their short value behind the address; an array of numbers shows none, as the window lists its elements.
TEST_F(Inspector, ArraysPointersAndStrings)
{
    ASSERT_TRUE(program.run_to(11)) << program.failure; // the loop has run
    auto at = [&](const char* name) {
        char text[16];
        std::snprintf(text, sizeof text, ":%08X", call().getSymbolAddress(program.module, name));
        return std::string(text);
    };
    const std::string text_address = at("text");
    const struct {
        const char* expression;
        std::string value, address;
    } shown[] = {
        {"numbers", "{0,1,4,9,16,25,36,49,64,81,100,121,144,169,196,225,256,289,324,361}", at("numbers")},
        {"text", " \"abc\"", text_address + " :  \"abc\""},
        {"none", "NULL", at("none") + " : NULL"},
        {"ptext", text_address + " \"abc\"", at("ptext") + " : " + text_address + " \"abc\""},
    };
    for (const auto& [expression, value, address] : shown) {
        ASSERT_EQ(call().inspect(expression, block, 0, 0, 255, 0), 0) << expression;
        EXPECT_EQ(call().value(block), value) << expression;
        EXPECT_EQ(call().address(block), address) << expression;
    }
}

TEST_F(Inspector, ElementsOfARange)
{
    ASSERT_TRUE(program.run_to(11)) << program.failure; // the loop has run
    for (const auto& [text, where] : {std::pair{"_EAX", "Register (EAX)"}, {"_AL", "Register (AL)"}}) {
        ASSERT_EQ(call().inspect(text, block, 0, 0, 255, 0), 0) << text;
        EXPECT_STREQ(call().address(block), where) << text; // a register is named in the window's address
    }
    ASSERT_EQ(call().inspect("numbers", block, 0, 0, 255, 0), 0);
    EXPECT_EQ(call().memberCount(block), 20u);
    EXPECT_EQ(call().inspFlags(block) & 0x2, 0x2u);
    EXPECT_EQ(call().setInspectRange(block, 10, 5), 1);
    EXPECT_EQ(call().inspectRangeStartIndex(block), 10);
    const Item third = member(block, 3);
    ASSERT_EQ(third.status, 0);
    EXPECT_EQ(third.name, "[13]");
    EXPECT_EQ(third.value, "169 (0x000000A9)");
    EXPECT_EQ(third.flags, 3u);
    EXPECT_EQ(member(block, 5).status, 2); // past the range
    EXPECT_EQ(call().inspect("v", block, 0, 0, 255, 0), 0);
    EXPECT_EQ(call().setInspectRange(block, 0, 1), 0); // a plain value has no elements
}

TEST_F(Inspector, MembersAndTheWindowsOpenedFromThem)
{
    ASSERT_EQ(call().inspect("*pq", block, 0, 0, 255, 0), 0);
    EXPECT_EQ(call().inspKind(block), 0u);
    ASSERT_EQ(call().memberCount(block), 3u);
    EXPECT_EQ(member(block, 0).name, "x");
    EXPECT_EQ(member(block, 1).value, "'a' 97 (0x61)");
    const Item flag = member(block, 2);
    EXPECT_EQ(flag.name, "flag : 3");
    EXPECT_EQ(flag.value, "5 (0x00000005)");

    void* child = nullptr;
    call().newInspector(&child);
    ASSERT_EQ(call().subInspect(block, child, 0, 0), 0);
    EXPECT_STREQ(call().originalString(child), "(*pq).x");
    EXPECT_STREQ(call().value(child), "1 (0x00000001)");
    EXPECT_EQ(call().changeInspectValue(child, 0, "41"), 0);
    EXPECT_EQ(program.eval("q.x"), "41");

    ASSERT_EQ(call().inspect("pq", block, 0, 0, 255, 0), 0);
    ASSERT_EQ(call().subInspect(block, child, 0, 1), 0);
    EXPECT_STREQ(call().originalString(child), "pq->c");
    call().deleteInspector(child);
}

TEST_F(Inspector, RefreshShowsWhatTheProgramDidSince)
{
    ASSERT_EQ(call().inspect("v", block, 0, 0, 255, 0), 0);
    EXPECT_STREQ(call().value(block), "65 (0x00000041)");
    ASSERT_TRUE(program.run_to(13)) << program.failure;
    EXPECT_EQ(call().verifyInspector(block), 0);
    ASSERT_EQ(call().refreshInspector(block), 0);
    EXPECT_STREQ(call().value(block), "66 (0x00000042)");
    EXPECT_EQ(call().inspFlags(block) & 0x4, 0u);
}

// A window's texts stay as they were stored: a refresh writes the new value behind the old one, and an item query
// leaves the window's own texts alone. Only the texts of the last item go with the next query.
TEST_F(Inspector, TextsStayAsStoredUntilTheirWindowIsInspectedAnew)
{
    ASSERT_EQ(call().inspect("v", block, 0, 0, 255, 0), 0);
    const char* title = call().titleLine(block);
    const char* type = call().typeName(block);
    const char* value = call().value(block);
    const char* where = call().address(block);
    const std::string address = where;
    ASSERT_STREQ(value, "65 (0x00000041)");
    ASSERT_TRUE(program.run_to(13)) << program.failure;
    ASSERT_EQ(call().refreshInspector(block), 0);
    EXPECT_STREQ(call().value(block), "66 (0x00000042)");
    EXPECT_STREQ(value, "65 (0x00000041)");
    EXPECT_EQ(call().titleLine(block), title);
    EXPECT_STREQ(title, "v");
    EXPECT_STREQ(type, "int");
    EXPECT_EQ(where, address);
    EXPECT_EQ(call().address(block), address);

    ASSERT_EQ(call().inspect("*pq", block, 0, 0, 255, 0), 0);
    title = call().titleLine(block);
    value = call().value(block);
    const std::string shown = value;
    const char *name = nullptr, *member_type = nullptr, *member_value = nullptr;
    uint32_t at = 0, flags = 0;
    ASSERT_EQ(call().getMember(block, 0, &name, &member_type, &member_value, &at, &flags), 0);
    EXPECT_STREQ(name, "x");
    EXPECT_STREQ(member_value, "2 (0x00000002)");
    ASSERT_EQ(call().getMember(block, 2, &name, &member_type, &member_value, &at, &flags), 0);
    EXPECT_STREQ(name, "flag : 3");
    EXPECT_STREQ(title, "*pq");
    EXPECT_EQ(value, shown);

    // A window opened from a member is titled after its parent, and keeps that title through the parent's queries.
    void* child = nullptr;
    call().newInspector(&child);
    ASSERT_EQ(call().inspect("pq", block, 0, 0, 255, 0), 0);
    ASSERT_EQ(call().subInspect(block, child, 0, 1), 0);
    const char* child_title = call().titleLine(child);
    EXPECT_STREQ(child_title, "pq->c");
    ASSERT_EQ(call().getMember(block, 0, &name, &member_type, &member_value, &at, &flags), 0);
    ASSERT_EQ(call().refreshInspector(child), 0);
    EXPECT_STREQ(child_title, "pq->c");
    EXPECT_STREQ(call().value(child), "'a' 97 (0x61)");
    call().deleteInspector(child);
}

TEST_F(Inspector, AModuleLoadedAgainMakesItsWindowsStale)
{
    ASSERT_EQ(call().inspect("*pq", block, 0, 0, program.module, 0), 0);
    ASSERT_EQ(member(block, 0).status, 0);
    EXPECT_EQ(call().verifyInspector(block), 0);

    // The debugger lets the module go, the file changes, and its debug information is read anew.
    call().releaseModule(program.module, 0);
    const std::string image = program.workspace.path("t.exe");
    std::filesystem::last_write_time(image, std::filesystem::last_write_time(image) + std::chrono::seconds(10));
    uint32_t entry = 0;
    int32_t no_information = 1;
    ASSERT_GE(call().loadModule(image.c_str(), 0, nullptr, &entry, 0x400000, -1, &no_information), 0);
    EXPECT_EQ(call().verifyInspector(block), 1);
    EXPECT_EQ(member(block, 0).status, 2);
    EXPECT_EQ(call().refreshInspector(block), 2);

    ASSERT_EQ(call().inspect("*pq", block, 0, 0, program.module, 0), 0); // inspected anew, it reads the new one
    EXPECT_EQ(member(block, 0).value, "1 (0x00000001)");
    EXPECT_EQ(call().verifyInspector(block), 0);
}

// A window's record and its texts share one block of 128 KB. A value text that would pass its end is cut there; the
// operation that then finds no room is abandoned with status 2 and the flag 0x80000, which refuses item queries
// until the window is inspected anew.
constexpr std::string_view crowded_program = R"(int many[70000];
char letters[200000];
int small = 7;
int main(void)
{
    int i;
    for (i = 0; i < 200000; ++i)
        letters[i] = 'x';
    return many[0] + letters[0] + small;
}
)";

TEST(InspectorBlock, ATextThatFillsTheBlockAbandonsTheOperation)
{
    constexpr uint32_t out_of_room = 0x80000;
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(crowded_program), 9)) << program.failure;
    IDbEval32& call = program.call();
    void* block = nullptr;
    call.newInspector(&block);
    ASSERT_NE(block, nullptr);

    // The elements' text is cut where the block ends; the window stands, but its first item finds no room.
    ASSERT_EQ(call.inspect("many", block, 0, 0, 255, 0), 0);
    const std::string elements = call.value(block);
    EXPECT_TRUE(elements.starts_with("{0,0,0,")) << elements.substr(0, 32);
    EXPECT_GT(elements.size(), 0x1F000u);
    EXPECT_LT(elements.size(), 0x21000u - 12); // the reservation's pages less the block's header
    EXPECT_FALSE(elements.ends_with("}"));
    EXPECT_EQ(call.inspFlags(block) & out_of_room, 0u);
    const char *name = nullptr, *type = nullptr, *value = nullptr;
    uint32_t address = 0, flags = 0;
    EXPECT_EQ(call.getMember(block, 0, &name, &type, &value, &address, &flags), 2);
    EXPECT_EQ(call.inspFlags(block) & out_of_room, out_of_room);
    EXPECT_EQ(call.getMember(block, 1, &name, &type, &value, &address, &flags), 2); // refused from now on
    EXPECT_EQ(call.memberCount(block), 70000u);                                     // what was filled stays

    // A string that fills the block leaves no room for its short value behind the address: the inspection itself is
    // abandoned, and so is every refresh of it.
    ASSERT_EQ(call.inspect("letters", block, 0, 0, 255, 0), 2);
    EXPECT_EQ(call.inspFlags(block) & out_of_room, out_of_room);
    EXPECT_TRUE(std::string_view(call.value(block)).starts_with(" \"xxxx"));
    EXPECT_EQ(call.getMember(block, 0, &name, &type, &value, &address, &flags), 2);
    EXPECT_EQ(call.refreshInspector(block), 2);
    EXPECT_EQ(call.inspFlags(block) & out_of_room, out_of_room);

    // The same window inspected anew has its room again.
    ASSERT_EQ(call.inspect("small", block, 0, 0, 255, 0), 0);
    EXPECT_EQ(call.inspFlags(block) & out_of_room, 0u);
    EXPECT_STREQ(call.value(block), "7 (0x00000007)");
    call.deleteInspector(block);
}

} // namespace
} // namespace qz::test
