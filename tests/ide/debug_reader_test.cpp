// Programs compiled and linked with debug information here, read back as the debugger reads them.
#include "compiler/ide/debuginfo/debug_reader.h"
#include "tests/harness/workspace.h"

#include <gmock/gmock.h>

#include <map>
#include <set>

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

} // namespace
} // namespace qz::test
