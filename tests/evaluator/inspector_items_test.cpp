// Inspector windows of what a class, a namespace and a function hold: methods with their overloads and virtual
// dispatch, properties with their accessors, the names of a namespace, the overloads and parameters of a function,
// and the local variables of any frame of the call stack, across two stops of a program.
#include "tests/evaluator/stopped_program.h"

#include <gmock/gmock.h>

namespace qz::test {
namespace {

struct Item {
    int32_t status = 2;
    std::string name, type, value;
    uint32_t address = 0, flags = 0;
};

class Windows {
public:
    explicit Windows(StoppedProgram& program) : program_(program) {}
    ~Windows()
    {
        for (void* block : blocks_)
            program_.call().deleteInspector(block);
    }

    void* open()
    {
        void* block = nullptr;
        program_.call().newInspector(&block);
        blocks_.push_back(block);
        return block;
    }

    Item member(void* block, int32_t index)
    {
        const char *name = nullptr, *type = nullptr, *value = nullptr;
        Item item;
        item.status = program_.call().getMember(block, index, &name, &type, &value, &item.address, &item.flags);
        if (item.status == 0)
            item.name = name, item.type = type, item.value = value;
        return item;
    }

    Item property(void* block, int32_t index)
    {
        const char *name = nullptr, *type = nullptr, *value = nullptr;
        Item item;
        item.status = program_.call().getProperty(block, index, &name, &type, &value, &item.flags);
        if (item.status == 0)
            item.name = name, item.type = type, item.value = value;
        return item;
    }

    Item method(void* block, int32_t index)
    {
        const char *name = nullptr, *type = nullptr, *address = nullptr;
        Item item;
        item.status = program_.call().getMethod(block, index, &name, &type, &address, &item.address, &item.flags);
        if (item.status == 0)
            item.name = name, item.type = type, item.value = address;
        return item;
    }

    std::vector<std::string> member_names(void* block)
    {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < program_.call().memberCount(block); ++i)
            names.push_back(member(block, int32_t(i)).name);
        return names;
    }

    // The methods of that name, in list order.
    std::vector<Item> methods_named(void* block, std::string_view name)
    {
        std::vector<Item> found;
        for (uint32_t i = 0; i < program_.call().methodCount(block); ++i)
            if (Item item = method(block, int32_t(i)); item.name == name)
                found.push_back(item);
        return found;
    }

    std::string symbol_at(uint32_t address)
    {
        char text[256] = {};
        program_.call().describeSymbol(address, text, sizeof text);
        return text;
    }

private:
    StoppedProgram& program_;
    std::vector<void*> blocks_;
};

constexpr std::string_view class_program = R"(struct Base {
    int b;
    virtual int id() { return 1; }
};
struct Shape : Base {
    Shape() : w(2), h(3) {}
    int id() { return 2; }
    int scale(int k) { return w * k; }
    int scale(int k, int l) { return w * k + l; }
    int area() { return w * h; }
    static int made;
    int w, h;
    __property int Width = {read = w, write = w};
    __property int Area = {read = area};
};
int Shape::made = 1;
Shape shape;
Base *as_base = &shape;
int main()
{
    shape.b = 4;
    return as_base->id() + shape.scale(1) + shape.scale(1, 2) + shape.Area + shape.Width;
}
)";

