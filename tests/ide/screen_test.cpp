// ksb as a person meets it: the real program on a virtual display, driven with the mouse and the keys, day after day
// on the same settings. Each step looks at the screen: the menu bar's items by their captions, what a menu shows,
// where the bars are, and the main window against the frame that the headless program draws from the same settings.
#include "ide_run.h"
#include "screen_session.h"

#include "ide/app/UI/Splash.h"
#include "ide/host/font.h"
#include "ide/host/image_io.h"
#include "platform/registry.h"
#include "tests/harness/workspace.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace ksb::screen {
namespace {

const char* const top_menus[] = {"File", "Edit", "Search", "View", "Project", "Run", "Component", "Tools", "Help"};

// The band of the screen where the main window's bars are.
constexpr Rect bars_region{0, 0, 1024, 110};

struct Session {
    qz::test::Workspace workspace;
    std::string config = workspace.path("config");
    VirtualDisplay display;

    // Outside the scratch directory, which goes with the test.
    std::string shot_file(const std::string& name) const
    {
        std::filesystem::path directory = std::filesystem::temp_directory_path() / "ksb-screens";
        std::filesystem::create_directories(directory);
        return (directory / (name + ".png")).string();
    }
    // Keeps what the screen showed when a check failed, for a person to look at.
    std::string keep(const std::string& name) const
    {
        display.save(shot_file(name));
        return " (the screen is in " + shot_file(name) + ")";
    }
};

// Each test has an X server of its own and settings of its own; without Xvfb on the machine it is skipped.
class OnTheScreen : public testing::Test {
protected:
    void SetUp() override
    {
        if (!have_virtual_display())
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
        session_ = std::make_unique<Session>();
        ASSERT_TRUE(session_->display.ready());
    }
    std::unique_ptr<Session> session_;
};

// Each top menu's caption on the menu bar; the places of those found.
std::vector<TextPlace> menu_captions(const Bitmap& shot)
{
    std::vector<TextPlace> places;
    for (const char* caption : top_menus)
        places.push_back(find_text(shot, bars_region, caption));
    return places;
}

// The window that opened over the screen, when one did: the mapped window that was not there before.
using Windows = std::vector<VirtualDisplay::Shown>;
Rect new_window(const VirtualDisplay& display, const Windows& before)
{
    for (const VirtualDisplay::Shown& shown : display.shown_windows())
        if (std::none_of(before.begin(), before.end(), [&](auto& old) { return old.window == shown.window; }))
            return shown.place;
    return {};
}

// Opens a menu by a click on its caption on the menu bar; the menu's place on the screen once it shows `item` (a
// menu's window is shown before it is drawn), empty when none opened.
Rect open_menu(Session& session, const std::string& caption, const std::string& item)
{
    TextPlace place = find_text(session.display.screenshot(), bars_region, caption);
    if (!place.found())
        return {};
    Windows before = session.display.shown_windows();
    session.display.click(place.centre_x(), place.centre_y());
    Rect menu;
    bool shown = wait_until([&] {
        menu = new_window(session.display, before);
        return !menu.empty() && find_text(session.display.screenshot(), menu, item).found();
    });
    return shown ? menu : Rect{};
}

bool wait_for_windows(Session& session, std::size_t count)
{
    return wait_until([&] { return session.display.shown_windows().size() == count; });
}

// Dark pixels (the menu's text colour) in a rectangle of the picture.
int ink_in(const Bitmap& shot, const Rect& region)
{
    int ink = 0;
    for (int y = std::max(region.top, 0); y < std::min(region.bottom, shot.height); ++y)
        for (int x = std::max(region.left, 0); x < std::min(region.right, shot.width); ++x)
            ink += (shot.at(x, y) & 0xFFFFFF) == 0;
    return ink;
}

// Runs an item of a top menu by clicking it; false when the item was not found.
bool choose(Session& session, const std::string& top, const std::string& item)
{
    Rect menu = open_menu(session, top, item);
    TextPlace place = find_text(session.display.screenshot(), menu, item);
    if (menu.empty() || !place.found())
        return false;
    Windows open = session.display.shown_windows();
    session.display.click(place.centre_x(), place.centre_y());
    // The menu closes once its item runs.
    return wait_until([&] {
        Windows now = session.display.shown_windows();
        return std::none_of(now.begin(), now.end(), [&](auto& shown) { return shown.place == menu; });
    });
}

// Opens each top menu by a click on its caption and checks that a menu with items opens below it; Escape closes it.
void open_every_menu(Session& session, const std::string& step)
{
    // The window may still be drawing what the step before changed.
    std::vector<TextPlace> places;
    wait_until([&] {
        places = menu_captions(session.display.screenshot());
        return std::all_of(places.begin(), places.end(), [](const TextPlace& place) { return place.found(); });
    });
    for (std::size_t i = 0; i < places.size(); ++i) {
        ASSERT_TRUE(places[i].found()) << step << ": the menu bar shows no \"" << top_menus[i] << "\""
                                       << session.keep(step + "-menubar");
        Windows before = session.display.shown_windows();
        session.display.click(places[i].centre_x(), places[i].centre_y());
        Rect menu;
        bool opened = wait_until([&] {
            menu = new_window(session.display, before);
            return !menu.empty();
        });
        ASSERT_TRUE(opened) << step << ": no menu opened under \"" << top_menus[i] << "\""
                            << session.keep(step + "-menu");
        EXPECT_GE(menu.top, places[i].y) << top_menus[i];
        EXPECT_GT(menu.height(), 30) << step << ": the menu of \"" << top_menus[i] << "\" has no items";
        session.display.key("Escape");
        ASSERT_TRUE(wait_until([&] { return session.display.mapped_windows().size() == before.size(); }))
            << step << ": Escape did not close \"" << top_menus[i] << "\"" << session.keep(step + "-escape");
    }
}

// Ends the program as a user does, by File > Exit.
void exit_by_menu(Session& session, Program& program, const std::string& step)
{
    ASSERT_TRUE(choose(session, "File", "Exit")) << step << ": no File > Exit" << session.keep(step + "-exit");
    ProgramExit ended = program.wait_exit(20000);
    ASSERT_TRUE(ended.ended) << step << ": File > Exit did not end the program" << session.keep(step + "-exit");
    EXPECT_EQ(ended.status, 0) << program.error_output();
}

TEST_F(OnTheScreen, TheMenuBarKeepsItsMenusAfterAnExitAndARestart)
{
    Session& session = *session_;
    for (const char* day : {"first", "second", "third"}) {
        Program program(session.display, session.config);
        ASSERT_TRUE(program.painted()) << day << ": " << program.announcement() << program.error_output();
        open_every_menu(session, day);
        if (HasFatalFailure())
            return;
        exit_by_menu(session, program, day);
        if (HasFatalFailure())
            return;
    }
}

// Where the saved settings put each bar: the program itself, started headless on a copy of them, says.
struct BarPlace {
    std::string name;
    Rect screen; // the bar's rectangle on the screen
    Rect grip;   // where its band's grip is, when docked
    bool floating = false, visible = false, docked = false;
};

struct SavedLayout {
    std::vector<BarPlace> bars;
    int control_bar_width = 0;
    std::vector<std::string> menu_bar_captions;
    const BarPlace& bar(const std::string& name) const
    {
        for (const BarPlace& place : bars)
            if (place.name == name)
                return place;
        throw std::runtime_error("no bar " + name);
    }
};

SavedLayout saved_layout(const std::string& config)
{
    std::filesystem::path copy = std::filesystem::temp_directory_path() / ("ksb-layout-" + std::to_string(getpid()));
    std::filesystem::remove_all(copy);
    std::filesystem::create_directories(copy);
    if (std::filesystem::exists(config + "/qz"))
        std::filesystem::copy(config + "/qz", copy, std::filesystem::copy_options::recursive);
    qz::platform::set_registry_directory(copy.string());
    SavedLayout layout;
    {
        ksb::test::IdeRun run;
        TAppBuilder& window = run.window();
        layout.control_bar_width = window.ControlBar1->client_width();
        for (ocl::TControl* bar : window.ListToolBars()) {
            BarPlace place;
            place.name = bar->name();
            place.visible = bar->visible();
            place.floating = bar->floating();
            place.docked = bar->parent() == window.ControlBar1;
            ocl::TPoint origin = bar->client_to_screen({0, 0});
            ocl::TPoint corner = bar->parent() ? bar->parent()->client_to_screen({0, 0}) : ocl::TPoint{};
            if (auto* form = bar->form())
                origin.x += form->left(), origin.y += form->top(), corner.x += form->left(), corner.y += form->top();
            place.screen = {origin.x, origin.y, origin.x + bar->width(), origin.y + bar->height()};
            if (place.docked) {
                Rect band = window.ControlBar1->band_rect(bar);
                place.grip = {corner.x + band.left + 2, corner.y + band.top + 2, corner.x + bar->left() - 2,
                              corner.y + band.bottom - 2};
                place.screen.right = std::min(place.screen.right, corner.x + window.ControlBar1->client_width());
                EXPECT_LE(bar->right(), window.ControlBar1->client_width())
                    << bar->name() << " lies past the right edge";
                EXPECT_GE(bar->left(), 0) << bar->name();
                EXPECT_GT(bar->width(), 0) << bar->name() << " is lost";
            }
            layout.bars.push_back(place);
        }
        for (int i = 0; i < window.MenuBar->button_count(); ++i)
            layout.menu_bar_captions.push_back(window.MenuBar->button(i)->caption());
    }
    qz::platform::set_registry_directory("");
    std::filesystem::remove_all(copy);
    return layout;
}

// Takes a docked bar by its grip and lets it go below the main window, where it floats in a window of its own.
Rect float_bar(Session& session, const BarPlace& bar, int to_x, int to_y)
{
    Windows before = session.display.shown_windows();
    int x = bar.grip.left + 2, y = (bar.grip.top + bar.grip.bottom) / 2;
    session.display.drag(x, y, to_x, to_y);
    Rect floating;
    wait_until([&] {
        floating = new_window(session.display, before);
        return !floating.empty();
    });
    return floating;
}

// Takes a floating bar's window by its caption and lets it go over the control bar.
bool dock_bar(Session& session, const Rect& floating, int to_x, int to_y)
{
    std::size_t before = session.display.mapped_windows().size();
    // Left of the close button, which takes most of the caption of a bar of one button.
    session.display.drag(floating.left + 6, floating.top + 6, to_x, to_y);
    return wait_until([&] { return session.display.mapped_windows().size() < before; });
}

void expect_every_bar_in_the_window(const SavedLayout& layout, const std::string& step)
{
    for (const BarPlace& bar : layout.bars) {
        EXPECT_TRUE(bar.visible) << step << ": " << bar.name;
        EXPECT_TRUE(bar.docked || bar.floating) << step << ": " << bar.name << " has no place";
    }
    std::vector<std::string> expected(std::begin(top_menus), std::end(top_menus));
    std::vector<std::string> shown;
    for (const std::string& caption : layout.menu_bar_captions)
        shown.push_back(ocl::strip_hot_key(caption));
    EXPECT_EQ(shown, expected) << step;
}

TEST_F(OnTheScreen, TenDaysOfFloatingAndDockingBarsKeepEveryBarAndMenu)
{
    Session& session = *session_;
    const char* bars[] = {"ViewToolBar", "StandardToolBar", "PaletteBar", "DebugToolBar", "CustomToolBar"};
    for (int day = 0; day < 10; ++day) {
        std::string name = bars[day % std::size(bars)];
        std::string step = "day " + std::to_string(day + 1) + " " + name;
        SavedLayout before = saved_layout(session.config);
        Program program(session.display, session.config);
        ASSERT_TRUE(program.painted()) << step << program.error_output();
        Rect floating = float_bar(session, before.bar(name), 500, 400);
        ASSERT_FALSE(floating.empty()) << step << " did not float" << session.keep("float");
        // Let go over one of the control bar's rows, further right each day.
        int drop_x = 300 + 60 * day, drop_y = 34 + 26 * (day % 3);
        ASSERT_TRUE(dock_bar(session, floating, drop_x, drop_y)) << step << " did not dock" << session.keep("dock");
        open_every_menu(session, step);
        if (HasFatalFailure())
            return;
        exit_by_menu(session, program, step);
        if (HasFatalFailure())
            return;
        SavedLayout after = saved_layout(session.config);
        expect_every_bar_in_the_window(after, step);
        for (const BarPlace& bar : before.bars) {
            if (bar.name != name && bar.docked) {
                EXPECT_EQ(after.bar(bar.name).screen.top, bar.screen.top) << bar.name << " left its row: " << step;
            }
        }
        EXPECT_TRUE(after.bar(name).docked) << step;
    }
    // What the next start shows is what the headless program draws from the same settings.
    Program program(session.display, session.config);
    ASSERT_TRUE(program.painted());
    Bitmap frame = headless_frame(session.config, session.workspace.path(), "1024x768x24");
    ASSERT_GT(frame.width, 0);
    Bitmap shot = session.display.screenshot();
    EXPECT_EQ(differing_pixels(frame, shot, {0, 0, frame.width, frame.height}), 0) << session.keep("docked-restart");
}

TEST_F(OnTheScreen, SettingsThatCannotBeWrittenAreSaidOnceAndTheWindowStillCloses)
{
    Session& session = *session_;
    {
        Program program(session.display, session.config);
        ASSERT_TRUE(program.painted());
        exit_by_menu(session, program, "writable");
        if (HasFatalFailure())
            return;
    }
    // The settings file and its folder without any write permission: the superuser is refused too.
    namespace fs = std::filesystem;
    std::string folder = session.config + "/qz";
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    Program program(session.display, session.config);
    ASSERT_TRUE(program.painted()) << program.error_output();
    open_every_menu(session, "read-only");
    if (HasFatalFailure())
        return;
    // File > Exit: the failure is said in a box, and once it is answered the program ends.
    ASSERT_TRUE(choose(session, "File", "Exit"));
    const std::string said = "Cannot write the setting Project of Session.";
    TextPlace text, ok;
    ASSERT_TRUE(wait_until([&] {
        Bitmap shot = session.display.screenshot();
        text = find_text(shot, {0, 0, shot.width, shot.height}, said);
        ok = find_text(shot, {0, 0, shot.width, shot.height}, "OK");
        return text.found() && ok.found();
    })) << "no box says "
        << said << session.keep("read-only-close");
    session.display.click(ok.centre_x(), ok.centre_y());
    ProgramExit ended = program.wait_exit(10000);
    ASSERT_TRUE(ended.ended) << "the window did not close after the one box" << session.keep("read-only-after");
    EXPECT_EQ(ended.status, 0);
    fs::permissions(folder, fs::perms::owner_all);
}

TEST_F(OnTheScreen, WithoutAWindowManagerAltF4AndTheCloseRequestClose)
{
    Session& session = *session_;
    for (const char* way : {"Alt+F4", "close request"}) {
        Program program(session.display, session.config);
        ASSERT_TRUE(program.painted()) << way;
        // The pointer over the window: without a window manager the keys go where it is.
        session.display.move_pointer(600, 60);
        if (std::string(way) == "Alt+F4")
            session.display.key("F4", true);
        else
            ASSERT_TRUE(session.display.request_close(600, 10));
        ProgramExit ended = program.wait_exit(10000);
        ASSERT_TRUE(ended.ended) << way << " did not close the window" << session.keep("close");
        EXPECT_EQ(ended.status, 0) << way;
        // The close went through the close query, which saves the layout: the next start finds its menus.
        ASSERT_TRUE(std::filesystem::exists(session.config + "/qz")) << way;
        EXPECT_EQ(saved_layout(session.config).menu_bar_captions.size(), std::size(top_menus)) << way;
    }
}

TEST_F(OnTheScreen, TheWindowFollowsAWindowManagersMovesAndComesBackOntoTheScreen)
{
    Session& session = *session_;
    {
        Program program(session.display, session.config);
        ASSERT_TRUE(program.painted());
        Rect main = session.display.mapped_windows().front();
        // Moved and made narrower (and taller, which the window's fixed height refuses), as a window manager would.
        Rect moved{100, 200, 900, 200 + main.height() + 150};
        ASSERT_TRUE(session.display.configure(600, 10, moved));
        TextPlace file;
        ASSERT_TRUE(wait_until([&] {
            file = find_text(session.display.screenshot(), {100, 200, 900, 200 + main.height()}, "File");
            return file.found();
        })) << "the moved window shows no menu bar"
            << session.keep("moved");
        ASSERT_TRUE(wait_until([&] {
            std::vector<Rect> windows = session.display.mapped_windows();
            return windows.size() == 1 && windows.front().height() == main.height();
        })) << "the window keeps its height";
        // The whole window is drawn at its new size: its right edge too.
        Bitmap shot = session.display.screenshot();
        TextPlace help = find_text(shot, {100, 200, 900, 200 + main.height()}, "Help");
        EXPECT_TRUE(help.found()) << session.keep("moved-help");
        EXPECT_NE(shot.at(898, 230) & 0xFFFFFF, 0u) << "the right edge is black" << session.keep("moved-edge");
        // A menu opens under its caption at the new place.
        Windows before = session.display.shown_windows();
        session.display.click(file.centre_x(), file.centre_y());
        Rect menu;
        ASSERT_TRUE(wait_until([&] {
            menu = new_window(session.display, before);
            return !menu.empty();
        }));
        EXPECT_NEAR(menu.left, file.x, 30);
        EXPECT_GE(menu.top, file.y);
        EXPECT_LT(menu.top, file.y + 40);
        session.display.key("Escape");
        // Then off every screen, where nobody could take it again.
        ASSERT_TRUE(session.display.configure(600, 210, {3000, 2500, 3800, 2500 + main.height()}));
        ASSERT_TRUE(wait_until([&] {
            std::vector<Rect> windows = session.display.mapped_windows();
            return !windows.empty() && windows.front().left == 3000;
        }));
        session.display.request_close(3100, 2510);
        ASSERT_TRUE(program.wait_exit(10000).ended);
    }
    Program program(session.display, session.config);
    ASSERT_TRUE(program.painted());
    std::vector<Rect> windows = session.display.mapped_windows();
    ASSERT_FALSE(windows.empty());
    Rect main = windows.front();
    EXPECT_TRUE(main.left >= 0 && main.top >= 0 && main.right <= 1024 && main.bottom <= 768)
        << "restored at " << main.left << "," << main.top << session.keep("restored");
    EXPECT_TRUE(
        find_text(session.display.screenshot(), {main.left, main.top, main.right, main.bottom}, "File").found());
}

TEST_F(OnTheScreen, MenusShowShortcutsAccessLettersAndCheckMarksAndAnswerTheKeys)
{
    Session& session = *session_;
    Program program(session.display, session.config);
    ASSERT_TRUE(program.painted());

    // Bound keys are written beside their items.
    Rect run = open_menu(session, "Run", "F9");
    ASSERT_FALSE(run.empty()) << session.keep("run");
    EXPECT_TRUE(find_text(session.display.screenshot(), run, "F9").found()) << session.keep("run-keys");
    // Program Reset is disabled while nothing runs: its shortcut is written in the grey of disabled items.
    const std::uint32_t grey = ide::host::pixel_of(ocl::color_to_rgb(ocl::clGrayText));
    EXPECT_TRUE(find_text(session.display.screenshot(), run, "Ctrl+F2", grey).found());
    session.display.key("Escape");
    ASSERT_TRUE(wait_for_windows(session, 1));

    // The access letter is underlined: under the x of Exit, not under its E.
    Rect file = open_menu(session, "File", "Exit");
    ASSERT_FALSE(file.empty());
    Bitmap shot = session.display.screenshot();
    EXPECT_TRUE(find_text(shot, file, "Ctrl+S", grey).found()) << session.keep("file-keys");
    TextPlace exit = find_text(shot, file, "Exit");
    ASSERT_TRUE(exit.found());
    ide::host::Font face(13);
    int e = face.text_width("E"), ex = face.text_width("Ex");
    int below = exit.y + exit.height;
    EXPECT_GT(ink_in(shot, {exit.x + e, below, exit.x + ex, below + 3}), 3)
        << "no line under the x" << session.keep("x");
    EXPECT_EQ(ink_in(shot, {exit.x, below, exit.x + e - 1, below + 3}), 0) << "a line under the E";
    // A click where the program has no window closes the menu.
    session.display.click(500, 700);
    ASSERT_TRUE(wait_for_windows(session, 1)) << "a click outside left the menu open" << session.keep("outside");

    // Alt and an access letter, and F10, open menus from the keyboard.
    session.display.move_pointer(600, 60);
    Windows before = session.display.shown_windows();
    session.display.key("v", true);
    Rect view;
    ASSERT_TRUE(wait_until([&] { return !(view = new_window(session.display, before)).empty(); }))
        << "Alt+V opened no menu" << session.keep("alt-v");
    // A menu's window is shown before it is drawn: its items are looked for until they appear.
    EXPECT_TRUE(wait_until([&] { return find_text(session.display.screenshot(), view, "Toolbars").found(); }))
        << session.keep("alt-v-menu");
    session.display.key("Escape");
    ASSERT_TRUE(wait_for_windows(session, 1));
    session.display.key("F10");
    Rect first;
    ASSERT_TRUE(wait_until([&] { return !(first = new_window(session.display, before)).empty(); }))
        << "F10 opened no menu" << session.keep("f10");
    EXPECT_TRUE(wait_until([&] { return find_text(session.display.screenshot(), first, "Exit").found(); }))
        << "F10 opens the File menu" << session.keep("f10-menu");
    session.display.key("Escape");
    ASSERT_TRUE(wait_for_windows(session, 1));

    // One click opens a sub-menu; its items are checked with a mark, not a letter.
    view = open_menu(session, "View", "Toolbars");
    ASSERT_FALSE(view.empty());
    TextPlace toolbars = find_text(session.display.screenshot(), view, "Toolbars");
    ASSERT_TRUE(toolbars.found());
    Windows open = session.display.shown_windows();
    session.display.click(toolbars.centre_x(), toolbars.centre_y());
    Rect sub;
    ASSERT_TRUE(wait_until([&] { return !(sub = new_window(session.display, open)).empty(); }))
        << "one click opened no sub-menu" << session.keep("toolbars");
    TextPlace standard;
    ASSERT_TRUE(wait_until([&] {
        shot = session.display.screenshot();
        return (standard = find_text(shot, sub, "Standard")).found();
    })) << session.keep("toolbars-items");
    Rect mark{sub.left + 2, standard.y - 4, standard.x - 2, standard.y + standard.height + 4};
    EXPECT_GT(ink_in(shot, mark), 10) << "the visible bar is not checked" << session.keep("check");
    EXPECT_FALSE(find_text(shot, mark, "v").found()) << "the check mark is a letter";
    // Escape closes the sub-menu first, then the menu.
    session.display.key("Escape");
    ASSERT_TRUE(wait_for_windows(session, 2)) << session.keep("escape-sub");
    session.display.key("Escape");
    ASSERT_TRUE(wait_for_windows(session, 1)) << session.keep("escape-menu");
}

TEST_F(OnTheScreen, PaletteTabsSwitchPagesAndTheTabsMoveToTheBottom)
{
    Session& session = *session_;
    Program program(session.display, session.config);
    ASSERT_TRUE(program.painted());
    Bitmap start = session.display.screenshot();
    TextPlace standard = find_text(start, bars_region, "Standard");
    ASSERT_TRUE(standard.found());
    // The components of the page, below the tabs.
    Rect page{standard.x, standard.y + standard.height + 6, 1016, standard.y + standard.height + 30};
    auto shows_another_page = [&](const Bitmap& than) {
        return wait_until([&] { return differing_pixels(than, session.display.screenshot(), page) > 200; });
    };
    Bitmap shown = start;
    for (const char* tab : {"Additional", "Samples"}) {
        TextPlace place = find_text(shown, bars_region, tab);
        ASSERT_TRUE(place.found()) << tab;
        session.display.click(place.centre_x(), place.centre_y());
        EXPECT_TRUE(shows_another_page(shown)) << "a click on " << tab << " changed nothing" << session.keep(tab);
        shown = session.display.screenshot();
    }
    // Back on the first tab, the first page as it was.
    session.display.click(standard.centre_x(), standard.centre_y());
    EXPECT_TRUE(wait_until([&] { return differing_pixels(start, session.display.screenshot(), page) == 0; }))
        << session.keep("standard-again");

    // The palette's menu: Tab Position > Bottom puts the tabs under the components.
    Windows before = session.display.shown_windows();
    session.display.click(standard.centre_x(), standard.centre_y(), 3);
    Rect menu;
    ASSERT_TRUE(wait_until([&] { return !(menu = new_window(session.display, before)).empty(); }))
        << "no palette menu" << session.keep("palette-menu");
    TextPlace position;
    ASSERT_TRUE(wait_until([&] {
        return (position = find_text(session.display.screenshot(), menu, "Tab Position")).found();
    })) << session.keep("palette-menu-items");
    Windows open = session.display.shown_windows();
    session.display.click(position.centre_x(), position.centre_y());
    Rect sub;
    ASSERT_TRUE(wait_until([&] { return !(sub = new_window(session.display, open)).empty(); }));
    TextPlace bottom;
    ASSERT_TRUE(wait_until([&] { return (bottom = find_text(session.display.screenshot(), sub, "Bottom")).found(); }));
    session.display.click(bottom.centre_x(), bottom.centre_y());
    TextPlace moved;
    EXPECT_TRUE(wait_until([&] {
        moved = find_text(session.display.screenshot(), bars_region, "Standard");
        return moved.found() && moved.y > standard.y + 20;
    })) << "the tabs did not move to the bottom"
        << session.keep("bottom");
}

TEST_F(OnTheScreen, AStandInOfAPackageWindowSaysWhatItIsAndCloses)
{
    Session& session = *session_;
    Program program(session.display, session.config);
    ASSERT_TRUE(program.painted());
    Rect main = session.display.mapped_windows().front();
    for (const char* title : {"Object Inspector", "Project Manager", "Component List"}) {
        Windows before = session.display.shown_windows();
        ASSERT_TRUE(choose(session, "View", title)) << title << session.keep("view-menu");
        Rect shown;
        ASSERT_TRUE(wait_until([&] { return !(shown = new_window(session.display, before)).empty(); }))
            << title << " opened no window" << session.keep("stand-in");
        EXPECT_TRUE(ide::host::intersect(shown, main).empty())
            << title << " covers the main window" << session.keep("cover");
        EXPECT_GT(shown.width(), 100) << title;
        EXPECT_GT(shown.height(), 40) << title;
        // A window is mapped before it is painted: wait for its words.
        TextPlace said, close;
        EXPECT_TRUE(wait_until([&] {
            Bitmap shot = session.display.screenshot();
            said = find_text(shot, shown, title);
            close = find_text(shot, shown, "Close");
            return said.found() && close.found();
        })) << title
            << " does not say what it is" << session.keep("title");
        ASSERT_TRUE(close.found()) << session.keep("close-button");
        session.display.click(close.centre_x(), close.centre_y());
        ASSERT_TRUE(wait_for_windows(session, before.size())) << title << " did not close" << session.keep("closed");
    }
}

// A display of 256 colours holds a few of a window's colours as they are and brings every other one near: the
// pixels of the picture, placed at `left`, `top` on the shot, that are further off than the farthest colour from the
// program's cube of five levels of each primary, half a step in each channel.
int far_off_on_eight_bits(const Bitmap& shot, const Bitmap& picture, int left = 0, int top = 0)
{
    constexpr int half_step = 255 / 4 / 2 + 1;
    int far = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            int distance = 0;
            for (int shift : {16, 8, 0}) {
                int d = int(shot.at(left + x, top + y) >> shift & 0xFF) - int(picture.at(x, y) >> shift & 0xFF);
                distance += d * d;
            }
            far += distance > 3 * half_step * half_step;
        }
    return far;
}

