// The cache of loaded modules: reuse by name, age and sections, the side file, and the limits of the slots.
#include "compiler/ide/debuginfo/debug_reader.h"
#include "platform/debug_format.h"
#include "tests/harness/workspace.h"

#include <gmock/gmock.h>

#include <filesystem>

namespace qz::test {
namespace {

using namespace debuginfo;

class ModuleCache : public testing::Test {
protected:
    void SetUp() override
    {
        workspace.write("p.c", "int value = 7;\nint main(void)\n{\n    return value - 7;\n}\n");
        ASSERT_EQ(workspace.run("qzc32 -q -v p.c && qzrun p.exe").status, 0);
    }

    int load(const std::string& name, int* status, const SectionDescriptor* sections = nullptr, uint32_t count = 0)
    {
        return reader.loadModule(workspace.path(name), count, sections, nullptr, 0x400000, -1, status);
    }

    Workspace workspace;
    DebugReader reader;
};

TEST_F(ModuleCache, DebugInformationLeavesTheImageAsItIs)
{
    const std::string with_debug_information = workspace.read("p.exe");
    ASSERT_EQ(workspace.run("qzc32 -q p.obj").status, 0);
    EXPECT_EQ(workspace.read("p.exe"), with_debug_information);
    EXPECT_FALSE(workspace.has("p.zds"));
}

TEST_F(ModuleCache, TheSameFileIsLoadedOnceUntilItChanges)
{
    int status = 1;
    const int first = load("p.exe", &status);
    ASSERT_GE(first, 0);
    EXPECT_EQ(load("p.exe", &status), first);
    EXPECT_EQ(reader.select_debug_module(first)->reference_count, 2);

    const auto path = std::filesystem::path(workspace.path("p.exe"));
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    const int second = load("p.exe", &status);
    EXPECT_GE(second, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(status, 0);
}

TEST_F(ModuleCache, SectionsDecideWhichModuleHoldsAnAddress)
{
    int status = 1;
    const SectionDescriptor text{0x401000, 0x1000};
    const int unplaced = load("p.exe", &status, &text, 0);
    ASSERT_GE(unplaced, 0);
    EXPECT_EQ(reader.active_module_count(), 0);

    workspace.run("cp p.exe q.exe && cp p.zds q.zds");
    const int placed = load("q.exe", &status);
    const uint32_t main_address = reader.getSymbolAddress(placed, "main");
    EXPECT_GE(main_address, 0x401000u);
    EXPECT_EQ(reader.getSymbolAddress(unplaced, "main"), main_address - 0x401000);
    reader.restore_selection(-1);
    EXPECT_TRUE(reader.module_for_address(main_address));
    EXPECT_EQ(reader.current_slot(), placed);
    EXPECT_EQ(reader.active_module_count(), 1);
    EXPECT_EQ(reader.module_name_for_address(main_address).value().second, 1);
    EXPECT_FALSE(reader.module_for_address(0x300000));
}

TEST_F(ModuleCache, WithoutDebugInformationAModuleStillMapsAddresses)
{
    workspace.run("rm p.zds");
    int status = 1;
    const int slot = load("p.exe", &status);
    ASSERT_GE(slot, 0);
    EXPECT_EQ(status, load_status::no_debug_information);
    EXPECT_TRUE(reader.module_for_address(0x401000));
    EXPECT_FALSE(reader.debug_symbols_loaded());
    EXPECT_EQ(reader.find_global_symbol(LookupKey::ordinary, "main"), nullptr);
    EXPECT_EQ(reader.getFileCount(slot), 0u);
    EXPECT_EQ(load("missing.exe", &status), load_status::cannot_open);
}

TEST_F(ModuleCache, TheSideFileTakesTheExtensionOfTheFileNameOnly)
{
    workspace.run("mkdir -p a.b && cp p.exe a.b/program && cp p.zds a.b/program.zds");
    int status = 1;
    ASSERT_GE(load("a.b/program", &status), 0);
    EXPECT_EQ(status, 0);
}

TEST_F(ModuleCache, AllSlotsInUse)
{
    int status = 1;
    for (int i = 0; i < slot_count; ++i) {
        const std::string name = "copy" + std::to_string(i) + ".exe";
        std::filesystem::copy_file(workspace.path("p.exe"), workspace.path(name));
        ASSERT_EQ(load(name, &status), i);
    }
    std::filesystem::copy_file(workspace.path("p.exe"), workspace.path("last.exe"));
    EXPECT_EQ(load("last.exe", &status), load_status::no_free_slot);
    // A module whose sections were stored stays cached when its last load is released.
    reader.releaseModule(7, false);
    EXPECT_EQ(load("last.exe", &status), load_status::no_free_slot);
    reader.unload_debug_module_by_name(workspace.path("copy7.exe"));
    EXPECT_EQ(load("last.exe", &status), 7);
}

TEST_F(ModuleCache, ABrowseVersionOtherThanOneIsRefused)
{
    std::string side_file = workspace.read("p.zds");
    const size_t directory = platform::load<uint32_t>(side_file.data() + 4);
    const uint32_t count = platform::load<uint32_t>(side_file.data() + directory + 4);
    for (uint32_t i = 0; i < count; ++i) {
        const char* entry = side_file.data() + directory + 16 + 12 * i;
        if (platform::load<uint16_t>(entry) == uint16_t(debug_format::image::Subsection::browse_references))
            side_file[platform::load<uint32_t>(entry + 4)] = 2;
    }
    workspace.write("p.zds", side_file);
    int status = 1;
    EXPECT_EQ(load("p.exe", &status), load_status::bad_browse_version);
}

TEST_F(ModuleCache, TheEndOfTheLastSessionEmptiesEverySlot)
{
    int status = 1;
    reader.begin_session();
    reader.begin_session();
    const int slot = load("p.exe", &status);
    EXPECT_TRUE(reader.load_attempted());
    reader.end_session();
    EXPECT_NE(reader.select_debug_module(slot), nullptr);
    reader.end_session();
    EXPECT_EQ(reader.select_debug_module(slot), nullptr);
    reader.begin_session();
    EXPECT_FALSE(reader.load_attempted());
}

// Both names fall into one bucket of the hash table: the sum of their upper-case characters differs by 7168.
TEST(GlobalNames, ALongerNameInTheSameBucketIsAnotherName)
{
    Workspace workspace;
    const std::string longer = "v" + std::string(112, 'a');
    workspace.write("t.c", "int " + longer + " = 1;\nint v = 2;\nint main(void) { return v + " + longer + " - 3; }\n");
    ASSERT_EQ(workspace.run("qzc32 -q -v t.c && qzrun t.exe").status, 0);
    DebugReader reader;
    int status = 1;
    const int slot = reader.loadModule(workspace.path("t.exe"), 0, nullptr, nullptr, 0x400000, -1, &status);
    reader.select_debug_module(slot);
    const DebugSymbol* v = reader.find_global_symbol(LookupKey::ordinary, "v");
    const DebugSymbol* other = reader.find_global_symbol(LookupKey::ordinary, longer);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(reader.debug_name(v->name), "v");
    EXPECT_NE(v, other);
}

} // namespace
} // namespace qz::test
