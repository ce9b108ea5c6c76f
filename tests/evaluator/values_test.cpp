// Values that are more than their bytes: the Pascal-family library's strings, currencies, variants and sets, which
// show what they hold; pointers to members and closures, which show what they name; properties, read and written
// through their accessors.
#include "tests/evaluator/stopped_program.h"

#include <gmock/gmock.h>

#include <array>
#include <vector>

namespace qz::test {
namespace {

constexpr std::string_view library_program = R"(namespace System {
class AnsiString { public: char *Data; };
class Currency { public: __int64 Val; };
class TDateTimeBase { public: double Val; }; class IDispatch { public: int refs; };
class Variant { public: unsigned short VType; short pad[3]; union { int VInteger; double VDouble; char *VString; } v; };
template <class T, unsigned char minEl, unsigned char maxEl> class Set {
public:
    unsigned char Data[((maxEl / 8) - (minEl / 8) + 1)];
};
}
using namespace System;
enum Colour { red, green, blue };
struct Shape { int id, kind; int get() { return id; } void tell(int v) { id = v; } };
struct Holder { AnsiString name; Currency price; };
AnsiString name, none;
Currency money;
Variant whole, real, text, odd, empty, date, dispatch;
Set<char, 0, 15> letters;
Set<Colour, 0, 2> colours;
int Shape::*member = &Shape::kind;
int Shape::*no_member = 0;
int (Shape::*method)() = &Shape::get;
void (__closure *handler)(int);
Shape shape;
Holder holder;
struct Root { int r; };
struct Leaf : virtual Root { int l; };
Leaf leaf;
int Leaf::*in_leaf = &Leaf::l, Leaf::*in_root = &Leaf::r;
int main()
{
    name.Data = "text"; money.Val = 12345; letters.Data[0] = 5; letters.Data[1] = 0x80; colours.Data[0] = 6;
    whole.VType = 3; whole.v.VInteger = 77; real.VType = 5; real.v.VDouble = 2.5;
    text.VType = 256; text.v.VString = "str"; odd.VType = 99; empty.VType = 1;
    date.VType = 7; date.v.VDouble = 1.5; dispatch.VType = 9; dispatch.v.VInteger = 5; holder.name = name; holder.price = money;
    handler = shape.tell; leaf.l = 6; leaf.r = 7; shape.kind = 2;
    handler(4);
    return (shape.*method)() + shape.*member;
}
)";

TEST(LibraryValues, ShowWhatTheyHold)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(library_program), 38, "t.cpp")) << program.failure;
    const std::pair<const char*, const char*> cases[] = {
        {"name", "\"text\""},
        {"none", "NULL"},
        {"money", "12345"}, // as it is kept: ten thousand times the amount
        {"whole", "77"},
        {"real,r", "VDouble:2.5"},
        {"text", "\"str\""},
        {"odd", "????"},
        {"date,r", "VDate:{ Val:1.5 }"},        // a date is the library's date class
        {"dispatch,r", "VDispatch:{ refs:5 }"}, // and a dispatch interface its interface class

        {"letters", "\"\\x05\x80\" : '\\0', '\\x02', '\\x0F'"},
        {"colours", "\"\\x06\" : 1 /* green */, 2 /* blue */"},
        {"holder,r", "{ name:\"text\", price:12345 }"},
        {"member", "&Shape::kind"},
        {"no_member", "NULL"},
        {"method", "Shape::get"},
        {"handler", "{Shape::tell,:"}, // and the object's address
    };
    for (const auto& [text, expected] : cases)
        EXPECT_THAT(program.eval(text), testing::StartsWith(expected)) << text;
    EXPECT_EQ(program.eval("handler"), "{Shape::tell," + program.eval("&shape") + "}");
    // A closure takes no store, and says so.
    char result[64] = {};
    EXPECT_EQ(program.call().modify("0", result, sizeof result), 1);
    EXPECT_EQ(program.eval("handler"), "{Shape::tell," + program.eval("&shape") + "}");
    // Pointers to data members lead into the object, also in a class with a virtual base.
    EXPECT_EQ(program.eval("shape.*member"), "2");
    EXPECT_EQ(program.eval("(&shape)->*member = 12"), "12");
    EXPECT_EQ(program.eval("shape.kind"), "12");
    EXPECT_EQ(program.eval("leaf.*in_leaf"), "6");
    EXPECT_EQ(program.eval("leaf.*in_root"), "7"); // through the pointer to the virtual base
    EXPECT_EQ(program.eval("shape.*no_member"), program.eval("*(int *)((char *)&shape - 1)"));
    EXPECT_EQ(program.eval("empty"), ""); // an empty variant holds no value
}

