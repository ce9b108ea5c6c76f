// Programs compiled and linked with debug information here, read back as the debugger reads them.
#include "compiler/ide/debuginfo/debug_reader.h"
#include "platform/debug_format.h"
#include "tests/harness/workspace.h"

#include <algorithm>
#include <gmock/gmock.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <span>

namespace qz::test {
namespace {

using namespace debuginfo;
using testing::Contains;
using testing::ElementsAre;
using testing::UnorderedElementsAre;

constexpr std::string_view shared_header = R"(
inline int twice(int v)
{
    return v * 2;
}
)";

constexpr std::string_view first_unit = R"(#include "shared.h"
int counter = 5;
static int hidden = 3;
int helper(int x);
int main(int argc, char **argv)
{
    int local = argc + twice(hidden);
    return helper(local) + counter - 25 + (argv != 0);
}
)";

constexpr std::string_view second_unit = R"(#include "shared.h"
extern int counter;
int helper(int x)
{
    return twice(x) + counter;
}
)";

// Builds the program of two units in a workspace and loads it.
class TwoUnits : public testing::Test {
protected:
    void SetUp() override
    {
        workspace.write("shared.h", shared_header);
        workspace.write("a.cpp", first_unit);
        workspace.write("b.cpp", second_unit);
        const Outcome built = workspace.run("qzc32 -q -v a.cpp b.cpp && qzrun a.exe");
        ASSERT_EQ(built.status, 0) << built.output;
        slot = reader.loadModule(workspace.path("a.exe"), 0, nullptr, &entry, 0x400000, -1, &status);
        ASSERT_GE(slot, 0);
        ASSERT_EQ(status, 0);
        reader.select_debug_module(slot);
    }

    int32_t file_number(std::string_view name) { return reader.getFileIndex(slot, name); }

    Workspace workspace;
    DebugReader reader;
    int slot = -1;
    int status = -7;
    uint32_t entry = 0;
};

TEST_F(TwoUnits, EveryLineMapsToItsCodeAndBack)
{
    EXPECT_NE(entry, 0u);
    EXPECT_EQ(reader.getCompUnitCount(slot), 2u);
    const uint32_t files = reader.getFileCount(slot);
    ASSERT_GE(files, 3u);
    size_t checked = 0;
    for (int32_t file = 1; file <= int32_t(files); ++file) {
        std::vector<uint32_t> lines;
        reader.getSrcLines(file, 1, slot, [&](uint32_t line) { return lines.push_back(line), 1u; });
        for (uint32_t line : lines) {
            uint32_t address = 0;
            ASSERT_EQ(reader.findLineCodes(file, int32_t(line), slot, &address), 1u) << file << ":" << line;
            uint32_t start = 0, size = 0;
            const SourcePosition position = reader.findSourceLine(address, &start, &size);
            EXPECT_EQ(position.line, int32_t(line));
            EXPECT_EQ(reader.getFileName(slot, position.file), reader.getFileName(slot, file));
            EXPECT_EQ(start, address);
            EXPECT_GT(size, 0u);
            ++checked;
        }
    }
    EXPECT_GE(checked, 8u);
}

TEST_F(TwoUnits, TheDiscardedCopyOfAnInlineFunctionHasNoAddress)
{
    const int32_t header = file_number("shared.h");
    ASSERT_NE(header, 0);
    std::vector<uint32_t> addresses;
    reader.findLineCodesIter(header, 4, slot, [&](uint32_t address) { return addresses.push_back(address), 0u; });
    ASSERT_EQ(addresses.size(), 1u);
    const ProcedureEntry* procedure = reader.procedure_for_address(addresses[0]);
    ASSERT_NE(procedure, nullptr);
    EXPECT_EQ(reader.debug_name(procedure->name), "twice");
}

