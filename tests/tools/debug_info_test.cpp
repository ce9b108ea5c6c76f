// Reads the debug segments back as a debugger would, checking every length and index on the way.
#include "platform/debug_format.h"
#include "tests/tools/object_reader.h"

#include <gmock/gmock.h>

#include <map>

namespace qz::test {
namespace {

using namespace debug_format;
using platform::ByteReader;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsSupersetOf;
using testing::Pair;
using Kind = SymbolRecordKind;

// The fields of each record, a letter each: type, name, numeric, byte, word, dword, counted text. After a '*' they
// repeat to the record's end.
const std::map<Kind, std::string> symbol_layouts = {
    {Kind::compile, "bbbbs"},
    {Kind::register_variable, "twnd"},
    {Kind::constant, "tnd#"},
    {Kind::user_type, "twnd"},
    {Kind::end, ""},
    {Kind::external_data, "tnwwd*s"},
    {Kind::external_procedure, "tnwwd*s"},
    {Kind::name_space, "ndw*n"},
    {Kind::using_list, "w*n"},
    {Kind::frame_variable, "dtnd"},
    {Kind::local_data, "dwwtnd"},
    {Kind::global_data, "dwwtnd"},
    {Kind::local_procedure, "dddddddwwtnd"},
    {Kind::global_procedure, "dddddddwwtnds"},
    {Kind::thunk, "ddddwwbndd"},
    {Kind::block, "ddddwn"},
    {Kind::live_ranges, "w*ddw"},
    {Kind::tail_copy, "dw"},
    {Kind::saved_registers, "w*d"},
};

const std::map<Leaf, std::string> type_layouts = {
    {Leaf::modifier, "wt"},
    {Leaf::pointer, "wt*wt"},
    {Leaf::array, "ttn##"},
    {Leaf::class_type, "wtwtttn#"},
    {Leaf::structure, "wtwtttn#"},
    {Leaf::union_type, "wtwtn#"},
    {Leaf::enumeration, "wtttn"},
    {Leaf::procedure, "tbbwt"},
    {Leaf::member_function, "tttbbwtd"},
    {Leaf::table_shape, "w*b"},
    {Leaf::argument_list, "w*t"},
    {Leaf::bit_field, "bbt"},
    {Leaf::method_list, "wtd*d"},
    {Leaf::base_class, "tw#"},
    {Leaf::virtual_base, "ttw##"},
    {Leaf::indirect_virtual_base, "ttw##"},
    {Leaf::enumerator, "wnd#"},
    {Leaf::continuation, "t"},
    {Leaf::member, "twnd#"},
    {Leaf::static_member, "twnd"},
    {Leaf::method, "wtn"},
    {Leaf::nested_type, "tnd"},
    {Leaf::table_pointer, "t#"},
};

struct Entry {
    uint16_t kind = 0;
    size_t length = 0;
    std::string name;
    std::vector<uint32_t> fields;
    std::vector<Entry> members; // of a field list
};

class DebugInfo {
public:
    explicit DebugInfo(const ObjectFile& object)
    {
        std::string names = object.contents("$$QNAMES");
        for (ByteReader in(platform::as_bytes(names)); !in.at_end();)
            names_.emplace_back(in.counted());
        types = read_records(object.contents("$$QTYPES"), &DebugInfo::read_type);
        symbols = read_records(object.contents("$$QSYMS"), &DebugInfo::read_symbol);
        EXPECT_LT(highest_type_, first_type_index + types.size());
    }

    const Entry& symbol(std::string_view name) const { return named(symbols, name); }
    const Entry& type(uint32_t index) const { return types.at(index - first_type_index); }

    // The entries of a class's or an enumeration's field lists, with the last field of each: its offset or value.
    std::vector<std::pair<std::string, uint32_t>> fields_of(std::string_view name) const
    {
        const Entry& owner = named(types, name);
        std::vector<std::pair<std::string, uint32_t>> fields;
        for (uint32_t list = owner.fields.at(owner.kind == uint16_t(Leaf::enumeration) ? 2 : 1); list != 0;)
            for (const Entry& entry : type(std::exchange(list, 0)).members)
                if (entry.kind == uint16_t(Leaf::continuation))
                    list = entry.fields[0];
                else
                    fields.emplace_back(entry.name, entry.fields.back());
        EXPECT_EQ(fields.size(), owner.fields[0]);
        return fields;
    }