// The library's classes declared and never defined: the debug information names them and gives them no members, so
// the evaluator lays them out as the library does.
constexpr std::string_view declared_library_program =
    R"(namespace System { class AnsiString; class Currency; class Variant; }
struct RawString { char *data; } raw_string = { "text" };
struct RawCurrency { __int64 units; } raw_currency = { 12345 };
struct RawVariant { unsigned short type; short pad[3]; int value; int more; } raw_variant = { 3, {0}, 77, 0 };
System::AnsiString *name = (System::AnsiString *)&raw_string;
System::Currency *money = (System::Currency *)&raw_currency;
System::Variant *variant = (System::Variant *)&raw_variant;
int main()
{
    return name != 0 && money != 0 && variant != 0;
}
)";

TEST(LibraryValues, ClassesWithoutMembersGetTheLibrarysLayout)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(declared_library_program), 10, "t.cpp")) << program.failure;
    const std::pair<const char*, const char*> cases[] = {
        {"name->Data", "\"text\""},
        {"*name", "\"text\""},
        {"money->Val", "12345"},
        {"variant->VType", "3"},
        {"variant->VData.VInteger", "77"},
        {"variant->VData.VSmallInt", "77"},
        {"*variant", "77"},
        {"sizeof(variant->VData)", "8"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(program.eval(text), expected) << text;
    EXPECT_THAT(program.eval("name->Nothing"), testing::StartsWith("1: E"));
}

// An inspector window over such a class lists the members of the library's layout: a currency shows its value, and
// its units typed as the currency they are.
TEST(LibraryValues, AnInspectorListsTheLayoutOfAClassWithoutMembers)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(declared_library_program), 10, "t.cpp")) << program.failure;
    IDbEval32& call = program.call();
    void* block = nullptr;
    call.newInspector(&block);
    ASSERT_NE(block, nullptr);
    const struct {
        const char* expression;
        const char* value;
        std::vector<std::array<const char*, 3>> members; // name, type, value
    } windows[] = {
        {"*money", "12345", {{"Val", "Currency", "12345 (0x0000000000003039)"}}},
        {"*name", "\"text\"", {{"Data", "char *", nullptr}}},
        {"*variant", "77 (0x0000004D)", {{"VType", "unsigned short", "3U (0x0003)"}, {"VData", nullptr, nullptr}}},
    };
    for (const auto& [expression, value, members] : windows) {
        SCOPED_TRACE(expression);
        ASSERT_EQ(call.inspect(expression, block, 0, 0, 255, 0), 0);
        EXPECT_STREQ(call.value(block), value);
        ASSERT_EQ(call.memberCount(block), members.size());
        for (size_t i = 0; i < members.size(); ++i) {
            const char *name = nullptr, *type = nullptr, *text = nullptr;
            uint32_t address = 0, flags = 0;
            ASSERT_EQ(call.getMember(block, int32_t(i), &name, &type, &text, &address, &flags), 0) << i;
            EXPECT_STREQ(name, members[i][0]);
            if (members[i][1]) {
                EXPECT_STREQ(type, members[i][1]);
            }
            if (members[i][2]) {
                EXPECT_STREQ(text, members[i][2]);
            }
            EXPECT_NE(address, 0u);
        }
    }
    // The units can be changed through the window, as the program would change them.
    ASSERT_EQ(call.inspect("*money", block, 0, 0, 255, 0), 0);
    EXPECT_EQ(call.changeInspectValue(block, 0, "20000"), 0);
    EXPECT_EQ(program.eval("money->Val"), "20000");
    call.deleteInspector(block);
}