TEST_F(TwoUnits, GlobalsAndLocalsAreFoundByNameAndAddress)
{
    const DebugSymbol* counter = reader.find_global_symbol(LookupKey::ordinary, "counter");
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->type, 0x74u);
    EXPECT_EQ(reader.global_symbol_by_address(counter->value), counter);

    const DebugSymbol* main_symbol = reader.find_global_symbol(LookupKey::ordinary, "main");
    ASSERT_NE(main_symbol, nullptr);
    EXPECT_TRUE(main_symbol->has(symbol_flag::procedure));
    EXPECT_EQ(reader.queryProcedureSymbol(main_symbol->value).value_or(""), "main");

    ProcedureEntry* procedure = reader.procedure_for_address(main_symbol->value + 1);
    ASSERT_NE(procedure, nullptr);
    std::map<std::string, uint16_t> locals;
    for (const DebugSymbol& local : reader.procedure_locals(*procedure, false))
        locals.emplace(reader.debug_name(local.name), local.kind_flags);
    EXPECT_EQ(locals.at("argc"), symbol_flag::parameter);
    EXPECT_EQ(locals.at("argv"), symbol_flag::parameter);
    EXPECT_EQ(locals.at("local"), 0);

    CompileUnitRecord* unit = reader.unit_for_address(main_symbol->value);
    ASSERT_NE(unit, nullptr);
    const auto hidden = reader.lookup_in_unit(*unit, LookupKey::ordinary, "hidden");
    ASSERT_TRUE(hidden.has_value());
    EXPECT_EQ(reader.symbol_at_address(hidden->value)->name, hidden->name);
}

constexpr std::string_view all_kinds = R"(
extern "C" int printf(const char *, ...);
namespace outer {
int shared = 1;
namespace inner { typedef long Count; Count total = 4; }
}
using namespace outer;
enum Colour { red = 1, green = 2, blue = 4 };
struct Base { int id; virtual int kind() { return 1; } };
struct Side { char tag; };
class Shape : public Base, public Side {
public:
    Shape() : wide(0), low(1), high(2), next(0) {}
    int kind() { return 3; }
    int area(int) const { return 5; }
    int area(int, double) const { return 6; }
    static int count;
    const char *wide;
    unsigned low : 3, high : 5;
    Shape *next;
    struct Inner { short s; } inner;
};
int Shape::count = 7;
union Mixed { int whole; char bytes[4]; } mixed;
const char *Shape::*member = &Shape::wide;
double table[3][2];
Colour colour = green;
typedef Shape Figure;
Figure *figures[2];
int (*callback)(int, char);

int sum(int limit)
{
    register int total = 0;
    for (int i = 0; i < limit; i++)
        total += i;
    return total;
}

int main(int argc, char **argv)
{
    Shape shape;
    static int calls = 0;
    const Shape &alias = shape;
    printf("%d", int((char *)&shape.next - (char *)&shape));
    {
        double nested = 1.5;
        calls += (int)nested;
    }
    return sum(argc) + shape.area(1) + alias.kind() + mixed.whole + int(inner::total) - 11 - calls + (argv == 0);
}
)";

class AllKinds : public testing::Test {
protected:
    void SetUp() override
    {
        workspace.write("kinds.cpp", all_kinds);
        const Outcome built = workspace.run("qzc32 -q -w- -v kinds.cpp && qzrun kinds.exe");
        ASSERT_EQ(built.status, 0) << built.output;
        next_offset = std::stoul(built.output.substr(built.output.find('\n') + 1));
        slot = reader.loadModule(workspace.path("kinds.exe"), 0, nullptr, nullptr, 0x400000, -1, &status);
        ASSERT_GE(slot, 0);
        ASSERT_EQ(status, 0);
        reader.select_debug_module(slot);
    }

    TypeIndex type_of(std::string_view name, LookupKey key = LookupKey::ordinary)
    {
        const DebugSymbol* symbol = reader.find_global_symbol(key, name);
        return symbol ? symbol->type : 0;
    }

    std::map<std::string, const DebugSymbol*> locals_of(std::string_view function)
    {
        const DebugSymbol* symbol = reader.find_global_symbol(LookupKey::ordinary, function);
        held.clear();
        if (!symbol)
            return {};
        ProcedureEntry* procedure = reader.procedure_for_address(symbol->value);
        if (!procedure)
            return {};
        std::vector<const BlockNode*> blocks{reader.innermost_block(symbol->value, *procedure)};
        for (size_t i = 0; i < blocks.size(); ++i)
            for (const auto& child : blocks[i]->children)
                blocks.push_back(child.get());
        for (const BlockNode* block : blocks)
            for (DebugSymbol& local : reader.block_locals(*block, true))
                held.push_back(std::move(local));
        std::map<std::string, const DebugSymbol*> named;
        for (const DebugSymbol& local : held)
            named.emplace(reader.debug_name(local.name), &local);
        return named;
    }

