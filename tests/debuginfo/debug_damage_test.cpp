// Damaged side files: every one loads, with or without its debug information, and every query on it answers.
#include "compiler/ide/debuginfo/debug_reader.h"
#include "tests/harness/damage.h"
#include "tests/harness/workspace.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <random>

#include <sys/mman.h>
#include <unistd.h>

namespace qz::test {
namespace {

using namespace debuginfo;

constexpr std::string_view program = R"(
namespace space { int inside = 2; }
using namespace space;
enum Flags { one = 1, two = 2 };
struct Base { int id; virtual int kind() { return 1; } };
struct Item : Base { Flags flags; unsigned bits : 3; Item *next; int kind() { return 2; } int f(int); int f(double); };
int Item::f(int) { return 0; }
int Item::f(double) { return 1; }
Item items[2];
static int hidden;
int sum(int limit) { int total = 0; for (int i = 0; i < limit; i++) { int step = i; total += step; } return total; }
int main(int argc, char **) { Item item; item.next = 0; return sum(argc) + item.f(1) + hidden + inside - 2; }
)";

// The questions a debugger asks first: where main is, its lines, its locals.
void glance(DebugReader& reader, int slot)
{
    reader.select_debug_module(slot);
    const uint32_t main_address = reader.getSymbolAddress(slot, "main");
    reader.findSourceLine(main_address, nullptr, nullptr);
    if (ProcedureEntry* procedure = reader.procedure_for_address(main_address))
        reader.block_locals(*reader.innermost_block(main_address, *procedure), true);
}

// Asks everything the reader can answer about the module, following whatever it finds.
void exercise(DebugReader& reader, int slot)
{
    reader.select_debug_module(slot);
    const uint32_t files = reader.getFileCount(slot);
    for (int32_t file = 1; file <= int32_t(files); ++file) {
        reader.getSrcLines(file, 1, slot, [&](uint32_t line) {
            uint32_t address = 0;
            reader.findLineCodes(file, int32_t(line), slot, &address);
            reader.findSourceLine(address, nullptr, nullptr);
            return 1u;
        });
        reader.getFileName(slot, file);
    }
    reader.getCompUnitNames(slot, 1, [](int32_t, int32_t, uint32_t, std::string_view) { return 1u; });
    reader.getCompUnitEntryPoints(slot, [&](uint32_t size, uint32_t start) {
        reader.getEntryPointInfo(start, size, [](uint32_t, int32_t, int32_t, int32_t) { return 1u; });
        return 1u;
    });
    reader.getFuncEntryPoints(slot, [&](uint32_t address, std::string_view) {
        reader.select_debug_module(slot);
        if (ProcedureEntry* procedure = reader.procedure_for_address(address)) {
            BlockNode* block = reader.innermost_block(address, *procedure);
            for (const DebugSymbol& local : reader.block_locals(*block, true))
                reader.debug_type_strip(local.type);
            reader.lookup_in_procedure_scopes(*block, LookupKey::ordinary, "this");
            reader.saved_registers(*procedure);
        }
        reader.queryProcedureSymbol(address);
        uint32_t words[2];
        bool is_thunk = false;
        reader.symbol_for_address(address + 1, words, &is_thunk);
        return 1u;
    });
    reader.select_debug_module(slot);
    std::vector<TypeIndex> types;
    for (const DebugSymbol* symbol : reader.global_list())
        types.push_back(symbol->type);
    for (const DebugSymbol* symbol : reader.global_typedefs())
        types.push_back(symbol->type);
    for (TypeIndex type : types) {
        reader.select_debug_module(slot);
        for (const DebugSymbol& entry : reader.field_entries(type)) {
            reader.expand_method_list(false, entry);
            reader.debug_type_array_count(entry.type);
        }
        reader.lookup_debug_member_in_bases(nullptr, type, LookupKey::ordinary, "id");
        reader.enum_value_text(3, type);
        reader.argument_types(reader.debug_type_proc_arguments(reader.debug_type_pointee(type)));
        reader.debug_type_array_size(type);
    }
    reader.isClassDerived("Item", "Base");
    for (CompileUnitRecord* unit = reader.unit_for_address(reader.getSymbolAddress(slot, "main")); unit; unit = nullptr)
        reader.lookup_in_unit(*unit, LookupKey::ordinary, "inside");
}

// The side file is handed over as an open descriptor of a file in memory, with the image's sections, so that each
// damaged copy costs no more than its reading.
class DamagedSideFile : public testing::Test {
protected:
    void SetUp() override
    {
        workspace.write("t.cpp", program);
        const Outcome built = workspace.run("qzc32 -q -w- -v t.cpp && qzrun t.exe");
        ASSERT_EQ(built.status, 0) << built.output;
        original = workspace.read("t.zds");
        ASSERT_GT(original.size(), 100u);
        DebugFile image;
        ASSERT_TRUE(image.open(workspace.path("t.exe")));
        sections = DebugReader::read_image_sections(image, 0x400000).value();
        descriptor = memfd_create("side file", MFD_CLOEXEC);
        ASSERT_GE(descriptor, 0);
    }