constexpr std::string_view property_program = R"(struct Counter {
    int pad, count;
    int get_count() { return count * 10; }
    void set_count(int v) { count = v + 1; }
    int broken() { return *(int *)0; }
    int part(int i) { return count * 100 + i; }
    int item(int i) { return i * 7; }
    __property int Count = { read = get_count, write = set_count };
    __property int Raw = { read = count };
    __property int Bad = { read = broken };
    __property int Third = { read = part, index = 3 };
    __property int Items[int i] = { read = item };
};
Counter c;
int main()
{
    c.Count = 4;
    return c.Count + c.Raw + c.Bad + c.Third + c.Items[1];
}
)";

TEST(Properties, ReadAndWrittenByTheirAccessors)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(property_program), 18, "t.cpp")) << program.failure;
    EXPECT_EQ(program.eval("c.count"), "5");
    EXPECT_EQ(program.eval("c.Third"), "503"); // the accessor takes the property's index
    EXPECT_EQ(program.eval("c.Items[6]"), "42");
    EXPECT_EQ(program.eval("c.Count", false), "50"); // a read, even where side effects are not allowed
    EXPECT_EQ(program.eval("c.Raw + c.Count"), "55");
    // A property whose read fails leaves the ones after it readable.
    EXPECT_EQ(program.eval("c,r"), "{ pad:0, count:5, Count:50, Raw:5, Bad:????, Third:503, Items:???? }");
    EXPECT_THAT(program.eval("c.Bad"), testing::StartsWith("1: E2122 "));

    char result[64] = {};
    ASSERT_EQ(program.eval("c.Count"), "50");
    EXPECT_EQ(program.call().modify("7", result, sizeof result), 0) << result;
    EXPECT_STREQ(result, "80"); // stored through the write accessor, then read again
    EXPECT_EQ(program.eval("c.count"), "8");
    ASSERT_EQ(program.eval("c.Raw"), "8");
    EXPECT_EQ(program.call().modify("7", result, sizeof result), 1); // it has no write accessor
    EXPECT_EQ(program.eval("c.count"), "8");
}

// Once the program is built its accessor's debug name "Base_get" becomes "Class.get" (of the same length): the class
// part picks, among the property's class and its bases, the class whose method is meant.
constexpr std::string_view named_accessor_program = R"(struct Base {
    int count;
    int get() { return count + 1; }
    int Base_get() { return 0; }
};
struct Cntr : Base {
    int get() { return count + 2; }
    __property int Via = { read = Base_get };
};
Cntr c;
int main()
{
    c.count = 40;
    return c.get() + c.Base::get() + c.Base_get() + c.Via;
}
)";

TEST(Properties, AccessorNamedWithItsClass)
{
    const struct {
        const char* class_part;
        const char* value;
    } cases[] = {
        {"Base", "41"}, // the base class's method, though the class has one of that name too
        {"Cntr", "42"}, // the class itself
        {"Bxse", "42"}, // no such class: the method of the property's own class
    };
    for (const auto& each : cases) {
        StoppedProgram program;
        const std::string patch = std::string("s/Base_get/") + each.class_part + ".get/g";
        ASSERT_TRUE(program.start(std::string(named_accessor_program), 14, "t.cpp",
                                  "qzc32 -q -w- -v t.cpp && perl -0777 -pi -e '" + patch + "' t.zds"))
            << program.failure;
        EXPECT_EQ(program.eval("c.Via"), each.value) << each.class_part;
    }
}

constexpr std::string_view automated_program = R"(class __declspec(ostrelclass) TObject {
public:
    __fastcall TObject() {}
    virtual __fastcall ~TObject() {}
};
class TGauge : public TObject {
    int level;
    int __fastcall get_level() { return level; }
    void __fastcall set_level(int value) { level = value; }
public:
    __fastcall TGauge() : level(4) {}
__automated:
    __property int Level = {read = get_level, write = set_level, dispid = 3};
    __property int Peek = {read = get_level, dispid = 4};
};
int main()
{
    TGauge *gauge = new TGauge;
    int level = gauge->Level;
    delete gauge;
    return level - 4;
}
)";

// An automated property is reached through its dispatch identifier: the value of its object names its accessors.
TEST(Properties, AutomatedOnesShownByTheirAccessors)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(automated_program), 20, "t.cpp")) << program.failure;
    EXPECT_THAT(program.eval("*gauge,r"),
                testing::EndsWith("Level:{Getter:get_level ,Setter:set_level}, Peek:{Getter:get_level} }"));
}

} // namespace
} // namespace qz::test
