// The closed-file histories from one run to the next: what the main window stores when it closes, what the next start
// finds under Reopen, and what it leaves out of settings that were damaged.
#include "ide_run.h"

#include "ide/host/font.h"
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

// On a screen too narrow for a name, its entry leaves out folders from the middle of the path, and then the middle of
// the file's name, so that the menu fits; the root and the end of the name stay, and the hint keeps it whole.
TEST(ClosedFiles, ANameTooLongForTheScreenIsShortenedInTheMiddleOfItsPath)
{
    constexpr int screen_width = 400;
    SettingsDirectory settings;
    RunOptions options;
    options.screen.width = screen_width, options.screen.height = 300;
    IdeRun run(options);
    struct Case {
        std::string name, starts, ends;
    };
    const Case cases[] = {
        {"/short.cpp", "&0 /short.cpp", "/short.cpp"},
        {"C:\\Projects\\Accounting\\Quarterly reports\\Second half\\Draft versions\\report.cpp", "&0 C:\\...\\",
         "\\report.cpp"},
        {"/home/someone/" + std::string(120, 'f') + "/main.cpp", "&0 /.../", "/main.cpp"},
        {"/" + std::string(200, 'x') + ".cpp", "&0 /x", "x.cpp"},
    };
    for (const Case& test : cases) {
        ClosedFiles->add(ClosedHistory::files, test.name);
        const ocl::TMenuItem& entry = *run.window().FileClosedFilesItem->items().front();
        std::string caption = entry.caption();
        EXPECT_TRUE(caption.starts_with(test.starts)) << caption;
        EXPECT_TRUE(caption.ends_with(test.ends)) << caption;
        EXPECT_EQ(caption.find("...") == std::string::npos, caption == "&0 " + test.name) << caption;
        int width = ocl::popup_width_for_caption(ocl::popup_font().text_width(ocl::strip_hot_key(caption)));
        EXPECT_LE(width, screen_width) << caption;
        EXPECT_EQ(entry.hint, test.name);
    }
}

} // namespace
} // namespace ksb::test