TEST_F(OnTheScreen, ADisplayOfSixteenBitsShowsTheFrameAndOneOfEightBitsShowsItInItsNearestColours)
{
    qz::test::Workspace workspace;
    std::string config = workspace.path("config");
    {
        VirtualDisplay display("1024x768x16");
        ASSERT_TRUE(display.ready());
        Program program(display, config);
        ASSERT_TRUE(program.painted()) << program.error_output();
        Bitmap frame = headless_frame(config, workspace.path(), "1024x768x24");
        ASSERT_GT(frame.width, 0);
        // Each pixel as the display keeps it: five bits of red and blue, six of green.
        auto sixteen = [](std::uint32_t pixel) {
            return (pixel >> 19 & 0x1F) << 11 | (pixel >> 10 & 0x3F) << 5 | (pixel >> 3 & 0x1F);
        };
        Bitmap shot;
        int differing = -1;
        wait_until([&] {
            shot = display.screenshot();
            differing = 0;
            for (int y = 0; y < frame.height; ++y)
                for (int x = 0; x < frame.width; ++x)
                    differing += sixteen(shot.at(x, y)) != sixteen(frame.at(x, y));
            return differing == 0;
        });
        EXPECT_EQ(differing, 0) << "pixels differ on the 16-bit display";
    }
    VirtualDisplay display("1024x768x8");
    ASSERT_TRUE(display.ready());
    Program program(display, config);
    ASSERT_TRUE(program.painted()) << program.error_output();
    Bitmap frame = headless_frame(config, workspace.path(), "1024x768x8");
    ASSERT_GT(frame.width, 0);
    auto far_off = [&](const Bitmap& shot) { return far_off_on_eight_bits(shot, frame); };
    Bitmap shot;
    wait_until([&] { return far_off(shot = display.screenshot()) == 0; });
    if (far_off(shot) != 0)
        display.save((std::filesystem::temp_directory_path() / "ksb-screens-eight-bits.png").string());
    EXPECT_EQ(far_off(shot), 0)
        << "pixels far off on the 8-bit display, the screen is in $TMPDIR/ksb-screens-eight-bits.png";
    // The face of the window, which covers most of it, is its own colour.
    constexpr int face_x = 600, face_y = 40;
    EXPECT_EQ(shot.at(face_x, face_y) & 0xFFFFFF, frame.at(face_x, face_y) & 0xFFFFFF);
}

