// Compiler types back to debug type indices: every type of a program imported and exported again gives the index
// that it came from, or one of a synthesised record that imports as the same type.
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/ide/evaluator.h"
#include "platform/debug_format.h"
#include "tests/evaluator/no_program.h"
#include "tests/harness/workspace.h"

#include <gtest/gtest.h>

namespace qz::test {
namespace {

using namespace debuginfo;
using debug_format::Leaf;

constexpr std::string_view typed_program = R"(struct Point { int x, y; };
enum Colour { red, green };
union Word { int i; char c[4]; };
class Shape { public: virtual int area() { return w; } int w; };
const char *name = "p";
const Point origin = { 0, 0 };
Point points[3];
Point *where = points;
Colour colour = green;
Word word;
Shape shape;
int **indirect;
int (*callback)(int) = 0;
int twice(int x) { return 2 * x; }
int main() { return twice(points[0].x) + shape.area() + word.i + colour + origin.x + *name - 'p' + (callback != 0); }
)";

class TypeExport : public testing::Test {
protected:
    void SetUp() override
    {
        workspace.write("t.cpp", std::string(typed_program));
        ASSERT_EQ(workspace.run("qzc32 -q -v t.cpp").status, 0);
        object = DbEval32InitProc(&services, 0);
        ASSERT_NE(object, nullptr);
        object->setServices(&services);
        object->enterContext();
        uint32_t entry = 0;
        int32_t no_information = 1;
        slot = object->loadModule(workspace.path("t.exe").c_str(), 0, nullptr, &entry, 0x400000, -1, &no_information);
        ASSERT_GE(slot, 0);
        ASSERT_EQ(no_information, 0);
        object->enterContext();
        ASSERT_NE(reader().select_debug_module(slot), nullptr);
    }

    void TearDown() override
    {
        if (object)
            object->destroy();
    }

    ide::DbEval32& evaluator() { return static_cast<ide::DbEval32&>(*object); }
    DebugReader& reader() { return evaluator().reader(); }
    TypeIndex in_module(TypeIndex local) const { return TypeIndex(slot + 1) << 24 | local; }
    size_t synthesised() { return reader().current_module()->synthesised_types.size(); }
    TypeIndex index_of_global(const char* name)
    {
        for (const DebugSymbol* symbol : reader().global_list())
            if (reader().debug_name_display(symbol->name) == name)
                return symbol->type;
        return 0;
    }

    Workspace workspace;
    NoProgram services{dbeval_required_services_version}; // converting types needs only the debug information
    IDbEval32* object = nullptr;
    int32_t slot = -1;
};

TEST_F(TypeExport, EveryTypeOfTheProgramComesBack)
{
    const size_t count = reader().current_module()->type_offsets.size();
    ASSERT_GT(count, 10u);
    int kept = 0, synthesised_again = 0;
    for (TypeIndex local = first_record_index; local < first_record_index + count; ++local) {
        const TypeIndex index = in_module(local);
        const uint16_t leaf = reader().debug_type_leaf(index);
        if (leaf >= static_cast<uint16_t>(Leaf::argument_list) || leaf == static_cast<uint16_t>(Leaf::table_shape))
            continue; // lists and shapes are parts of types, no types of their own
        TypeRecord* type = evaluator().import_debug_type(index);
        const TypeIndex exported = evaluator().export_compiler_type(0, type);
        SCOPED_TRACE(testing::Message() << std::hex << "index 0x" << index << " leaf 0x" << leaf);
        if (type->debug_index) {
            EXPECT_EQ(exported, type->debug_index); // a type read from the file keeps its index
            kept += type->debug_index == index;
            continue;
        }
        ASSERT_NE(exported, 0u);
        TypeRecord* again = evaluator().import_debug_type(exported);
        if (type->is_function())
            EXPECT_TRUE(same_type(again->return_type(), type->return_type()));
        else
            EXPECT_TRUE(same_type(again, type));
        EXPECT_EQ(evaluator().export_compiler_type(0, again), exported); // and the same record serves again
        ++synthesised_again;
    }
    EXPECT_GE(kept, 4);              // Point, Colour, Word, Shape
    EXPECT_GE(synthesised_again, 3); // the pointers, the arrays, the functions
}

TEST_F(TypeExport, PointersArraysAndQualifiedTypes)
{
    ide::DbEval32& types = evaluator();
    // A pointer to a basic type has an index of its own, and needs no record.
    TypeRecord* int_pointer = make_pointer_type(int_type());
    const size_t before = synthesised();
    EXPECT_EQ(types.export_compiler_type(0, int_pointer), 0x474u);
    EXPECT_EQ(synthesised(), before);
    // A const one is a record, synthesised once.
    const TypeIndex const_pointer = types.export_compiler_type(ide::type_modifier::is_const, int_pointer);
    EXPECT_EQ(types.export_compiler_type(ide::type_modifier::is_const, int_pointer), const_pointer);
    EXPECT_EQ(synthesised(), before + 1);
    EXPECT_EQ(const_pointer >> 24, uint32_t(slot + 1));
    EXPECT_GE(index_in_module(const_pointer), first_synthesised_index);
    const TypeView record = reader().debug_type_record(const_pointer);
    EXPECT_EQ(record.leaf(), static_cast<uint16_t>(Leaf::pointer));
    EXPECT_EQ(record.length(), 14u);
    EXPECT_EQ(record.u16(4), debug_format::pointer_attribute::is_const);
    EXPECT_EQ(record.u32(6), 0x74u);

    // A pointer to a pointer points to the basic type's pointer index.
    const TypeIndex pointer_pointer = types.export_compiler_type(0, make_pointer_type(int_pointer));
    EXPECT_EQ(reader().debug_type_record(pointer_pointer).u32(6), 0x474u);
    EXPECT_EQ(types.import_debug_type(pointer_pointer), make_pointer_type(int_pointer));

    // A qualified class is a modifier of the class's own index.
    TypeRecord* point = types.import_debug_type(index_of_global("points"))->element();
    ASSERT_TRUE(point->is_class());
    const TypeIndex const_point = types.export_compiler_type(ide::type_modifier::is_const, point);
    const TypeView modifier = reader().debug_type_record(const_point);
    EXPECT_EQ(modifier.leaf(), static_cast<uint16_t>(Leaf::modifier));
    EXPECT_EQ(modifier.u16(4), ide::type_modifier::is_const);
    EXPECT_EQ(reader().qualify(modifier.u32(6)), point->debug_index);
    EXPECT_EQ(types.import_debug_type(const_point), point);

    // Arrays that an expression makes: of a class, and one too long for a count of 16 bits.
    for (const auto& [element, count] : {std::pair{point, 5u}, {plain_char_type(), 40000u}}) {
        TypeRecord* array = make_array_type(element, count);
        TypeRecord* again = types.import_debug_type(types.export_compiler_type(0, array));
        ASSERT_TRUE(again->is_array());
        EXPECT_EQ(again->count, count);
        EXPECT_EQ(again->element(), element);
    }

    // The type of an undeclared function has no debug form.
    EXPECT_EQ(types.export_compiler_type(0, runtime_symbols.default_function), 0u);
}

} // namespace
} // namespace qz::test