    std::vector<Entry> types;
    std::vector<Entry> symbols;

private:
    static const Entry& named(const std::vector<Entry>& entries, std::string_view name)
    {
        auto entry = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == name; });
        if (entry == entries.end())
            throw std::runtime_error("no record for " + std::string(name));
        return *entry;
    }

    std::vector<Entry> read_records(const std::string& segment, void (DebugInfo::*read)(ByteReader&, Entry&))
    {
        std::vector<Entry> entries;
        ByteReader in(platform::as_bytes(segment));
        EXPECT_EQ(in.u32(), 2u);
        while (!in.at_end()) {
            Entry& entry = entries.emplace_back();
            ByteReader record(in.bytes(entry.length = in.u16()));
            entry.kind = record.u16();
            (this->*read)(record, entry);
            EXPECT_TRUE(record.ok() && record.at_end()) << "record of kind " << entry.kind;
        }
        EXPECT_TRUE(in.ok());
        return entries;
    }

    void read_fields(ByteReader& in, std::string_view layout, Entry& entry)
    {
        size_t star = layout.find('*');
        for (char field : layout.substr(0, star)) {
            uint32_t value = field == '#'   ? read_numeric(in)
                             : field == 'b' ? in.u8()
                             : field == 'w' ? in.u16()
                             : field == 's' ? in.counted().size()
                                            : in.u32();
            entry.fields.push_back(value);
            if (field == 't')
                highest_type_ = std::max(highest_type_, value);
            if (field == 'n' && value != 0 && (names_.at(value - 1), entry.name.empty()))
                entry.name = names_[value - 1];
        }
        while (star != layout.npos && !in.at_end())
            read_fields(in, layout.substr(star + 1), entry);
    }

    void read_symbol(ByteReader& in, Entry& entry) { read_fields(in, symbol_layouts.at(Kind(entry.kind)), entry); }

    void read_type(ByteReader& in, Entry& entry)
    {
        while (entry.kind == uint16_t(Leaf::method_list) && !in.at_end()) {
            read_fields(in, "wtd", entry);
            in.skip(entry.fields.end()[-3] & member_attribute::is_virtual ? 4 : 0);
        }
        while (entry.kind == uint16_t(Leaf::field_list) && !in.at_end()) {
            if (uint8_t first = ByteReader(in).u8(); first > padding_mark)
                in.skip(first - padding_mark);
            Entry& member = entry.members.emplace_back();
            member.kind = in.u16();
            read_fields(in, type_layouts.at(Leaf(member.kind)), member);
        }
        if (!in.at_end())
            read_fields(in, type_layouts.at(Leaf(entry.kind)), entry);
    }

    std::vector<std::string> names_;
    uint32_t highest_type_ = 0;
};

constexpr std::string_view program = R"(
extern "C" int printf(const char *, ...);
namespace outer { int shared = 1; namespace inner { typedef long Count; } }
using namespace outer;
enum Colour { red, green = 70000 };
struct Base { int id; virtual int kind() { return 1; } };
struct Side { char tag; virtual int side() { return 2; } };
struct Common { int common; };
class Shape : public Base, public Side, public virtual Common {
public:
    Shape() : wide(0) {}
    int side() { return 3; }
    int area(int) const;
    int area(int, double) const;
    operator int() { return 4; }
    static int count;
    unsigned low : 3, high : 5;
    Shape *next;
private:
    const char *wide;
};
int Shape::count;
static union { int whole; char bytes[4]; };
int Shape::*member;
extern int elsewhere;

int sum(int limit)
{
    int total = 0;
    for (int i = 0; i < limit; i++)
        total += i;
    return total;
}

int main(int argument, char **)
{
    Shape shape;
    static Colour colour = green;
    printf("%d %d", (char *)&shape - (char *)_EBP, (char *)&argument - (char *)_EBP);
    {
        double nested[3];
        printf(" %d %d", (char *)nested - (char *)_EBP, (char *)&shape.next - (char *)&shape);
    }
    return whole + (colour == red);
}
)";

TEST(DebugInfoTest, DescribesASmallFunction)
{
    Workspace workspace;
    ObjectFile object(workspace, "t.c", "int f(int a,int b){return a+b;}", "-v");
    DebugInfo info(object);
    EXPECT_THAT(object.contents("$$QSYMS"), HasSubstr("QZ4.00"));
    EXPECT_EQ(info.symbol("f").kind, uint16_t(Kind::global_procedure));
    EXPECT_EQ(info.symbol("f").length, 49u);
    EXPECT_EQ(info.symbol("f").fields[3], 11u);
    EXPECT_EQ(info.symbol("b").fields[0], 12u);
}

