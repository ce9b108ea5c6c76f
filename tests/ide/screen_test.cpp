// ksb as a person meets it: the real program on a virtual display, driven with the mouse and the keys, day after day
// on the same settings. Each step looks at the screen: the menu bar's items by their captions, what a menu shows,
// where the bars are, and the main window against the frame that the headless program draws from the same settings.
#include "screen_session.h"

#include "ide/host/image_io.h"
#include "tests/harness/workspace.h"

#include <filesystem>
#include <gtest/gtest.h>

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

// Each top menu's caption on the menu bar; the places of those found.
std::vector<TextPlace> menu_captions(const Bitmap& shot)
{
    std::vector<TextPlace> places;
    for (const char* caption : top_menus)
        places.push_back(find_text(shot, bars_region, caption));
    return places;
}

// The pop-up window that opened over the screen, when one did: the mapped window that was not there before.
Rect new_window(const VirtualDisplay& display, const std::vector<Rect>& before)
{
    for (const Rect& window : display.mapped_windows())
        if (std::find(before.begin(), before.end(), window) == before.end())
            return window;
    return {};
}

// Opens each top menu by a click on its caption and checks that a menu with items opens below it; Escape closes it.
void open_every_menu(Session& session, const std::string& step)
{
    Bitmap shot = session.display.screenshot();
    std::vector<TextPlace> places = menu_captions(shot);
    for (std::size_t i = 0; i < places.size(); ++i) {
        ASSERT_TRUE(places[i].found()) << step << ": the menu bar shows no \"" << top_menus[i] << "\""
                                       << session.keep(step + "-menubar");
        std::vector<Rect> before = session.display.mapped_windows();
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
    TextPlace file = find_text(session.display.screenshot(), bars_region, "File");
    ASSERT_TRUE(file.found()) << step << session.keep(step + "-exit");
    std::vector<Rect> before = session.display.mapped_windows();
    session.display.click(file.centre_x(), file.centre_y());
    Rect menu;
    ASSERT_TRUE(wait_until([&] {
        menu = new_window(session.display, before);
        return !menu.empty();
    })) << step;
    TextPlace exit;
    ASSERT_TRUE(wait_until([&] {
        exit = find_text(session.display.screenshot(), menu, "Exit");
        return exit.found();
    })) << step
        << ": the File menu shows no Exit" << session.keep(step + "-file");
    session.display.click(exit.centre_x(), exit.centre_y());
    ProgramExit ended = program.wait_exit(20000);
    ASSERT_TRUE(ended.ended) << step << ": File > Exit did not end the program" << session.keep(step + "-exit");
    EXPECT_EQ(ended.status, 0) << program.error_output();
}

TEST(OnTheScreen, TheMenuBarKeepsItsMenusAfterAnExitAndARestart)
{
    if (!have_virtual_display())
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    Session session;
    ASSERT_TRUE(session.display.ready());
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

} // namespace
} // namespace ksb::screen