    std::map<std::string, DebugSymbol> members_of(TypeIndex type)
    {
        std::map<std::string, DebugSymbol> named;
        for (const DebugSymbol& entry : reader.field_entries(type))
            named.emplace(entry.name ? std::string(reader.debug_name(entry.name))
                                     : "#" + std::to_string(entry.member_flags),
                          entry);
        return named;
    }

    Workspace workspace;
    DebugReader reader;
    std::deque<DebugSymbol> held;
    uint32_t next_offset = 0; // as the program sees it
    int slot = -1;
    int status = -7;
};

TEST_F(AllKinds, GlobalsHaveTheirTypes)
{
    EXPECT_EQ(type_of("@outer@shared"), 0x74u);
    EXPECT_EQ(type_of("@outer@inner@total"), 0x12u);
    EXPECT_EQ(type_of("@Shape@count"), 0x74u);

    const TypeIndex colour = type_of("colour");
    EXPECT_EQ(reader.debug_type_leaf(colour), uint16_t(debug_format::Leaf::enumeration));
    EXPECT_EQ(reader.enum_value_text(6, colour).value_or(""), "blue | green");
    EXPECT_EQ(reader.enum_value_text(2, colour).value_or(""), "green");
    EXPECT_FALSE(reader.enum_value_text(8, colour).has_value());

    const TypeIndex table = type_of("table");
    EXPECT_TRUE(reader.debug_type_is_array(table));
    EXPECT_EQ(reader.debug_type_array_size(table), 48u);
    EXPECT_EQ(reader.debug_type_array_count(table), 3u);
    EXPECT_EQ(reader.debug_type_array_size(reader.debug_type_array_element(table)), 16u);

    const TypeIndex mixed = type_of("mixed");
    EXPECT_TRUE(reader.debug_type_is_union(mixed));
    EXPECT_EQ(reader.debug_type_aggregate_size(mixed), 4u);
    EXPECT_EQ(reader.debug_name(reader.debug_type_name(mixed)), "Mixed");

    const TypeIndex member = type_of("member");
    EXPECT_GE(reader.debug_type_pointer_mode(member), 2u);

    const TypeIndex callback = type_of("callback");
    const TypeIndex function = reader.debug_type_pointee(callback);
    EXPECT_EQ(reader.debug_type_leaf(function), uint16_t(debug_format::Leaf::procedure));
    EXPECT_EQ(reader.debug_type_proc_return(function), 0x74u);
    EXPECT_EQ(reader.argument_types(reader.debug_type_proc_arguments(function)), (std::vector<TypeIndex>{0x74, 0x70}));
    EXPECT_EQ(reader.parameter_type(1, function), 0x70u);

    const TypeIndex figures = type_of("figures");
    const TypeIndex figure = reader.debug_type_pointee(reader.debug_type_array_element(figures));
    EXPECT_EQ(figure, type_of("Shape", LookupKey::tag));
    EXPECT_EQ(type_of("Figure"), figure);
    EXPECT_EQ(reader.find_global_symbol(LookupKey::name_space, "outer")->using_count, 0u);
}

TEST_F(AllKinds, MembersAndBasesOfAClass)
{
    const TypeIndex shape = type_of("Shape", LookupKey::tag);
    ASSERT_TRUE(reader.debug_type_is_class(shape));
    auto members = members_of(shape);
    EXPECT_EQ(members.at("next").value, next_offset);
    EXPECT_EQ(reader.debug_type_pointee(members.at("next").type), shape);
    EXPECT_EQ(members.at("low").bit_length, 3u);
    EXPECT_EQ(members.at("high").bit_position, 3u);
    EXPECT_TRUE(members.at("count").member_flags & member_flag::is_static);
    EXPECT_TRUE(members.at("Inner").has(symbol_flag::type_name));
    EXPECT_EQ(members.at("area").method_count, 2u);
    EXPECT_EQ(reader.expand_method_list(false, members.at("area")).size(), 2u);

    std::vector<std::string> bases;
    for (const DebugSymbol& entry : reader.field_entries(shape))
        if (entry.member_flags & member_flag::base_class)
            bases.push_back(std::string(reader.debug_name(reader.debug_type_name(entry.type))));
    EXPECT_THAT(bases, ElementsAre("Base", "Side"));
    EXPECT_TRUE(members_of(type_of("Base", LookupKey::tag)).contains("#" + std::to_string(member_flag::table_pointer)));

    TypeIndex found_in = 0;
    const auto id = reader.lookup_debug_member_in_bases(&found_in, shape, LookupKey::ordinary, "id");
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(found_in, type_of("Base", LookupKey::tag));
    EXPECT_EQ(reader.lookup_debug_member(0, shape, LookupKey::ordinary, "{").size(), 1u);
    EXPECT_EQ(reader.isClassDerived("Shape", "Base"), 2);
    EXPECT_EQ(reader.isClassDerived("Base", "Shape"), 1);
    EXPECT_EQ(reader.isClassDerived("Shape", "Nothing"), 4);
    EXPECT_EQ(reader.isClassDerived("Nothing", "Base"), 8);

    TypeIndex area_type = 0;
    const uint32_t area =
        reader.member_function_address(DebugReader::MemberSearch::globals, false, shape, &area_type, "area");
    EXPECT_EQ(area, reader.find_global_symbol(LookupKey::ordinary, "@Shape@area")->value);
    EXPECT_NE(area_type, 0u);
}

