// What the main window keeps from one start to the next as a person leaves it: maximised or not, and on a screen
// smaller than the one it was left on. Each check looks at the windows' places and states on the display.
#include "screen_session.h"

#include "tests/harness/workspace.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace ksb::screen {
namespace {

// Keeps what the screen showed when a check failed, for a person to look at.
std::string keep(const VirtualDisplay& display, const std::string& name)
{
    std::filesystem::path directory = std::filesystem::temp_directory_path() / "ksb-screens";
    std::filesystem::create_directories(directory);
    std::string file = (directory / ("restart-" + name + ".png")).string();
    display.save(file);
    return " (the screen is in " + file + ")";
}

std::string described(const Rect& place)
{
    return std::to_string(place.width()) + "x" + std::to_string(place.height()) + " at " + std::to_string(place.left) +
           "," + std::to_string(place.top);
}

// The program's main window: the largest window shown, in a window manager's frame or on the root.
Rect main_window(const VirtualDisplay& display)
{
    Rect largest;
    for (const Rect& place : display.mapped_windows())
        if (place.width() * place.height() > largest.width() * largest.height())
            largest = place;
    return largest;
}

// Waits until the main window is at the place, and when asked, until a window manager shows it maximised.
bool wait_for(const VirtualDisplay& display, const Rect& place, bool managed_maximized = false)
{
    return wait_until([&] {
        Rect now = main_window(display);
        return now == place && (!managed_maximized || display.maximized_at(now.left + 200, now.top + 10));
    });
}

// File > Exit with the mouse, and the program's end.
void exit_by_menu(const VirtualDisplay& display, Program& program, const std::string& step)
{
    Rect main = main_window(display);
    Rect bars{main.left, main.top, main.right, main.top + 60};
    TextPlace file;
    ASSERT_TRUE(wait_until([&] { return (file = find_text(display.screenshot(), bars, "File")).found(); }))
        << step << keep(display, "no-file-menu");
    std::size_t before = display.mapped_windows().size();
    display.click(file.centre_x(), file.centre_y());
    TextPlace exit;
    ASSERT_TRUE(wait_until([&] {
        return display.mapped_windows().size() > before &&
               (exit = find_text(display.screenshot(), {0, 0, 1 << 15, 1 << 15}, "Exit")).found();
    })) << step
        << ": the File menu did not open" << keep(display, "file-menu");
    display.click(exit.centre_x(), exit.centre_y());
    ProgramExit ended = program.wait_exit(20000);
    ASSERT_TRUE(ended.ended) << step << ": File > Exit did not end the program" << keep(display, "exit");
    EXPECT_EQ(ended.status, 0) << step << program.error_output();
}

class Restarts : public testing::Test {
protected:
    void SetUp() override
    {
        if (!have_virtual_display())
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
};

// A window closed maximised starts maximised, and a restore (a double click on the caption) gives it the place that
// it had before it was maximised; restored and closed, it starts there. With a window manager and without one.
TEST_F(Restarts, AWindowClosedMaximisedComesBackMaximisedAndRestoresToItsOwnPlace)
{
    for (bool managed : {false, true}) {
        std::string way = managed ? "with a window manager" : "without one";
        qz::test::Workspace workspace;
        VirtualDisplay display("1024x768x24");
        ASSERT_TRUE(display.ready());
        std::unique_ptr<WindowManager> manager;
        if (managed) {
            manager = std::make_unique<WindowManager>(display);
            if (!manager->ready())
                GTEST_SKIP() << "openbox is not installed (Debian package openbox)";
        }
        std::string config = workspace.path("config");
        Rect own, maximized;
        {
            Program program(display, config);
            ASSERT_TRUE(program.painted()) << way << program.error_output();
            Rect start;
            ASSERT_TRUE(wait_until([&] {
                start = main_window(display);
                return !start.empty() && (!managed || display.managed_at(start.left + 10, start.top + 10));
            }));
            own = {100, 300, 900, 300 + start.height()};
            // Maximised, the window spans the screen (its side frames past the edges when nobody manages it).
            maximized = managed ? Rect{0, 0, 1024, start.height()} : Rect{-4, -4, 1028, start.height() - 4};
            ASSERT_TRUE(display.configure(start.left + 600, start.top + 10, own));
            ASSERT_TRUE(wait_for(display, own)) << way << keep(display, "own-place");
            display.double_click(own.left + 300, own.top + 10);
            ASSERT_TRUE(wait_for(display, maximized, managed))
                << way << ": maximised " << described(main_window(display)) << keep(display, "maximised");
            exit_by_menu(display, program, way + ", maximised");
            if (HasFatalFailure())
                return;
        }
        {
            Program program(display, config);
            ASSERT_TRUE(program.painted()) << way << program.error_output();
            EXPECT_TRUE(wait_for(display, maximized, managed))
                << way << ": closed maximised, it starts " << described(main_window(display))
                << (display.maximized_at(200, 10) ? ", maximised" : "") << keep(display, "start-maximised");
            display.double_click(400, maximized.top + 10);
            EXPECT_TRUE(wait_for(display, own))
                << way << ": the restore gives " << described(main_window(display)) << keep(display, "restore");
            exit_by_menu(display, program, way + ", restored");
            if (HasFatalFailure())
                return;
        }
        Program program(display, config);
        ASSERT_TRUE(program.painted()) << way;
        EXPECT_TRUE(wait_for(display, own)) << way << ": closed restored, it starts " << described(main_window(display))
                                            << keep(display, "start-restored");
    }
}

// A place that fits the smaller screen but lies partly past its edges comes back wholly on it, in the same size.
TEST_F(Restarts, APlacePartlyPastASmallerScreenComesBackWhollyOnIt)
{
    qz::test::Workspace workspace;
    VirtualDisplay large("1280x1024x24"), small("1024x768x24");
    ASSERT_TRUE(large.ready() && small.ready());
    std::string config = workspace.path("config");
    Rect left;
    {
        Program program(large, config);
        ASSERT_TRUE(program.painted()) << program.error_output();
        Rect start = main_window(large);
        left = {600, 700, 1200, 700 + start.height()};
        ASSERT_TRUE(large.configure(start.left + 600, start.top + 10, left));
        ASSERT_TRUE(wait_for(large, left)) << keep(large, "left-on-large");
        exit_by_menu(large, program, "on the large screen");
        if (HasFatalFailure())
            return;
    }
    Program program(small, config);
    ASSERT_TRUE(program.painted()) << program.error_output();
    Rect fitted{1024 - left.width(), 768 - left.height(), 1024, 768};
    EXPECT_TRUE(wait_for(small, fitted)) << "the window left " << described(left) << " on the large screen starts "
                                         << described(main_window(small)) << keep(small, "on-small");
}

} // namespace
} // namespace ksb::screen
