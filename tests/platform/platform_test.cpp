#include "platform/files.h"
#include "platform/paths.h"
#include "tests/harness/workspace.h"

#include <fstream>
#include <gmock/gmock.h>

namespace qz::platform {
namespace {

using testing::ElementsAre;

TEST(Paths, ResolveEitherSeparatorAndAnyCaseButPreferTheExactName)
{
    test::Workspace work;
    for (const char* name : {"inc/sys/types.h", "A.h", "a.h", "vector/x", "Vector"})
        work.write(name, name);
    EXPECT_EQ(resolve_path(work.path("INC\\Sys\\Types.H")), work.path("inc/sys/types.h"));
    EXPECT_EQ(work.read("a.h"), "a.h");
    EXPECT_EQ(work.read("A.h"), "A.h");
    EXPECT_EQ(work.read("vector"), "Vector");
    EXPECT_EQ(resolve_path(work.path("inc")), std::nullopt);
    EXPECT_EQ(resolve_new_path(work.path("Inc\\New.obj")), work.path("inc/New.obj"));
}

// Another program's file appears in a listing only once the listing is read again.
void write_behind_the_back(const std::string& path)
{
    std::ofstream(path) << "x";
}

TEST(Paths, AListingCacheReadsEachDirectoryOnceAndForgetsWhatThisProcessChanges)
{
    test::Workspace work;
    work.write("inc/Old.h", "");
    {
        ListingCache cache;
        EXPECT_EQ(resolve_path(work.path("INC/old.H")), work.path("inc/Old.h"));
        write_behind_the_back(work.path("inc/Late.h"));
        EXPECT_EQ(resolve_path(work.path("inc/late.h")), std::nullopt);
        EXPECT_EQ(resolve_path(work.path("inc/Late.h")), work.path("inc/Late.h")); // as written, always found

        work.write("inc/Mine.h", "");
        EXPECT_EQ(resolve_path(work.path("inc/mine.H")), work.path("inc/Mine.h"));
        EXPECT_EQ(resolve_path(work.path("inc/late.h")), work.path("inc/Late.h"));
        EXPECT_TRUE(delete_file(work.path("inc/Old.h")));
        EXPECT_EQ(resolve_path(work.path("inc/old.h")), std::nullopt);

        EXPECT_EQ(resolve_path(work.path("NEW/a.h")), std::nullopt);
        work.write("new/A.h", "");
        EXPECT_EQ(resolve_path(work.path("NEW/a.h")), work.path("new/A.h"));
    }
    write_behind_the_back(work.path("inc/Next.h"));
    EXPECT_EQ(resolve_path(work.path("inc/next.h")), work.path("inc/Next.h"));
}

TEST(Paths, WildcardsMatchFilesInSortedOrder)
{
    test::Workspace work;
    for (const char* name : {"b.c", "A.C", "c.cpp", "d.c/x", "[e].c"})
        work.write(name, "");
    EXPECT_THAT(matching_files(work.path("*.c")), ElementsAre(work.path("A.C"), work.path("[e].c"), work.path("b.c")));
    EXPECT_THAT(matching_files(work.path("[e].?")), ElementsAre(work.path("[e].c")));
}

TEST(Bytes, ReadingPastTheEndFailsForGood)
{
    ByteWriter writer;
    writer.u16(0x1234);
    writer.counted("name");
    writer.text("unended");
    ByteReader reader(writer.data());
    EXPECT_EQ(reader.u8(), 0x34);
    reader.skip(1);
    EXPECT_EQ(reader.counted(), "name");
    EXPECT_TRUE(reader.ok());
    EXPECT_EQ(reader.zero_terminated(), "");
    EXPECT_EQ(reader.u32(), 0u);
    EXPECT_FALSE(reader.ok());
}

} // namespace
} // namespace qz::platform