TEST_F(AllKinds, FieldListsAreReadOneEntryAtATimeAndNest)
{
    const TypeIndex shape = type_of("Shape", LookupKey::tag);
    const std::vector<DebugSymbol> whole = reader.field_entries(shape);
    ASSERT_GE(whole.size(), 8u);
    // Each base's own entries are read in the middle of the class's; the class's go on where they stood.
    std::vector<uint32_t> outer_names, base_member_counts;
    reader.begin_field_list(shape);
    while (const DebugSymbol* entry = reader.next_field()) {
        outer_names.push_back(entry->name);
        if (entry->member_flags & member_flag::base_class) {
            const TypeIndex base = entry->type;
            reader.begin_field_list(base);
            uint32_t count = 0;
            while (reader.next_field())
                ++count;
            reader.end_field_list();
            base_member_counts.push_back(count);
            EXPECT_EQ(entry->type, base); // what the outer iteration gave stays as it was
        }
    }
    EXPECT_EQ(reader.next_field(), nullptr); // done, and stays done
    reader.end_field_list();
    ASSERT_EQ(outer_names.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i)
        EXPECT_EQ(outer_names[i], whole[i].name) << i;
    EXPECT_EQ(base_member_counts.size(), 2u);
    EXPECT_GT(base_member_counts.at(0), 0u);
    EXPECT_EQ(reader.next_field(), nullptr); // no iteration runs

    // The filters: a name's index, or its text ignoring case; neither gives the unnamed bases.
    reader.begin_field_list(shape);
    const DebugSymbol* by_text = reader.next_field(0, "NEXT");
    ASSERT_NE(by_text, nullptr);
    EXPECT_EQ(by_text->value, next_offset);
    EXPECT_EQ(reader.next_field(0, "next"), nullptr);
    reader.end_field_list();
}

TEST_F(AllKinds, LocalsAndUnitSymbolsAreReadOneAtATime)
{
    const DebugSymbol* main_symbol = reader.find_global_symbol(LookupKey::ordinary, "main");
    ASSERT_NE(main_symbol, nullptr);
    ProcedureEntry* procedure = reader.procedure_for_address(main_symbol->value);
    ASSERT_NE(procedure, nullptr);
    const std::vector<DebugSymbol> whole = reader.procedure_locals(*procedure, false);
    ASSERT_GE(whole.size(), 4u);
    // The unit's symbols are read in the middle of the procedure's locals, which go on where they stood.
    std::vector<std::string> names;
    size_t unit_count = 0;
    uint32_t parameters = 0;
    reader.begin_procedure_scope(*procedure);
    while (const DebugSymbol* local = reader.next_local(false)) {
        names.emplace_back(reader.debug_name(local->name));
        parameters += local->has(symbol_flag::parameter);
        reader.begin_unit_symbols(*procedure->unit);
        for (unit_count = 0; reader.next_unit_symbol(); ++unit_count) {
        }
        reader.end_unit_symbols();
    }
    reader.end_scope_iteration();
    ASSERT_EQ(names.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i)
        EXPECT_EQ(names[i], reader.debug_name(whole[i].name)) << i;
    EXPECT_EQ(parameters, 2u); // argc and argv
    EXPECT_EQ(names.at(0), "argc");
    EXPECT_EQ(std::count(names.begin(), names.end(), "nested"), 0); // it belongs to the inner block
    EXPECT_EQ(std::count(names.begin(), names.end(), "return"), 0);
    EXPECT_EQ(unit_count, reader.unit_symbols(*procedure->unit).size());
    EXPECT_GT(unit_count, 0u);
    EXPECT_EQ(reader.next_local(false), nullptr); // no iteration runs
    EXPECT_EQ(reader.next_unit_symbol(), nullptr);
}