TEST(DebugInfoTest, AgreesWithTheRunningProgram)
{
    for (std::string options : {"-v", "-v -O2 -R", "-v -B"}) {
        SCOPED_TRACE(options);
        Workspace workspace;
        DebugInfo info(ObjectFile(workspace, "t.cpp", program, options));
        auto frame_offset = [&](const char* name) {
            return std::to_string(int32_t(info.symbol(name).fields[0])) + " ";
        };
        auto fields = info.fields_of("Shape");
        uint32_t next = std::map(fields.begin(), fields.end()).at("next");
        EXPECT_EQ(workspace.run("qzc32 -q t.obj && qzrun t.exe").output,
                  frame_offset("shape") + frame_offset("argument") + frame_offset("nested") + std::to_string(next));

        int depth = 0;
        for (const Entry& symbol : info.symbols) {
            depth += Kind(symbol.kind) >= Kind::local_procedure && Kind(symbol.kind) <= Kind::block;
            depth -= Kind(symbol.kind) == Kind::end;
            ASSERT_GE(depth, 0);
        }
        EXPECT_EQ(depth, 0);

        EXPECT_THAT(info.fields_of("Colour"), ElementsAre(Pair("red", 0), Pair("green", 70000)));
        EXPECT_EQ(info.symbol("outer").kind, uint16_t(Kind::name_space));
        EXPECT_EQ(info.symbol("@outer@shared").kind, uint16_t(Kind::global_data));
        EXPECT_EQ(info.symbol("@Shape@count").kind, uint16_t(Kind::global_data));
        EXPECT_EQ(info.symbol("colour").kind, uint16_t(Kind::local_data));
        EXPECT_EQ(info.symbol("printf").kind, uint16_t(Kind::external_procedure));

        // A variable in a register is followed by the ranges in which it is there.
        const Entry* total = &info.symbol("total");
        ASSERT_EQ(total->kind, uint16_t(Kind::register_variable));
        ASSERT_EQ(total[1].kind, uint16_t(Kind::live_ranges));
        EXPECT_EQ(total[1].fields[3], total->fields[1]);
        EXPECT_LE(total[1].fields[1] + total[1].fields[2], info.symbol("sum").fields[3]);
    }
}

TEST(DebugInfoTest, DescribesAStructureThatIsDefinedAfterItsFirstUse)
{
    Workspace workspace;
    const char* source = "struct Late; int f(struct Late *p) { return !p; } struct Late { int a, b; } late;";
    DebugInfo info(ObjectFile(workspace, "t.c", source, "-v"));
    EXPECT_THAT(info.fields_of("Late"), ElementsAre(Pair("a", 0), Pair("b", 4)));
    EXPECT_EQ(info.type(info.symbol("late").fields[3]).fields.back(), 8u);
}

TEST(DebugInfoTest, ListsEverythingThatABlockUses)
{
    Workspace workspace;
    const char* source = "namespace N { int f(int), f(double), v; } namespace M { int w; }"
                         "int g() { using N::f; using N::v; using namespace M; return f(v) + f(1.0) + w; }";
    DebugInfo info(ObjectFile(workspace, "t.cpp", source, "-v"));
    const Entry& list = (&info.symbol("g"))[1];
    ASSERT_EQ(list.kind, uint16_t(Kind::using_list));
    EXPECT_EQ(list.fields[0], 4u);
}

TEST(DebugInfoTest, LongListsAreContinued)
{
    std::string members, parameters = "int";
    for (int i = 0; i < 300; ++i) {
        members += "int m" + std::to_string(i) + ";";
        parameters += ",int";
    }
    Workspace workspace;
    DebugInfo info(
        ObjectFile(workspace, "t.c", "struct Big {" + members + "} big; int (*f)(" + parameters + ");", "-v"));
    EXPECT_THAT(info.fields_of("Big"), IsSupersetOf({Pair("m0", 0), Pair("m299", 1196)}));
    for (const Entry& type : info.types)
        EXPECT_TRUE(type.kind != uint16_t(Leaf::field_list) || type.length <= 1022);
}

} // namespace
} // namespace qz::test