TEST(InspectorItems, MethodsOverloadsAndPropertiesOfAClass)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(class_program), 22, "t.cpp")) << program.failure;
    IDbEval32& call = program.call();
    Windows windows(program);
    void* block = windows.open();
    ASSERT_EQ(call.inspect("shape", block, 0, 0, 255, 0), 0);
    EXPECT_THAT(windows.member_names(block), testing::ElementsAre("made", "w", "h", "Base::b"));
    EXPECT_EQ(windows.member(block, 0).type, "static int");
    EXPECT_EQ(windows.member(block, 3).value, "4 (0x00000004)");

    // Two overloads, each at its own code.
    const std::vector<Item> scales = windows.methods_named(block, "scale");
    ASSERT_EQ(scales.size(), 2u);
    EXPECT_EQ(scales[0].type, "int(int)");
    EXPECT_EQ(scales[1].type, "int(int,int)");
    EXPECT_EQ(windows.symbol_at(scales[0].address), "Shape::scale(int)");
    EXPECT_EQ(windows.symbol_at(scales[1].address), "Shape::scale(int,int)");
    EXPECT_NE(scales[0].address, scales[1].address);
    char address_text[16];
    std::snprintf(address_text, sizeof address_text, ":%08X", scales[1].address);
    EXPECT_EQ(scales[1].value, address_text);
    EXPECT_EQ(scales[1].flags, 2u);
    EXPECT_EQ(windows.methods_named(block, "Shape()").at(0).type, "()"); // a constructor by its parameters
    ASSERT_EQ(windows.methods_named(block, "Base::id").size(), 1u);      // inherited, with its class

    // A virtual method through a pointer to the base: the object's table names the derived class's code.
    ASSERT_EQ(call.inspect("as_base", block, 0, 0, 255, 0), 0);
    const std::vector<Item> ids = windows.methods_named(block, "id");
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].type, "virtual int()");
    EXPECT_EQ(windows.symbol_at(ids[0].address), "Shape::id()");

    // Properties follow the data members: one read from a field, one whose reader is a method and is not run.
    ASSERT_EQ(call.inspect("shape", block, 0, 0, 255, 0), 0);
    ASSERT_EQ(call.propertyCount(block), 2u);
    const Item width = windows.property(block, 0);
    EXPECT_EQ(width.name, "Width");
    EXPECT_EQ(width.value, "2 (0x00000002)   (read=w write=w)");
    EXPECT_EQ(width.flags, 3u);
    const Item area = windows.property(block, 1);
    EXPECT_EQ(area.value, "(read=area)");
    EXPECT_EQ(area.flags, 0x800u);
    EXPECT_EQ(windows.property(block, 2).status, 2);
    EXPECT_EQ(windows.member(block, 6).status, 2); // past members and properties
    EXPECT_EQ(call.changePropertyValue(block, 0, "9"), 0);
    EXPECT_EQ(program.eval("shape.w"), "9");
    EXPECT_EQ(call.changePropertyValue(block, 1, "9"), 1);      // no writer
    call.setInspectOptions(block, 0x10 | 0x01 | 0x80, 0, 0, 0); // read methods are called now
    EXPECT_THAT(windows.property(block, 1).value, testing::EndsWith("   (read=area)"));

    // Sorted by name; without inherited members the base's are left out of the count.
    call.setInspectOptions(block, 0x40 | 0x80, 0, 0, 0);
    EXPECT_THAT(windows.member_names(block), testing::ElementsAre("h", "made", "w"));
    EXPECT_TRUE(windows.methods_named(block, "Base::id").empty());
    call.setInspectOptions(block, 0x01 | 0x40 | 0x80, 0, 0, 0);
    EXPECT_THAT(windows.member_names(block), testing::ElementsAre("Base::b", "h", "made", "w"));
    ASSERT_EQ(call.inspect("shape", block, 0, 0, 255, 0), 0); // the sorting stays with the window
    EXPECT_THAT(windows.member_names(block), testing::ElementsAre("Base::b", "h", "made", "w"));
    // A property inspected by itself shows what its reader gives.
    for (const auto& [text, value] : {std::pair{"shape.Width", "9 (0x00000009)"}, {"shape.Area", "27 (0x0000001B)"}}) {
        ASSERT_EQ(call.inspect(text, block, 0, 0, 255, 0), 0) << text << ": " << call.lastErrorText();
        EXPECT_STREQ(call.value(block), value) << text;
        EXPECT_STREQ(call.address(block), "property") << text;
    }
    // One with a writer is changed through it; one without is not.
    EXPECT_EQ(call.changeInspectValue(block, 0, "5"), 1);
    ASSERT_EQ(call.inspect("shape.Width", block, 0, 0, 255, 0), 0);
    EXPECT_EQ(call.inspFlags(block) & 0x8, 0x8u);
    EXPECT_EQ(call.changeInspectValue(block, 0, "4"), 0) << call.lastErrorText();
    EXPECT_EQ(program.eval("shape.w"), "4");
    // A property named by its class alone has no value: the window names its accessor methods and its type.
    const std::tuple<const char*, const char*, const char*> without_object[] = {
        {"Shape::Area", "Getter:area", "int __property[int]"},
        {"Shape :: Width", "", "int __property[int]"}, // read and written through a field: no method to name
    };
    for (const auto& [text, value, type] : without_object) {
        ASSERT_EQ(call.inspect(text, block, 0, 0, 255, 0), 0) << text << ": " << call.lastErrorText();
        EXPECT_STREQ(call.value(block), value) << text;
        EXPECT_STREQ(call.typeName(block), type) << text;
        EXPECT_STREQ(call.address(block), "") << text;
    }
    EXPECT_EQ(call.inspect("Shape::nothing", block, 0, 0, 255, 0), 1);
}

