// The cache of loaded modules: reuse by name, age and sections, the side file, and the limits of the slots.
#include "compiler/ide/debuginfo/debug_reader.h"
#include "platform/debug_format.h"
#include "tests/harness/workspace.h"

#include <gmock/gmock.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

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

// Where a side file says which image it belongs to, and the stamp that the image's file header carries.
size_t side_file_stamp_offset(const std::string& side_file)
{
    return platform::load<uint32_t>(side_file.data() + 4) + debug_format::image::directory_image_stamp_offset;
}
size_t image_stamp_offset(const std::string& image)
{
    return platform::load<uint32_t>(image.data() + 60) + debug_format::image::image_time_stamp_offset;
}

// Another build of p.c, whose main lies elsewhere.
constexpr std::string_view other_program = "int other(int x) { return x * 3; }\nint value = 7;\n"
                                           "int main(void)\n{\n    return other(value) - 21;\n}\n";

TEST_F(ModuleCache, ASideFileIsTakenOnlyForTheImageThatItWasWrittenFor)
{
    const std::string old_image = workspace.read("p.exe"), old_side_file = workspace.read("p.zds");
    workspace.write("p.c", other_program);
    ASSERT_EQ(workspace.run("qzc32 -q -v p.c").status, 0);
    const std::string new_image = workspace.read("p.exe"), new_side_file = workspace.read("p.zds");
    ASSERT_NE(platform::load<uint32_t>(new_image.data() + image_stamp_offset(new_image)), 0u);
    ASSERT_EQ(new_side_file.substr(side_file_stamp_offset(new_side_file), 4),
              new_image.substr(image_stamp_offset(new_image), 4));

    // Files from before the stamp carry 0 in both places, and are still taken as a pair.
    const auto unstamped = [](std::string file, size_t offset) { return file.replace(offset, 4, 4, '\0'); };
    const struct {
        std::string image, side_file;
        int status;
    } cases[] = {
        {new_image, new_side_file, 0},
        {old_image, old_side_file, 0},
        {new_image, old_side_file, load_status::no_debug_information},
        {old_image, new_side_file, load_status::no_debug_information},
        {unstamped(new_image, image_stamp_offset(new_image)),
         unstamped(new_side_file, side_file_stamp_offset(new_side_file)), 0},
        {unstamped(new_image, image_stamp_offset(new_image)), new_side_file, load_status::no_debug_information},
        {new_image, unstamped(new_side_file, side_file_stamp_offset(new_side_file)), load_status::no_debug_information},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        const std::string name = "pair" + std::to_string(i);
        workspace.write(name + ".exe", cases[i].image);
        workspace.write(name + ".zds", cases[i].side_file);
        int status = 1;
        const int slot = load(name + ".exe", &status);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(status, cases[i].status);
        EXPECT_EQ(reader.getSymbolAddress(slot, "main") != 0, cases[i].status == 0);
    }
}

// A link is killed at each call of each kind that writes, renames or removes its files, until it no longer reaches
// that call. Whatever it leaves, the debugger takes the debug information only when image and side file are the old
// pair or the new one.
TEST_F(ModuleCache, AKilledLinkNeverLeavesAPairThatIsTakenAsGood)
{
    if (workspace.run("strace -V").status != 0)
        GTEST_SKIP() << "strace is needed to kill the linker at a chosen call";
    const std::string old_image = workspace.read("p.exe"), old_side_file = workspace.read("p.zds");
    workspace.write("p.c", other_program);
    ASSERT_EQ(workspace.run("qzc32 -q -v -c p.c && DO_NOT_DELETE_LNK_FILE=1 qzc32 -q -v p.obj").status, 0);
    const std::string new_image = workspace.read("p.exe"), new_side_file = workspace.read("p.zds");
    ASSERT_TRUE(workspace.has("zeltoc.$ln"));

    // The leak checker of a sanitized build cannot work in a traced program, and would fail every link.
    constexpr const char* leaks_off = "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 ";
    int killed_links = 0;
    for (const char* call : {"openat", "write", "fsync", "rename", "unlink"}) {
        for (int when = 1; when < 400; ++when) {
            SCOPED_TRACE(std::string(call) + " number " + std::to_string(when));
            workspace.write("p.exe", old_image);
            workspace.write("p.zds", old_side_file);
            const Outcome link = workspace.run(std::string(leaks_off) + "strace -o /dev/null -e inject=" + call +
                                               ":signal=KILL:when=" + std::to_string(when) + " vlink32 @zeltoc.\\$ln");
            if (link.status == 0)
                break;
            ASSERT_EQ(link.status, 128 + SIGKILL) << link.output;
            ++killed_links;
            DebugReader fresh;
            int status = 1;
            const int slot = fresh.loadModule(workspace.path("p.exe"), 0, nullptr, nullptr, 0x400000, -1, &status);
            if (slot < 0 || status != 0)
                continue;
            const std::string image = workspace.read("p.exe"), side_file = workspace.read("p.zds");
            EXPECT_TRUE((image == old_image && side_file == old_side_file) ||
                        (image == new_image && side_file == new_side_file));
        }
    }
    EXPECT_GT(killed_links, 10);

    // The next link removes what the killed ones left, but not a file that is being written, nor a user's own.
    workspace.run(std::string(leaks_off) +
                  "strace -o /dev/null -e inject=write:signal=KILL:when=2 vlink32 @zeltoc.\\$ln");
    ASSERT_THAT(workspace.run("ls").output, testing::HasSubstr("p.exe.partial-"));
    workspace.write("p.exe.partial-Held01", "being written");
    workspace.write("p.exe.backup", "the user's");
    const int held = ::open(workspace.path("p.exe.partial-Held01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    ASSERT_EQ(workspace.run("vlink32 @zeltoc.\\$ln").status, 0);
    ::close(held);
    EXPECT_EQ(workspace.run("ls p.* | grep -v '^p\\.c$'").output,
              "p.exe\np.exe.backup\np.exe.partial-Held01\np.obj\np.zds\n");

    // The compiler says why the link failed.
    const Outcome compile =
        workspace.run(std::string(leaks_off) + "strace -f -o /dev/null -e inject=rename:signal=KILL:when=2 "
                                               "\"$(command -v qzc32)\" -q -v p.obj");
    EXPECT_EQ(compile.status, 1);
    EXPECT_THAT(compile.output, testing::HasSubstr("vlink32.exe ended by signal 9"));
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