// The state letter of a process from its stat line ('R' running, 'S' sleeping, 'T' stopped), or 0 once it is gone;
// the name in the line is in parentheses and may hold blanks, so the letter is read after the last one.
char process_state(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return 0;
    std::size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() ? line[name_end + 2] : 0;
}

// The child of this test that runs ksb, once it has been started.
pid_t started_program()
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.find("(ksb)") == std::string::npos)
            continue;
        std::size_t name_end = line.rfind(')');
        int parent = 0;
        if (std::sscanf(line.c_str() + name_end + 2, "%*c %d", &parent) == 1 && parent == getpid())
            return pid_t(std::stoi(entry.path().filename().string()));
    }
    return -1;
}

// Steps a program's start through its talk with the display: while this holds the server, the program runs only until
// it waits for the server, and while the server works the program is stopped. So the program never gets past a
// point that waits for the server unless a look at the screen came in between, and nothing it shows between two such
// points can go unseen. `look` runs with the server held and the program stopped; the stepping ends once it is true
// or the program has ended.
bool step_start_until(const VirtualDisplay& display, const std::function<pid_t()>& program,
                      const std::function<bool()>& look, int bound_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    auto wait_for_state = [&](pid_t pid, auto wanted) {
        for (char state = process_state(pid); state != 0 && !wanted(state); state = process_state(pid)) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    };
    display.hold_server();
    pid_t pid = -1;
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        if (pid < 0 && (pid = program()) < 0) {
            std::this_thread::yield();
            continue;
        }
        // Running with the server held, it can only go on until it waits.
        if (!wait_for_state(pid, [](char state) { return state != 'R'; }))
            break;
        kill(pid, SIGSTOP);
        if (!wait_for_state(pid, [](char state) { return state == 'T'; }) || process_state(pid) == 0)
            break;
        display.release_server();
        display.hold_server();
        seen = look();
        kill(pid, SIGCONT);
    }
    if (pid > 0)
        kill(pid, SIGCONT);
    display.release_server();
    return seen;
}