constexpr std::string_view function_program = R"(namespace shapes {
int count = 3;
int twice(int x) { return 2 * x; }
}
int g(int x)
{
    return x + 1;
}
int g(double x) { return 2; }
int none() { return 0; }
int main()
{
    return g(1) + g(2.0) + shapes::twice(2) + none();
}
)";

TEST(InspectorItems, NamespacesAndFunctions)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(function_program), 13, "t.cpp")) << program.failure;
    IDbEval32& call = program.call();
    Windows windows(program);
    void* block = windows.open();

    ASSERT_EQ(call.inspect("shapes", block, 0, 0, 255, 0), 0);
    EXPECT_EQ(call.inspFlags(block) & 0x10000, 0x10000u);
    EXPECT_EQ(call.inspKind(block), 0u);
    ASSERT_EQ(call.memberCount(block), 1u);
    const Item count = windows.member(block, 0);
    EXPECT_EQ(count.name, "count");
    EXPECT_EQ(count.value, "3 (0x00000003)");
    ASSERT_EQ(call.methodCount(block), 1u);
    const Item twice = windows.method(block, 0);
    EXPECT_EQ(twice.name, "twice(int)");
    EXPECT_EQ(twice.type, "int(int)");
    EXPECT_EQ(windows.symbol_at(twice.address), "shapes::twice(int)");

    // A function: its parameters, and where its code begins.
    ASSERT_EQ(call.inspect("none", block, 0, 0, 255, 0), 0);
    EXPECT_EQ(call.inspKind(block), 2u);
    EXPECT_STREQ(call.typeName(block), "int()");
    EXPECT_EQ(call.objectSourcePos(block).line, 10);
    ASSERT_EQ(call.memberCount(block), 1u);
    EXPECT_EQ(windows.member(block, 0).name, "void");

    // An overloaded one lists its overloads; each opens a window of its own.
    ASSERT_EQ(call.inspect("g", block, 0, 0, 255, 0), 0);
    EXPECT_EQ(call.inspKind(block), 0u);
    EXPECT_EQ(call.inspFlags(block) & 0x20000, 0x20000u);
    ASSERT_EQ(call.memberCount(block), 2u);
    EXPECT_EQ(windows.member(block, 0).type, "int(int)");
    const Item with_double = windows.member(block, 1);
    EXPECT_EQ(with_double.type, "int(double)");
    EXPECT_EQ(windows.symbol_at(with_double.address), "g(double)");
    void* overload = windows.open();
    ASSERT_EQ(call.subInspect(block, overload, 0, 1), 0);
    EXPECT_EQ(call.inspKind(overload), 2u);
    EXPECT_EQ(call.inspFlags(overload) & 0x80, 0x80u);
    EXPECT_EQ(call.objectSourcePos(overload).line, 9);
    const Item parameter = windows.member(overload, 0);
    EXPECT_EQ(parameter.name, "double x");
    EXPECT_EQ(parameter.value, ""); // no frame of it is active

    // Stopped inside g(int), its window shows the parameter's value.
    ASSERT_TRUE(program.run_to(7)) << program.failure;
    ASSERT_EQ(call.inspect("g", block, 0, 0, 255, 0), 0);
    ASSERT_EQ(call.subInspect(block, overload, 0, 0), 0);
    const Item active = windows.member(overload, 0);
    EXPECT_EQ(active.name, "int x");
    EXPECT_EQ(active.value, "1 (0x00000001)");
    EXPECT_EQ(active.flags, 3u);
    EXPECT_EQ(call.objectSourcePos(overload).line, 5);
}

constexpr std::string_view locals_program = R"(int f(int n)
{
    static int calls;
    int twice = n * 2 + 0 * ++calls;
    {
        int inner = twice + 1;
        if (n > 1)
            return f(n - 1) + inner;
        return inner;
    }
}
int main(void)
{
    int top = 2;
    return f(top) + f(top + 1) > 0 ? 0 : 1;
}
)";