TEST(LongClass, AFieldListContinuesInAnotherRecord)
{
    // More members than one record of the field list holds.
    std::string source = "struct Wide {\n";
    constexpr int members = 1500;
    for (int i = 0; i < members; ++i)
        source += "    int member_with_a_long_name_" + std::to_string(i) + ";\n";
    source += "};\nWide wide;\nint main() { return wide.member_with_a_long_name_7; }\n";
    Workspace workspace;
    workspace.write("wide.cpp", source);
    const Outcome built = workspace.run("qzc32 -q -w- -v wide.cpp");
    ASSERT_EQ(built.status, 0) << built.output;
    DebugReader reader;
    int status = -7;
    const int slot = reader.loadModule(workspace.path("wide.exe"), 0, nullptr, nullptr, 0x400000, -1, &status);
    ASSERT_GE(slot, 0);
    reader.select_debug_module(slot);
    const DebugSymbol* tag = reader.find_global_symbol(LookupKey::tag, "Wide");
    ASSERT_NE(tag, nullptr);
    uint32_t count = 0, last_offset = 0;
    reader.begin_field_list(tag->type);
    while (const DebugSymbol* entry = reader.next_field()) {
        EXPECT_EQ(entry->value, 4 * count) << count;
        last_offset = entry->value;
        ++count;
    }
    reader.end_field_list();
    EXPECT_EQ(count, uint32_t(members));
    EXPECT_EQ(last_offset, 4u * (members - 1));
    const auto found = reader.lookup_debug_member(0, tag->type, LookupKey::ordinary, "member_with_a_long_name_1499");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].value, 4u * 1499);
}

TEST_F(AllKinds, LocalsParametersAndRegistersOfAProcedure)
{
    const auto sum = locals_of("sum");
    ASSERT_TRUE(sum.contains("limit") && sum.contains("total") && sum.contains("i"));
    EXPECT_TRUE(sum.at("limit")->has(symbol_flag::parameter));
    EXPECT_EQ(sum.at("limit")->type, 0x74u);
    EXPECT_FALSE(sum.at("i")->has(symbol_flag::parameter));

    const auto main_locals = locals_of("main");
    ASSERT_TRUE(main_locals.contains("shape") && main_locals.contains("nested") && main_locals.contains("alias"));
    EXPECT_EQ(main_locals.at("shape")->type, type_of("Shape", LookupKey::tag));
    EXPECT_EQ(main_locals.at("nested")->type, 0x41u);
    EXPECT_EQ(reader.debug_type_pointer_mode(main_locals.at("alias")->type), 1u);
    EXPECT_TRUE(main_locals.at("calls")->has(1));

    const DebugSymbol* main_symbol = reader.find_global_symbol(LookupKey::ordinary, "main");
    ProcedureEntry* procedure = reader.procedure_for_address(main_symbol->value);
    const BlockNode* root = reader.innermost_block(main_symbol->value, *procedure);
    EXPECT_TRUE(reader.lookup_in_procedure_scopes(*root, LookupKey::ordinary, "argc").has_value());
    EXPECT_FALSE(reader.lookup_in_procedure_scopes(*root, LookupKey::ordinary, "nested").has_value());
    ASSERT_EQ(root->children.size(), 1u);
    const uint32_t inside = root->children[0]->start;
    EXPECT_EQ(reader.innermost_block(inside, *procedure), root->children[0].get());
    EXPECT_TRUE(reader.lookup_in_procedure_scopes(*root->children[0], LookupKey::ordinary, "shape").has_value());
}