// On a display of 256 colours the splash window shows while the program starts, centred, its picture decoded to
// 8 bits a pixel and drawn in the screen's nearest colours.
TEST_F(OnTheScreen, TheSplashShowsOnADisplayOfEightBits)
{
    Bitmap picture;
    {
        ksb::test::SettingsDirectory settings;
        ksb::test::RunOptions options;
        options.screen.bits_per_pixel = 8;
        ksb::test::IdeRun run(options);
        ocl::TBitmap bitmap;
        LoadSplashBitmap(bitmap);
        DrawSplashProductName(bitmap);
        picture = bitmap.pixels;
    }
    ASSERT_EQ(picture.width, 480);
    VirtualDisplay display("1024x768x8");
    ASSERT_TRUE(display.ready());
    Rect splash{(1024 - picture.width) / 2, (768 - picture.height) / 2, (1024 + picture.width) / 2,
                (768 + picture.height) / 2};
    // The splash goes once the main window is up, a moment after it was painted: the start goes in steps, with a
    // look at the screen between each two, so that the look cannot miss the painted splash.
    qz::test::Workspace workspace;
    std::unique_ptr<Program> program;
    std::thread starter([&] {
        program =
            std::make_unique<Program>(display, workspace.path("config"), std::vector<std::string>{}, "", Splash::shown);
    });
    int fewest_far_off = picture.width * picture.height;
    bool seen = step_start_until(
        display, started_program,
        [&] {
            Windows shown = display.shown_windows();
            if (std::none_of(shown.begin(), shown.end(), [&](auto& window) { return window.place == splash; }))
                return false;
            fewest_far_off =
                std::min(fewest_far_off, far_off_on_eight_bits(display.screenshot(), picture, splash.left, splash.top));
            return fewest_far_off == 0;
        },
        30000);
    starter.join();
    ASSERT_TRUE(program);
    ASSERT_TRUE(program->painted()) << program->error_output();
    if (!seen)
        display.save(session_->shot_file("splash-eight-bits"));
    EXPECT_TRUE(seen) << fewest_far_off << " pixels of the splash far off its picture (the last screen is in "
                      << session_->shot_file("splash-eight-bits") << ")";
}

