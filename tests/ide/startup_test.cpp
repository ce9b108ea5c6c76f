// Start-up of the IDE program: the order of its steps as the packages see them, the main window as it comes up,
// the splash, and what a run leaves for the next one.
#include "ide_run.h"

#include "ide/app/UI/Splash.h"
#include "ide/packages/call_log.h"

#include <gtest/gtest.h>
#include <set>

namespace ksb::test {
namespace {

using ide::packages::find_call;

// Each step must come after the one before it in the log.
void expect_in_order(const std::vector<std::string>& steps)
{
    int position = -1;
    for (const std::string& step : steps) {
        int found = find_call(step, position + 1);
        ASSERT_GE(found, 0) << step << " missing after line " << position;
        position = found;
    }
}

TEST(StartUp, RunsTheUnitsFormCreateAndCompleteStartupInTheirOrder)
{
    SettingsDirectory settings;
    IdeRun run;
    expect_in_order({
        "Platform.Initialization",
        "HeapMon.Initialization",
        "Packages.Initialization",
        "Splash.Initialization",
        "AppMain.Initialization",
        "RegisterDesktopFormClass TAppBuilder \"Main Window\" \"\"",
        "ProgramMain",
        "EnvironmentOptions.Create",
        "EditorActionLists.Create",
        "BeginDesktopUpdate",
        "FormCreate.VestrioIDE",
        "FormCreate.Settings",
        "FormCreate.PlaceBars",
        "FormCreate.ApplicationEvents",
        "PaletteManager.SetControls",
        "PaletteManager.LoadLayout",
        "Start Debugger",
        "Start Modules",
        "Start Editors",
        "Start ProjectManager",
        "Create ProjectManager",
        "FormCreate.ClosedFiles 0 1",
        "Start IDEServices",
        "Start ExpertInterface",
        "FormCreate.DebuggerEvents",
        "KeyboardManager.Register MainMenu1",
        "FormCreate.Compiler",
        "EnvironmentOptions.Modified",
        "Create PropertyInspector",
        "Create AlignPalette",
        "CompLib.InitLibrary",
        "FormCreate.MenuBuilder",
        "DesktopForm.FormCreate AppBuilder",
        "FormCreate.Posted",
        "Start VersionControl",
        "VersionControl.AddMenuItems 8",
        "ExpertServices.LoadWizards",
        "ExpertServices.LoadExperts",
        "ExpertServices.RebuildMenu HelpProgGuideSeparater",
        "MainFormCreated",
        "BeginDesktopUpdate",
        "Desktop.Load",
        "NewProject",
        "EndDesktopUpdate",
        "EndDesktopUpdate",
        "Tools.Load",
        "Splash.Freed",
    });
    EXPECT_EQ(ide::packages::desktop_update_depth(), 0) << "both brackets end";
    EXPECT_FALSE(ide::packages::DebugAgeCache);
    EXPECT_FALSE(ide::packages::BuildStats);
    EXPECT_EQ(ocl::TwoDigitYearCenturyWindow, 50);
}

// What each step of the main window's creation leaves behind, read from the program's state.
TEST(StartUp, EachStepOfTheMainWindowsCreationLeavesItsEffect)
{
    SettingsDirectory settings;
    IdeRun run;
    TAppBuilder& window = run.window();
    EXPECT_NE(VestrioIDE, nullptr) << "the IDE services";
    EXPECT_EQ(window.name(), "AppBuilder");
    EXPECT_TRUE(ocl::Application->on_exception && ocl::Application->on_message && ocl::Application->on_idle &&
                ocl::Application->on_activate)
        << "the application's events";
    EXPECT_TRUE(Modules->source_modified_hook && Modules->reset_source_modified_hook &&
                Modules->update_module_display_hook)
        << "the module list's hooks";
    EXPECT_TRUE(StartupDir.ends_with("/"));
    ASSERT_NE(window.ComponentPalette, nullptr);
    EXPECT_EQ(window.ComponentPalette->name(), "Palette");
    EXPECT_EQ(window.ComponentPalette->parent(), window.PageScroller1);
    EXPECT_EQ(window.TabControl->min_height, 51);
    for (int state = 1; state <= 8; ++state)
        EXPECT_TRUE(Debugger->events[state]) << "debugger event " << state;
    EXPECT_TRUE(Debugger->on_update && Debugger->file_exists_query && Debugger->debug_source_path_query);
    // The keyboard manager bound the menu's keys: Run is F9.
    unsigned run_key = 0;
    std::function<void(ocl::TMenuItem&)> find = [&](ocl::TMenuItem& item) {
        for (ocl::TMenuItem* child : item.items()) {
            if (child->action() && child->action()->name() == "RunRunCommand")
                run_key = child->short_cut;
            find(*child);
        }
    };
    find(window.MainMenu1->items());
    EXPECT_EQ(run_key, 0x78u);
    ASSERT_NE(window.PropertyInspector, nullptr);
    ASSERT_NE(window.AlignPalette, nullptr);
    EXPECT_FALSE(window.AlignPalette->visible());
    EXPECT_NE(OstrelIDE, nullptr) << "the component library's call-back object";
}

TEST(StartUp, LaysTheMainWindowOutAcrossTheTopOfTheScreen)
{
    SettingsDirectory settings;
    IdeRun run;
    TAppBuilder& window = run.window();
    int row = window.ControlBar1->row_size;
    EXPECT_EQ(row, 26); // a menu font 13 pixels high, and 13
    EXPECT_EQ(window.bounds_rect(), (ocl::Rect{0, 0, 1024, window.height()}));
    EXPECT_EQ(window.height() - window.client_height() + window.ControlBar1->height(), window.height())
        << "exactly as tall as its frame and its bars";
    EXPECT_EQ(window.ControlBar1->height(), 3 * row);
    EXPECT_EQ(window.menu(), nullptr) << "the menu shows through the menu bar";

    auto row_of = [&](ocl::TControl* bar) { return bar->top() / row; };
    EXPECT_EQ(row_of(window.MenuBar), 0);
    EXPECT_EQ(row_of(window.StandardToolBar), 1);
    EXPECT_EQ(row_of(window.CustomToolBar), 1);
    EXPECT_EQ(row_of(window.ViewToolBar), 2);
    EXPECT_EQ(row_of(window.DebugToolBar), 2);
    EXPECT_EQ(row_of(window.PaletteBar), 1);
    EXPECT_GT(window.CustomToolBar->left(), window.StandardToolBar->right());
    EXPECT_GT(window.DebugToolBar->left(), window.ViewToolBar->right());
    EXPECT_GT(window.PaletteBar->left(), window.CustomToolBar->right());
    EXPECT_EQ(window.ControlBar1->band_rect(window.PaletteBar).right, window.ControlBar1->client_width());
    EXPECT_EQ(window.ControlBar1->band_rect(window.PaletteBar).height(), 2 * row);
    EXPECT_EQ(window.TabControl->min_height, 51);
    EXPECT_GE(window.TabControl->height(), 51);
    EXPECT_EQ(window.TabControl->tab_height, window.font.handle().line_height() + 2);

    std::vector<std::string> captions;
    for (int i = 0; i < window.MenuBar->button_count(); ++i)
        captions.push_back(window.MenuBar->button(i)->caption());
    EXPECT_EQ(captions, (std::vector<std::string>{"&File", "&Edit", "&Search", "&View", "&Project", "&Run",
                                                  "&Component", "&Tools", "&Help"}));
    EXPECT_EQ(window.StandardToolBar->button_count(), 9);
    EXPECT_EQ(window.ViewToolBar->button_count(), 5);
    EXPECT_EQ(window.DebugToolBar->button_count(), 5);
    EXPECT_EQ(window.CustomToolBar->button_count(), 1);
    EXPECT_EQ(window.caption(), "Ksb - Project1");
    EXPECT_EQ(window.ActiveToolPage(), "Standard");

    // The frame on the headless screen is the window's own, at its place.
    ocl::host::Bitmap screen = run.screen().compose();
    const ocl::host::Bitmap& frame = window.frame();
    ASSERT_EQ(frame.width, 1024);
    for (int y = 0; y < frame.height; y += 7)
        for (int x = 0; x < frame.width; x += 13)
            ASSERT_EQ(screen.at(x, y), frame.at(x, y)) << x << "," << y;
    EXPECT_EQ(frame.at(100, 10), ocl::host::pixel_of(ocl::color_to_rgb(ocl::clActiveCaption)));
}

struct SplashCase {
    std::vector<std::string> arguments;
    int depth;
    bool shown;
    int color_class;
};

TEST(StartUp, ShowsTheSplashUnlessSwitchedOffOrOnSixteenColours)
{
    const SplashCase cases[] = {
        {{}, 24, true, 2},       {{"/ns"}, 24, false, 2},     {{"-Ns"}, 24, false, 2}, {{"/NS"}, 24, false, 2},
        {{"/NSX"}, 24, true, 2}, {{"-ns", "x"}, 8, false, 1}, {{}, 4, false, 0},       {{}, 8, true, 1},
    };
    for (const SplashCase& c : cases) {
        SettingsDirectory settings;
        RunOptions options;
        options.arguments = c.arguments;
        options.screen.bits_per_pixel = c.depth;
        IdeRun run(options);
        SCOPED_TRACE(testing::PrintToString(c.arguments) + " depth " + std::to_string(c.depth));
        EXPECT_EQ(run.log_has("Splash.Shown"), c.shown);
        EXPECT_EQ(SplashForm, nullptr) << "gone once start-up completes";
        EXPECT_EQ(DisplayColorClass(), c.color_class);
    }
}

TEST(StartUp, DecodesTheSplashToEightBitsOnTwoHundredFiftySixColours)
{
    SettingsDirectory settings;
    for (int depth : {8, 24}) {
        RunOptions options;
        options.screen.bits_per_pixel = depth;
        IdeRun run(options);
        ocl::TBitmap bitmap;
        LoadSplashBitmap(bitmap);
        std::set<std::uint32_t> colours(bitmap.pixels.pixels.begin(), bitmap.pixels.pixels.end());
        ASSERT_EQ(bitmap.width(), 480);
        ASSERT_EQ(bitmap.height(), 360);
        if (depth == 8)
            EXPECT_LE(colours.size(), 256u);
        else
            EXPECT_GT(colours.size(), 256u);
    }
}

TEST(StartUp, DrawsTheProductNameRightAlignedAndClippedInItsBand)
{
    SettingsDirectory settings;
    IdeRun run;
    ocl::TBitmap bitmap;
    bitmap.set_size(480, 360, ocl::clBlack);
    DrawSplashProductName(bitmap);
    int left = 480, right = -1;
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 480; ++x)
            if (bitmap.pixels.at(x, y) != 0) {
                ASSERT_TRUE(x >= 151 && x < 475 && y >= 320 && y < 340) << x << "," << y;
                left = std::min(left, x), right = std::max(right, x);
            }
    EXPECT_GE(right, 465) << "right-aligned";
    EXPECT_GT(left, 151) << "this name fits";
}

TEST(StartUp, ClosingSavesWhatToReopenAndTheWindowsPlaceForTheNextStart)
{
    SettingsDirectory settings;
    {
        IdeRun run;
        EXPECT_TRUE(ide::packages::ShowCodeHintErrors) << "kept when the settings hold none";
        ide::packages::AppIniFile->write_integer("Globals", "TwoDigitYearCenturyWindow", 30);
        ide::packages::AppIniFile->write_bool("Compiling", "ShowCodeHintErrors", false);
        run.window().set_bounds(5, 7, 900, run.window().height());
        ASSERT_TRUE(run.close());
    }
    EXPECT_GE(ide::packages::find_call("Desktop.Save"), 0) << "saved";
    IdeRun next;
    EXPECT_FALSE(ide::packages::ShowCodeHintErrors);
    EXPECT_EQ(next.window().left(), 5);
    EXPECT_EQ(next.window().top(), 7);
    EXPECT_EQ(next.window().width(), 900);
    EXPECT_EQ(ocl::TwoDigitYearCenturyWindow, 30);
    EXPECT_EQ(ide::packages::AppIniFile->read_string("Session", "Project", "none"), "")
        << "an untitled single project leaves no project to reopen";
    EXPECT_EQ(ide::packages::AppIniFile->read_integer("Main Window", "TopDockSiteHeight", 0),
              next.window().ControlBar1->height());
}

TEST(StartUp, ClosingWithAnUntitledSingleProjectSavesTheGlobalDesktop)
{
    SettingsDirectory settings;
    IdeRun run;
    ASSERT_TRUE(run.close());
    int closed = ide::packages::find_call("Workspace.Close");
    EXPECT_GE(closed, 0);
    EXPECT_GT(ide::packages::find_call("Desktop.Save"), closed);
    EXPECT_LT(ide::packages::find_call("ProjectDesktop.Save"), 0);
}

struct CaptionCase {
    std::string title, project;
    std::uint8_t flags;
    std::string state;
    std::string expected;
};

TEST(StartUp, ComposesTheCaptionFromTitleProjectStateAndBuildState)
{
    SettingsDirectory settings;
    IdeRun run;
    const CaptionCase cases[] = {
        {"Ksb", "Project1", 0, "Running", "Ksb - Project1"},
        {"Ksb", "Project1", 16, "Running", "Ksb - Project1 [Running]"},
        {"", "Project1", 0, "", "Project1"},
        {"", "", 16, "Stopped", "[Stopped]"},
    };
    for (const CaptionCase& c : cases) {
        ocl::Application->title = c.title;
        ide::packages::Workspace->active->name = c.project;
        ide::packages::Workspace->active->state_flags = c.flags;
        run.window().SetStateText(c.state);
        run.window().UpdateCaptionNow(ide::packages::strings::bsRegular);
        EXPECT_EQ(run.window().caption(), c.expected);
    }
    ide::packages::CompilerStopWatch.seconds = 1.25;
    run.window().UpdateCaptionNow(ide::packages::strings::bsBuilt);
    EXPECT_EQ(run.window().caption(), "[Stopped] [Built in 1.25 s]");
}

} // namespace
} // namespace ksb::test