    void TearDown() override { close(descriptor); }

    // The status of loading this side file, after asking everything of it, or with `glance_only` the first things.
    int load_with(const std::string& side_file, bool glance_only = false)
    {
        if (ftruncate(descriptor, 0) != 0 ||
            pwrite(descriptor, side_file.data(), side_file.size(), 0) != ssize_t(side_file.size()))
            return 1;
        DebugReader reader;
        int status = 1;
        const int slot = reader.loadModule(workspace.path("damaged.zds"), uint32_t(sections.size()), sections.data(),
                                           nullptr, 0x400000, descriptor, &status);
        if (slot < 0)
            return slot;
        if (glance_only)
            glance(reader, slot);
        else
            exercise(reader, slot);
        return status;
    }

    Workspace workspace;
    std::string original;
    std::vector<SectionDescriptor> sections;
    int descriptor = -1;
};

TEST_F(DamagedSideFile, TheUndamagedFileHasEverything)
{
    EXPECT_EQ(load_with(original), 0);
}

TEST_F(DamagedSideFile, EveryTruncationLoads)
{
    for (size_t size = 0; size < original.size(); ++size)
        ASSERT_EQ(load_with(original.substr(0, size)), load_status::no_debug_information) << size;
}

// A flipped version of the browse references is the one damage with a code of its own. Every eighth damaged file
// is asked everything, which keeps the test short under the sanitizers.
TEST_F(DamagedSideFile, ByteFlipsLoadOrGiveNoDebugInformation)
{
    std::mt19937 dice(17);
    std::string damaged;
    int intact = 0;
    for (int flip = 0; flip < 10000; ++flip) {
        damaged = original;
        const size_t place = dice() % damaged.size();
        damaged[place] = static_cast<char>(damaged[place] ^ (1 << dice() % 8));
        const int status = load_with(damaged, flip % 8 != 0);
        ASSERT_TRUE(status == 0 || status == load_status::no_debug_information ||
                    status == load_status::bad_browse_version)
            << "flip at " << place << ": " << status;
        intact += status == 0;
    }
    EXPECT_GT(intact, 0);
}

// Every kind of damage at once: cuts, grown and shrunk middles, edge values in the words, repeated pieces, garbage.
TEST_F(DamagedSideFile, EveryDamageLoadsOrGivesNoDebugInformation)
{
    size_t round = 0;
    const size_t made =
        for_each_damage(original, {.rounds = 1000, .seed = 23}, [&](const std::string& damaged, std::string_view what) {
            const int status = load_with(damaged, round++ % 8 != 0);
            ASSERT_TRUE(status == 0 || status == load_status::no_debug_information ||
                        status == load_status::bad_browse_version)
                << what << ": " << status;
        });
    std::printf("damaged side files: %zu\n", made);
}

// Where a subsection of the side file starts, and its size, by the directory.
struct Subsection {
    uint32_t position = 0, size = 0;
};

uint32_t word_at(const std::string& file, size_t at)
{
    return platform::load<uint32_t>(reinterpret_cast<const uint8_t*>(&file[at]));
}

// Where the directory entry of the first subsection of that kind lies in the side file, 0 for none.
uint32_t find_directory_entry(const std::string& file, uint16_t wanted)
{
    const uint32_t base = uint32_t(file.size()) - word_at(file, file.size() - 4);
    const uint32_t directory = base + word_at(file, base + 4);
    for (uint32_t entry = 0; entry < word_at(file, directory + 4); ++entry) {
        const uint32_t at = directory + 16 + 12 * entry;
        if (platform::load<uint16_t>(reinterpret_cast<const uint8_t*>(&file[at])) == wanted)
            return at;
    }
    return 0;
}

Subsection find_subsection(const std::string& file, uint16_t wanted)
{
    const uint32_t entry = find_directory_entry(file, wanted);
    if (entry == 0)
        return {};
    const uint32_t base = uint32_t(file.size()) - word_at(file, file.size() - 4);
    return {base + word_at(file, entry + 4), word_at(file, entry + 8)};
}

// A length, an offset or an index past the end of what it points into, in the head of a unit, in its symbols, which
// are read only when a query needs them, or in its source lines, and a head that has lost the unit's code: each such
// file counts as having no debug information, as the other damaged ones do, instead of loading with a unit that lacks
// its symbols or a line that lacks its code.
TEST_F(DamagedSideFile, ALengthOrOffsetPastTheEndOfAUnitsRecordsIsDamage)
{
    const Subsection symbols = find_subsection(original, 0x125), lines = find_subsection(original, 0x127);
    const Subsection unit = find_subsection(original, 0x120);
    ASSERT_GE(unit.size, 28u + 12u);
    ASSERT_GT(symbols.size, 40u);
    ASSERT_GT(lines.size, 40u);
    const auto u16_at = [&](size_t at) {
        return platform::load<uint16_t>(reinterpret_cast<const uint8_t*>(&original[at]));
    };
    const auto u32_at = [&](size_t at) {
        return platform::load<uint32_t>(reinterpret_cast<const uint8_t*>(&original[at]));
    };
    // The symbols open with a signature and the record that says where the procedures start; a procedure follows.
    ASSERT_EQ(u16_at(symbols.position + 6), 0x0005);
    const uint32_t procedure = symbols.position + 4 + 2 + u16_at(symbols.position + 4);
    ASSERT_TRUE(u16_at(procedure + 2) == 0x0204 || u16_at(procedure + 2) == 0x0205);
    // The source lines: counts, the offset of the first file's record, the first code range, then that record with
    // the offset of its first line table, which starts with its segment and count.
    const uint16_t file_count = u16_at(lines.position);
    const uint32_t first_range = lines.position + 4 + 4 * file_count;
    const uint32_t file_record = lines.position + u32_at(lines.position + 4);
    const uint32_t line_table = lines.position + u32_at(file_record + 6);
    const uint32_t past = uint32_t(original.size()) + 1;

    const struct {
        const char* what;
        uint32_t at, value;
    } damages[] = {
        {"the library index and segment count of the first unit", unit.position + 2, past},
        {"the library index of the first unit", unit.position + 2, u32_at(unit.position + 2) | 1},
        {"the segment count of the first unit", unit.position + 4, u32_at(unit.position + 4) & 0xFFFF0000},
        {"the module of the first unit's symbols", find_directory_entry(original, 0x125), 0xFFFF0125},
        {"the module of the first unit's lines", find_directory_entry(original, 0x127), 0xFFFF0127},
        {"the length of the first symbol record", symbols.position + 4, past << 16 | 0x0005},
        {"a word across the signature and that length", symbols.position + 2, past},
        {"the offset of the first procedure", symbols.position + 8, past},
        {"the segment of the first procedure", symbols.position + 12, u32_at(symbols.position + 12) | 0xFF},
        {"the length of the procedure record", symbols.position + 14, past},
        {"the offset of the procedure's end", procedure + 8, past},
        {"the offset of the next procedure", procedure + 12, past},
        {"the length of the procedure's code", procedure + 16, past},
        {"the start of the procedure's code", procedure + 28, past},
        {"the end of a code range", first_range + 4, past},
        {"a word across that end and the next range", first_range + 6, past},
        {"the offset of the file record", lines.position + 4, past},
        {"the offset of the first line table", file_record + 6, past},
        {"the end of the file's first range", file_record + 6 + 4 * u16_at(file_record) + 4, past},
        {"the count of the first line table", line_table, past << 16},
        {"the first code offset of that table", line_table + 4, past},
    };
    for (const auto& damage : damages) {
        std::string damaged = original;
        platform::store<uint32_t>(reinterpret_cast<uint8_t*>(&damaged[damage.at]), damage.value);
        EXPECT_EQ(load_with(damaged), load_status::no_debug_information) << damage.what;
    }
}

} // namespace
} // namespace qz::test