TEST(InspectorItems, LocalsOfEachFrameAcrossTwoStops)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(locals_program), 9)) << program.failure;
    IDbEval32& call = program.call();
    Windows windows(program);
    void* innermost = windows.open();
    void* outer = windows.open();
    void* third = windows.open();
    ASSERT_EQ(call.inspectLocals(innermost, 0, 0, 255, 1), 0);
    EXPECT_STREQ(call.titleLine(innermost), "Local Variables");
    EXPECT_STREQ(call.address(innermost), "function:  int f(int)");
    EXPECT_EQ(call.inspFlags(innermost) & 0x410, 0x410u);
    // The innermost block first; the static local at its own address.
    EXPECT_THAT(windows.member_names(innermost), testing::ElementsAre("inner", "n", "twice", "calls"));
    EXPECT_EQ(windows.member(innermost, 3).value, "2 (0x00000002)");
    EXPECT_EQ(windows.member(innermost, 0).value, "3 (0x00000003)");
    EXPECT_EQ(windows.member(innermost, 1).value, "1 (0x00000001)");

    ASSERT_EQ(call.inspect("$LOCALS", outer, 0, 0, 255, 2), 0);
    EXPECT_EQ(windows.member(outer, 0).value, "5 (0x00000005)");
    EXPECT_EQ(windows.member(outer, 1).value, "2 (0x00000002)");
    ASSERT_EQ(call.inspectLocals(third, 0, 0, 255, 3), 0);
    EXPECT_STREQ(call.address(third), "function:  int main()");
    EXPECT_THAT(windows.member_names(third), testing::ElementsAre("top"));

    // A local opens a window of its own and can be changed in place.
    void* child = windows.open();
    ASSERT_EQ(call.subInspect(innermost, child, 0, 1), 0);
    EXPECT_STREQ(call.originalString(child), "n");
    EXPECT_STREQ(call.value(child), "1 (0x00000001)");
    EXPECT_EQ(call.changeInspectValue(innermost, 0, "40"), 0);
    EXPECT_EQ(program.eval("inner"), "40");
    EXPECT_EQ(windows.member(innermost, 4).status, 2);

    // The second call from main goes one level deeper: the same windows show the new frames.
    ASSERT_TRUE(program.run_to(4)) << program.failure;
    ASSERT_TRUE(program.run_to(9)) << program.failure;
    ASSERT_EQ(call.refreshInspector(innermost), 0);
    EXPECT_EQ(windows.member(innermost, 0).value, "3 (0x00000003)");
    ASSERT_EQ(call.refreshInspector(third), 0);
    EXPECT_STREQ(call.address(third), "function:  int f(int)");
    EXPECT_THAT(windows.member_names(third), testing::ElementsAre("inner", "n", "twice", "calls"));
    EXPECT_EQ(windows.member(third, 1).value, "3 (0x00000003)");
    EXPECT_EQ(windows.member(third, 3).value, "5 (0x00000005)");
}

constexpr std::string_view value_program = R"(struct Bits { unsigned low : 4; unsigned mid : 3; };
struct Quad { int x, y, z, w; };
struct Bits bits = { 1, 5 };
struct Quad make(int x) { struct Quad q; q.x = x; q.y = x + 1; q.z = q.w = 0; return q; }
int main(void)
{
    return bits.mid + make(1).y;
}
)";

TEST(InspectorItems, BitFieldsAndClassResults)
{
    StoppedProgram program;
    ASSERT_TRUE(program.start(std::string(value_program), 7, "t.c")) << program.failure;
    IDbEval32& call = program.call();
    Windows windows(program);
    void* block = windows.open();
    ASSERT_EQ(call.inspect("bits.mid", block, 0, 0, 255, 0), 0);
    char address[40];
    std::snprintf(address, sizeof address, ":%08X [bits 4..6]", call.getSymbolAddress(program.module, "bits"));
    EXPECT_STREQ(call.address(block), address);
    EXPECT_STREQ(call.value(block), "5 (0x00000005)");
    EXPECT_EQ(call.inspFlags(block) & 0x8, 0x8u);
    EXPECT_EQ(call.changeInspectValue(block, 0, "2"), 0);
    EXPECT_EQ(program.eval("bits.mid"), "2");
    EXPECT_EQ(program.eval("bits.low"), "1"); // the bits beside it stay

    // What a called function returned is a temporary: shown, never changed.
    ASSERT_EQ(call.inspect("make(7)", block, 0, 0, 255, 0), 0) << call.lastErrorText();
    EXPECT_EQ(call.inspFlags(block) & 0x100000, 0x100000u);
    const Item y = windows.member(block, 1);
    EXPECT_EQ(y.value, "8 (0x00000008)");
    EXPECT_EQ(y.flags, 2u);
    void* child = windows.open();
    ASSERT_EQ(call.subInspect(block, child, 0, 0), 0);
    EXPECT_STREQ(call.originalString(child), "make(7).x");
    EXPECT_STREQ(call.value(child), "7 (0x00000007)");
    EXPECT_EQ(call.inspFlags(child) & 0x100008, 0x100000u);
}

} // namespace
} // namespace qz::test