TEST_F(OnTheScreen, TheOpenDialogListsTheFoldersSourcesAndTakesATypedName)
{
    Session& session = *session_;
    session.workspace.write("sources/alpha.cpp", "int alpha;\n");
    session.workspace.write("sources/beta.bpr", "project\n");
    Program program(session.display, session.config, {}, session.workspace.path("sources"));
    ASSERT_TRUE(program.painted());
    Windows before = session.display.shown_windows();
    ASSERT_TRUE(choose(session, "File", "Open..."));
    Rect dialog;
    ASSERT_TRUE(wait_until([&] { return !(dialog = new_window(session.display, before)).empty(); }))
        << "no open dialog" << session.keep("open");
    Bitmap shot;
    ASSERT_TRUE(wait_until([&] { return find_text(shot = session.display.screenshot(), dialog, "alpha.cpp").found(); }))
        << "the folder's source is not offered" << session.keep("open-list");
    EXPECT_FALSE(find_text(shot, dialog, "beta.bpr").found()) << "the dialog opened on the projects";
    EXPECT_TRUE(find_text(shot, dialog, "File name:").found());
    // A name typed into the field.
    for (const char* key : {"g", "a", "m", "m", "a", "period", "c", "p", "p"})
        session.display.key(key);
    EXPECT_TRUE(wait_until([&] { return find_text(session.display.screenshot(), dialog, "gamma.cpp").found(); }))
        << "the typed name does not show" << session.keep("typed");
    TextPlace open = find_text(session.display.screenshot(), dialog, "Open");
    ASSERT_TRUE(open.found());
    session.display.click(open.centre_x(), open.centre_y());
    EXPECT_TRUE(wait_for_windows(session, before.size())) << "the dialog stayed" << session.keep("opened");
}

} // namespace
} // namespace ksb::screen