TEST_F(AllKinds, NamespaceMembersAreFoundThroughUsingLists)
{
    const DebugSymbol* main_symbol = reader.find_global_symbol(LookupKey::ordinary, "main");
    CompileUnitRecord* unit = reader.unit_for_address(main_symbol->value);
    ASSERT_NE(unit, nullptr);
    const auto shared = reader.lookup_in_unit(*unit, LookupKey::ordinary, "shared");
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(shared->value, reader.getSymbolAddress(slot, "@outer@shared"));
    EXPECT_TRUE(reader.lookup_in_unit(*unit, LookupKey::name_space, "inner").has_value());
}

// An image laid out in memory as the system would load it at `base`.
std::function<bool(uint32_t, std::span<uint8_t>)> loaded_image(const std::string& file, uint32_t base)
{
    const auto bytes = std::make_shared<std::string>(file);
    const auto memory = std::make_shared<std::vector<uint8_t>>(bytes->begin(), bytes->begin() + 0x400);
    const uint32_t headers = platform::load<uint32_t>(bytes->data() + 60);
    const uint16_t count = platform::load<uint16_t>(bytes->data() + headers + 6);
    const uint16_t optional_size = platform::load<uint16_t>(bytes->data() + headers + 20);
    for (uint16_t i = 0; i < count; ++i) {
        const char* section = bytes->data() + headers + 24 + optional_size + 40 * i;
        const uint32_t virtual_size = platform::load<uint32_t>(section + 8),
                       rva = platform::load<uint32_t>(section + 12);
        const uint32_t raw_size = platform::load<uint32_t>(section + 16), raw = platform::load<uint32_t>(section + 20);
        memory->resize(std::max<size_t>(memory->size(), rva + std::max(virtual_size, raw_size)));
        std::copy_n(bytes->begin() + raw, raw_size, memory->begin() + rva);
    }
    return [memory, base](uint32_t address, std::span<uint8_t> out) {
        if (address < base || address - base > memory->size() || out.size() > memory->size() - (address - base))
            return false;
        std::copy_n(memory->begin() + (address - base), out.size(), out.begin());
        return true;
    };
}

