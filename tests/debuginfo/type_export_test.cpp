// Compiler types back to debug type indices: every type of a program imported and exported again gives the index
// that it came from, or one of a synthesised record that imports as the same type.
#include "compiler/core/lex/names.h"
#include "compiler/core/target/runtime_symbols.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/ide/evaluator.h"
#include "platform/debug_format.h"
#include "tests/evaluator/no_program.h"
#include "tests/harness/workspace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <span>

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
namespace System { struct ShortString { unsigned char text[256]; }; }
System::ShortString title;
int ShortString = 1;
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

namespace qz::test {
namespace {

// Records of the kinds that the Pascal-family library's compilers write and ours does not: they import as the
// library lays its types out, and read as they are declared.
TEST_F(TypeExport, RecordsOfTheLibrarysKindsImportAndReadAsDeclared)
{
    const auto record = [&](Leaf leaf, std::initializer_list<std::pair<size_t, uint32_t>> words) {
        std::array<uint8_t, 24> bytes{};
        bytes[2] = uint8_t(uint16_t(leaf)), bytes[3] = uint8_t(uint16_t(leaf) >> 8);
        size_t length = 4;
        for (const auto& [at, word] : words) {
            for (size_t i = 0; i < 4; ++i)
                bytes[at + i] = uint8_t(word >> (8 * i));
            length = std::max(length, at + 4);
        }
        bytes[0] = uint8_t(length - 2);
        return reader().synthesise_type(std::span(bytes).first(length));
    };
    const TypeIndex long_string = record(Leaf::long_string, {});
    const TypeIndex variant = record(Leaf::variant, {});
    const TypeIndex string_pointer = record(Leaf::pointer, {{4, 0x000A}, {6, long_string & 0xFFFFFF}});
    const TypeIndex set = record(Leaf::set, {{4, 0x10}, {8, 0}, {12, 2u << 16}});
    const TypeIndex bare_closure = record(Leaf::closure, {{4, 0}, {8, 0}, {12, 0}});
    const TypeIndex property = record(Leaf::property, {{4, 0x74}, {8, 2}, {12, 0}});

    const auto text_of = [&](TypeIndex type, const char* name = nullptr) {
        char text[64] = {};
        evaluator().debug_type_text(sizeof text, name, text, 0, type);
        return std::string(text);
    };
    EXPECT_EQ(text_of(long_string), "AnsiString");
    EXPECT_EQ(text_of(string_pointer, "p"), "AnsiString *p");
    EXPECT_EQ(text_of(variant), "Variant");
    EXPECT_EQ(text_of(4), "Currency");
    EXPECT_EQ(text_of(set), "Set<...>");
    EXPECT_EQ(text_of(bare_closure), "void (__closure *)");
    EXPECT_EQ(text_of(property, "Count"), "int Count __property");
    EXPECT_EQ(text_of(0), "????");
    char cut[8] = {};
    evaluator().debug_type_text(sizeof cut, "name", cut, 1, long_string);
    EXPECT_STREQ(cut, "const A"); // a text that does not fit is cut

    // The library's layouts: members by name at their offsets.
    const auto member = [&](TypeRecord* type, const char* name) {
        return evaluator().import_debug_member(NameSpace::ordinary, intern_name(name), type);
    };
    TypeRecord* string_type = evaluator().import_debug_type(long_string);
    ASSERT_TRUE(string_type->is_class());
    EXPECT_EQ(string_type->size, 4u);
    ASSERT_NE(member(string_type, "Data"), nullptr);
    EXPECT_TRUE(member(string_type, "Data")->type->is_pointer());
    EXPECT_EQ(member(string_type, "Nothing"), nullptr);
    TypeRecord* currency = evaluator().import_debug_type(4);
    ASSERT_TRUE(currency->is_class());
    EXPECT_EQ(currency->size, 8u);
    ASSERT_NE(member(currency, "Val"), nullptr);
    EXPECT_EQ(member(currency, "Val")->type->kind, TypeKind::int64);
    // Its units are a 64-bit integer that exports as the currency type itself; the plain 64-bit type stays as it was.
    EXPECT_EQ(evaluator().export_compiler_type(0, member(currency, "Val")->type), 4u);
    EXPECT_EQ(evaluator().export_compiler_type(0, currency), 4u);
    EXPECT_NE(basic_type(TypeKind::int64)->debug_index, 4u);
    TypeRecord* variant_type = evaluator().import_debug_type(variant);
    ASSERT_NE(member(variant_type, "VData"), nullptr);
    EXPECT_EQ(member(variant_type, "VData")->value, 8);
    EXPECT_EQ(member(variant_type, "VType")->value, 0);
    TypeRecord* data = member(variant_type, "VData")->type;
    ASSERT_TRUE(data->is_union());
    for (const char* name : {"VSmallInt", "VInteger", "VDouble", "VCurrency", "VOleStr", "VString", "VPointer"}) {
        SymbolRecord* held = member(data, name);
        ASSERT_NE(held, nullptr) << name;
        EXPECT_EQ(held->value, 0) << name;
    }
    EXPECT_EQ(member(data, "VString")->type, string_type); // the one string class of the session
    EXPECT_EQ(member(data, "VCurrency")->type, currency);
    EXPECT_TRUE(currency->has_model(ClassModel::pascal_return));
    TypeRecord* set_type = evaluator().import_debug_type(set);
    ASSERT_TRUE(set_type->is_class());
    EXPECT_EQ(set_type->size, 2u);
    ASSERT_NE(member(set_type, "Data"), nullptr);
    EXPECT_TRUE(member(set_type, "Data")->type->is_array());
    EXPECT_EQ(member(set_type, "Data")->type->count, 2u);

    // A short string is an array of its characters, unless it names the library's string class, which the program
    // has: then it is that class.
    const auto name_index = [&](const char* name) {
        for (const DebugSymbol* symbol : reader().global_list())
            if (reader().debug_name_display(symbol->name) == name)
                return symbol->name;
        return 0u;
    };
    ASSERT_NE(name_index("ShortString"), 0u);
    ASSERT_NE(name_index("title"), 0u);
    TypeRecord* library_string = evaluator().import_debug_type(index_of_global("title"));
    ASSERT_TRUE(library_string->is_class());
    const struct {
        const char* name;
        bool is_library_class;
    } short_strings[] = {{"ShortString", true}, {"title", false}};
    for (const auto& [name, is_library_class] : short_strings) {
        SCOPED_TRACE(name);
        const TypeIndex index =
            record(Leaf::short_string, {{4, 0x20}, {8, 0x74}, {12, name_index(name)}, {16, 256u << 16 | 256}});
        TypeRecord* type = evaluator().import_debug_type(index);
        if (is_library_class) {
            EXPECT_EQ(type, library_string);
            continue;
        }
        ASSERT_TRUE(type->is_array());
        EXPECT_EQ(type->count, 256u);
        EXPECT_EQ(type->element()->kind, TypeKind::unsigned_char);
    }
}

} // namespace
} // namespace qz::test
