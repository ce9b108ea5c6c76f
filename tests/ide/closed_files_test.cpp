// The closed-file histories from one run to the next: what the main window stores when it closes, what the next start
// finds under Reopen, and what it leaves out of settings that were damaged.
#include "ide_run.h"

#include "ide/packages/closed_files.h"

#include <gtest/gtest.h>

namespace ksb::test {
namespace {

using ide::packages::ClosedFiles;
using ide::packages::ClosedHistory;

std::vector<std::string> captions(const ocl::TMenuItem& item)
{
    std::vector<std::string> shown;
    for (const ocl::TMenuItem* entry : item.items())
        shown.push_back(entry->caption());
    return shown;
}

TEST(ClosedFiles, AClosedProjectAndAFileComeBackUnderReopenAtTheNextStart)
{
    SettingsDirectory settings;
    {
        IdeRun run;
        TProject* project = Workspace->add_new_project("Tools");
        project->file_name = "/work/tools.bpr";
        project->untitled = false;
        OpenFile("/work/one.cpp", true, true);
        ASSERT_TRUE(run.window().CloseProject());
        EXPECT_EQ(ClosedFiles->entries(ClosedHistory::projects), std::vector<std::string>{"/work/tools.bpr"});
        // The file is still open; the end of the session closes it.
        EXPECT_TRUE(ClosedFiles->entries(ClosedHistory::files).empty());
        ASSERT_TRUE(run.close());
    }
    IdeRun run;
    EXPECT_EQ(ClosedFiles->entries(ClosedHistory::files), std::vector<std::string>{"/work/one.cpp"});
    EXPECT_EQ(ClosedFiles->entries(ClosedHistory::projects), std::vector<std::string>{"/work/tools.bpr"});
    std::vector<std::string> expected{"&0 /work/one.cpp", "-", "&1 /work/tools.bpr"};
    EXPECT_EQ(captions(*run.window().FileClosedFilesItem), expected);
    EXPECT_EQ(captions(run.window().ClosedFilesPopup->items()), expected);
    EXPECT_TRUE(run.action("FileClosedFilesCommand").enabled());
}

TEST(ClosedFiles, DamagedSettingsGiveTheEntriesThatAreWhole)
{
    SettingsDirectory settings;
    IdeRun run;
    // A count far past the entries, an empty entry and one that stands twice.
    AppIniFile->write_integer("Closed Files", "Count", 1000);
    AppIniFile->write_string("Closed Files", "Item0", "");
    AppIniFile->write_string("Closed Files", "Item1", "/work/a.cpp");
    AppIniFile->write_string("Closed Files", "Item2", "/work/a.cpp");
    AppIniFile->write_integer("Closed Files", "Item3", 7);
    AppIniFile->write_string("Closed Files", "Item4", "/work/b.cpp");
    AppIniFile->write_string("Closed Files", "Item12", "/work/far.cpp");
    AppIniFile->write_string("Closed Projects", "Count", "many");
    AppIniFile->write_string("Closed Projects", "Item0", "/work/p.bpr");
    run.restart();
    EXPECT_EQ(ClosedFiles->entries(ClosedHistory::files), (std::vector<std::string>{"/work/a.cpp", "/work/b.cpp"}));
    EXPECT_TRUE(ClosedFiles->entries(ClosedHistory::projects).empty());
}

} // namespace
} // namespace ksb::test