// A program and its DLL, loaded as a running process would have them: each image at its base.
TEST(ProgramAndDll, ImportsResolveThroughTheExportingModule)
{
    Workspace workspace;
    workspace.write("d.cpp", R"(
        static int __thread calls = 3;
        int hits = 2;
        __declspec(dllexport) int last_code;
        __declspec(dllexport) int fail(int code) { return last_code = code + ++calls; }
    )");
    workspace.write("t.cpp", R"(
        static int __thread own = 9;
        extern __declspec(dllimport) int last_code;
        __declspec(dllimport) int fail(int);
        int main() { return fail(1) + last_code + own - 19; }
    )");
    const Outcome built =
        workspace.run("qzc32 -q -w- -v -tWD -lGi d.cpp && qzc32 -q -w- -v t.cpp d.lib && qzrun t.exe");
    ASSERT_EQ(built.status, 0) << built.output;

    DebugReader reader;
    int status = 1;
    const int program = reader.loadModule(workspace.path("t.exe"), 0, nullptr, nullptr, 0x400000, -1, &status);
    ASSERT_EQ(status, 0);
    const int dll = reader.loadModule(workspace.path("d.dll"), 0, nullptr, nullptr, 0x10000000, -1, &status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(program, dll);
    reader.services.export_address = [&](int slot, std::string_view name) {
        return slot == dll ? reader.getSymbolAddress(dll, name) : 0;
    };

    reader.select_debug_module(program);
    const DebugSymbol* fail = reader.find_global_symbol(LookupKey::ordinary, "fail");
    ASSERT_NE(fail, nullptr);
    EXPECT_EQ(fail->value & 0xFFFF0000, debug_format::image::unresolved_value);
    EXPECT_EQ(reader.debug_name(fail->value & 0xFFFF), "d.dll");
    DebugSymbol resolved = *fail;
    reader.resolve_symbol_address(resolved);
    EXPECT_EQ(resolved.value, reader.getSymbolAddress(dll, "fail"));
    EXPECT_TRUE(resolved.has(symbol_flag::from_export));
    EXPECT_GE(resolved.value, 0x10000000u);

    // A global of another module is read there: its name is one of that module's names.
    reader.select_debug_module(program);
    EXPECT_FALSE(reader.lookup_in_other_modules(DebugReader::OtherModules::globals, "nosuch").has_value());
    EXPECT_EQ(reader.current_slot(), program);
    const auto hits = reader.lookup_in_other_modules(DebugReader::OtherModules::globals, "hits");
    ASSERT_TRUE(hits.has_value());
    EXPECT_EQ(reader.current_slot(), dll);
    EXPECT_EQ(reader.debug_name(hits->name), "hits");
    reader.select_debug_module(program);
    const auto exported = reader.lookup_in_other_modules(DebugReader::OtherModules::exports, "fail");
    ASSERT_TRUE(exported.has_value());
    EXPECT_EQ(exported->value, resolved.value);
    EXPECT_EQ(reader.current_slot(), dll);

    reader.select_debug_module(program);
    const DebugSymbol* main_symbol = reader.find_global_symbol(LookupKey::ordinary, "main");
    const auto own = reader.lookup_in_unit(*reader.unit_for_address(main_symbol->value), LookupKey::ordinary, "own");
    ASSERT_TRUE(own.has_value());
    EXPECT_TRUE(own->has(symbol_flag::thread_local_variable));
    EXPECT_LT(own->value, 0x1000u);

    ASSERT_TRUE(reader.module_for_address(resolved.value));
    EXPECT_EQ(reader.current_slot(), dll);
    EXPECT_EQ(reader.debug_name(reader.symbol_for_address(resolved.value, nullptr, nullptr)->name), "fail");
    ASSERT_TRUE(reader.module_for_address(main_symbol->value));
    EXPECT_EQ(reader.current_slot(), program);

    reader.services.read_memory = loaded_image(workspace.read("t.exe"), 0x400000);
    std::vector<std::string> slots;
    for (uint32_t address = 0x400000; address < 0x400000 + 0x10000; address += 4)
        if (auto name = reader.import_slot_name(256, address))
            slots.push_back(*name);
    EXPECT_THAT(slots, Contains(testing::StartsWith("d.fail")));
    EXPECT_THAT(slots, Contains("d._last_code"));
}

// The engine is written for known compilers and systems; ours it knows as a plain C89 one.
constexpr std::string_view script_engine = R"c(
#undef _WIN32
#undef __WIN32__
#undef __GNUC__
#undef __clang__
#undef __STDC_VERSION__
#undef ULLONG_MAX
#include <limits.h>
#include "duktape.c"
int main(void)
{
    duk_context *context = duk_create_heap_default();
    duk_peval_string(context, "function f(n){return n<2?n:f(n-1)+f(n-2)} f(10)");
    printf("%s", duk_safe_to_string(context, -1));
    duk_destroy_heap(context);
    return 0;
}
)c";

TEST(LargeProgram, EveryFunctionOfAScriptEngineIsFoundByAddress)
{
    Workspace workspace;
    workspace.write("engine.c", script_engine);
    const Outcome built = workspace.run("qzc32 -q -w- -v -I/usr/share/duktape engine.c && qzrun engine.exe");
    ASSERT_EQ(built.output, "engine.c:\n55");
    DebugReader reader;
    int status = 1;
    const int slot = reader.loadModule(workspace.path("engine.exe"), 0, nullptr, nullptr, 0x400000, -1, &status);
    ASSERT_EQ(status, 0);
    reader.select_debug_module(slot);

    std::vector<std::pair<uint32_t, std::string>> functions;
    reader.getFuncEntryPoints(slot, [&](uint32_t address, std::string_view name) {
        if (address < debug_format::image::unresolved_value) // not an import, which has no address here
            functions.emplace_back(address, name);
        return 1u;
    });
    ASSERT_GT(functions.size(), 1000u);
    size_t with_lines = 0;
    for (const auto& [address, name] : functions) {
        reader.select_debug_module(slot);
        const DebugSymbol* symbol = reader.symbol_for_address(address, nullptr, nullptr);
        ASSERT_NE(symbol, nullptr) << name;
        EXPECT_EQ(symbol->value, address) << name;
        EXPECT_EQ(reader.debug_name_display(symbol->name), name);
        EXPECT_EQ(reader.queryProcedureSymbol(address).has_value(), true) << name;
        ProcedureEntry* procedure = reader.procedure_for_address(address);
        if (procedure) {
            EXPECT_EQ(procedure->start, address) << name;
            with_lines += reader.findSourceLine(address, nullptr, nullptr).line != 0;
        }
    }
    EXPECT_GT(with_lines, functions.size() * 9 / 10);
}

} // namespace
} // namespace qz::test
