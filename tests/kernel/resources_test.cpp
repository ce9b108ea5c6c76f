#include "debugger/win32src/trace/dbkresources.h"
#include "tests/harness/damage.h"
#include "tests/harness/workspace.h"

#include <gmock/gmock.h>

namespace qz::dbk {
namespace {

using platform::Bytes;
using platform::ByteWriter;
using testing::ElementsAre;

// A PE image whose resource tree holds one block of strings, ids 16 to 31; `texts` gives some of them.
Bytes image_with_strings(const std::vector<std::pair<uint32_t, std::string>>& texts)
{
    constexpr uint32_t tree_rva = 0x1000, tree_offset = 0x200;
    ByteWriter block;
    for (uint32_t id = 16; id < 32; ++id) {
        auto found = std::find_if(texts.begin(), texts.end(), [&](const auto& t) { return t.first == id; });
        std::string text = found != texts.end() ? found->second : "";
        block.u16(static_cast<uint16_t>(text.size()));
        for (char c : text)
            block.u16(static_cast<uint8_t>(c));
    }
    ByteWriter tree;
    auto directory = [&](uint32_t id, uint32_t target) {
        tree.zeros(12);
        tree.u16(0);
        tree.u16(1);
        tree.u32(id);
        tree.u32(target);
    };
    directory(6, 0x80000000 | 24);
    directory(2, 0x80000000 | 48);
    directory(0x409, 72);
    tree.u32(tree_rva + 88);
    tree.u32(static_cast<uint32_t>(block.size()));
    tree.u32(1252);
    tree.u32(0);
    tree.zeros(88 - tree.size());
    tree.bytes(block.data());

    ByteWriter image;
    image.u16(0x5A4D);
    image.zeros(58);
    image.u32(64);
    image.u32(0x4550);
    image.u16(0x14C);
    image.u16(1);
    image.zeros(12);
    image.u16(224);
    image.u16(0x2102);
    size_t optional = image.size();
    image.u16(0x10B);
    image.zeros(90);
    image.u32(16);
    image.zeros(16);
    image.u32(tree_rva);
    image.u32(static_cast<uint32_t>(tree.size()));
    image.zeros(optional + 224 - image.size());
    image.text(".rsrc");
    image.zeros(3);
    image.u32(static_cast<uint32_t>(tree.size()));
    image.u32(tree_rva);
    image.u32(static_cast<uint32_t>(tree.size()));
    image.u32(tree_offset);
    image.zeros(16);
    image.zeros(tree_offset - image.size());
    image.bytes(tree.data());
    return image.data();
}

TEST(ResourceLibrary, IsLookedForByTheUsersLanguageThenByThePlainName)
{
    EXPECT_THAT(resourceDllCandidates("", "DEU"), ElementsAre("dkloc41.DEU", "dkloc41.DE", "dkloc41.dll"));
    EXPECT_THAT(resourceDllCandidates("FRANCE", ""), ElementsAre("dkloc41.FRAN", "dkloc41.dll"));
    EXPECT_THAT(resourceDllCandidates("", ""), ElementsAre("dkloc41.dll"));

    test::Workspace work;
    Bytes image = image_with_strings({{17, "Haltepunkt bei 0x%08x"}});
    work.write("second/dkloc41.DE", platform::as_text(image));
    work.write("first/dkloc41.DEU", "not an image");
    work.write("first/dkloc41.dll", platform::as_text(image_with_strings({})));
    std::vector<std::string> directories = {work.path("first"), work.path("second")};
    ResourceLibrary library = findResourceDll(directories, "", "DEU");
    EXPECT_EQ(library.path, work.path("second/dkloc41.DE"));
    EXPECT_EQ(findResourceDll(directories, "", "").path, work.path("first/dkloc41.dll"));
    EXPECT_FALSE(findResourceDll(std::vector<std::string>{work.path("none")}, "", "").image);
}

TEST(ResourceLibrary, StringTablesFallBackToTheKernelsTexts)
{
    ResourceLibrary library{"dkloc41.dll", image_with_strings({{17, "breakpoint"}, {20, std::string(2000, 'x')}})};
    EXPECT_EQ(loadResourceString(library, 17), "breakpoint");
    EXPECT_EQ(loadResourceString(library, 18), std::nullopt);
    EXPECT_EQ(loadResourceString(library, 41), std::nullopt);
    EXPECT_EQ(loadResourceString(library, 20)->size(), 1023u);

    constexpr const char* defaults[] = {"zero", "one", "two"};
    ResStringTable table(16, 18, defaults, &library);
    EXPECT_STREQ(table.get(17), "breakpoint");
    EXPECT_STREQ(table.get(18), "two");
    EXPECT_STREQ(table.get(16), "zero");
    EXPECT_STREQ(table.get(19), "");
    ResStringTable without(16, 18, defaults, nullptr);
    EXPECT_STREQ(without.get(17), "one");
}

// Every damage of the image, cut at every length or changed anywhere: no read outside it, texts of at most 1023
// characters, and a table that falls back to its own text where the image no longer has one.
TEST(ResourceLibrary, ADamagedImageGivesNoStringsAndNoWildReads)
{
    Bytes image = image_with_strings({{17, "breakpoint"}, {25, "other"}, {31, std::string(1500, 'y')}});
    const char* const defaults[] = {"zero", "one"};
    size_t found = 0;
    size_t made =
        test::for_each_damage(image, {.rounds = 5000, .seed = 7}, [&](const Bytes& damaged, std::string_view) {
            ResourceLibrary library{"damaged", damaged};
            for (uint32_t id : {17u, 25u, 30u, 31u, 0u, 0xFFFFFFFFu}) {
                std::optional<std::string> text = loadResourceString(library, id);
                found += text.has_value();
                EXPECT_LE(text.value_or("").size(), 1023u);
            }
            ResStringTable table(16, 17, defaults, &library);
            std::optional<std::string> own = loadResourceString(library, 16);
            EXPECT_STREQ(table.get(16), own ? own->c_str() : "zero");
        });
    EXPECT_GT(found, 0u);
    std::printf("damaged resource libraries: %zu\n", made);
}

} // namespace
} // namespace qz::dbk
