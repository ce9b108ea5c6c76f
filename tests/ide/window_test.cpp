// The main window and its bars as a person meets them across screens and with the mouse: a start on a screen of
// another size, the buttons of the window's caption, maximising with and without a window manager, the palette's
// scroll arrows and tabs in a narrow window, and the hints. Each check looks at the screen or at the windows' places.
#include "screen_session.h"

#include "ide/host/image_io.h"
#include "tests/harness/workspace.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace ksb::screen {
namespace {

std::string shot_file(const std::string& name)
{
    std::filesystem::path directory = std::filesystem::temp_directory_path() / "ksb-screens";
    std::filesystem::create_directories(directory);
    return (directory / (name + ".png")).string();
}

// Keeps what the screen showed when a check failed, for a person to look at.
std::string keep(const VirtualDisplay& display, const std::string& name)
{
    display.save(shot_file(name));
    return " (the screen is in " + shot_file(name) + ")";
}

// The main window's frame after its start, as a first start with no settings draws it on a screen of that size.
struct FreshStart {
    std::string screen;
    Bitmap frame;
};

// Waits until the screen shows the frame at the top left corner; the pixels that still differ.
int differing_from(const VirtualDisplay& display, const Bitmap& frame)
{
    int differing = -1;
    wait_until([&] {
        differing = differing_pixels(frame, display.screenshot(), {0, 0, frame.width, frame.height});
        return differing == 0;
    });
    return differing;
}

// Ends the program as a person does without a window manager: the pointer over the window, then Alt+F4.
void close_by_keys(const VirtualDisplay& display, Program& program, const Rect& main, const std::string& step)
{
    display.move_pointer(main.left + main.width() / 2, main.top + 8);
    display.key("F4", true);
    ProgramExit ended = program.wait_exit(20000);
    ASSERT_TRUE(ended.ended) << step << ": Alt+F4 did not end the program" << keep(display, step + "-close");
    EXPECT_EQ(ended.status, 0) << step << program.error_output();
}

class AcrossScreens : public testing::Test {
protected:
    void SetUp() override
    {
        if (!have_virtual_display())
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
};

TEST_F(AcrossScreens, PlainSessionsLookLikeAFreshStartOnEachScreenAndChangesAreKept)
{
    qz::test::Workspace workspace;
    VirtualDisplay large("1280x1024x24"), small("1024x768x24");
    ASSERT_TRUE(large.ready() && small.ready());
    FreshStart fresh_large{"1280x1024x24", headless_frame(workspace.path("none"), workspace.path(), "1280x1024x24")};
    FreshStart fresh_small{"1024x768x24", headless_frame(workspace.path("none"), workspace.path(), "1024x768x24")};
    ASSERT_EQ(fresh_large.frame.width, 1280);
    ASSERT_EQ(fresh_small.frame.width, 1024);
    std::string config = workspace.path("config");

    // Five plain sessions, one screen and then the other: each start is the fresh start of its screen.
    for (int day = 0; day < 5; ++day) {
        const VirtualDisplay& display = day % 2 == 0 ? large : small;
        const FreshStart& fresh = day % 2 == 0 ? fresh_large : fresh_small;
        std::string step = "day " + std::to_string(day + 1) + " on " + fresh.screen;
        Program program(display, config);
        ASSERT_TRUE(program.painted()) << step << program.error_output();
        EXPECT_EQ(differing_from(display, fresh.frame), 0)
            << step << ": not the fresh start of this screen" << keep(display, "screens-plain");
        std::vector<Rect> windows = display.mapped_windows();
        ASSERT_EQ(windows.size(), 1u) << step;
        EXPECT_EQ(windows.front().width(), fresh.frame.width) << step;
        close_by_keys(display, program, windows.front(), step);
        if (HasFatalFailure())
            return;
    }

    // A person floats the View bar near the bottom right corner of the large screen and makes the window narrower.
    Rect main;
    {
        Program program(large, config);
        ASSERT_TRUE(program.painted());
        main = large.mapped_windows().front();
        // The View bar's grip, at the left end of the control bar's third row.
        constexpr int frame_border = 4, caption = 18, row = 26;
        int grip_y = main.top + frame_border + caption + 2 * row + row / 2;
        large.drag(main.left + 6, grip_y, 1180, 990);
        ASSERT_TRUE(wait_until([&] { return large.mapped_windows().size() == 2; }))
            << "the View bar did not float" << keep(large, "screens-float");
        Rect narrower{100, 300, 900, 300 + main.height()};
        ASSERT_TRUE(large.configure(main.left + 600, main.top + 10, narrower));
        ASSERT_TRUE(wait_until([&] { return large.mapped_windows().front() == narrower; }))
            << keep(large, "screens-narrower");
        main = narrower;
        close_by_keys(large, program, main, "changed on the large screen");
        if (HasFatalFailure())
            return;
    }
    // On the small screen the window keeps its place, which fits, and the bar floats wholly on the screen.
    for (const VirtualDisplay* display : {&small, &large}) {
        std::string step = display == &small ? "the changes on the small screen" : "the changes back on the large one";
        Program program(*display, config);
        ASSERT_TRUE(program.painted()) << step;
        std::vector<Rect> windows;
        ASSERT_TRUE(wait_until([&] { return (windows = display->mapped_windows()).size() == 2; }))
            << step << ": the bar no longer floats" << keep(*display, "screens-changed");
        EXPECT_EQ(windows.front(), main) << step;
        Bitmap shot = display->screenshot();
        Rect bar = windows.back();
        EXPECT_TRUE(bar.left >= 0 && bar.top >= 0 && bar.right <= shot.width && bar.bottom <= shot.height)
            << step << ": the floating bar is at " << bar.left << "," << bar.top << keep(*display, "screens-bar");
        close_by_keys(*display, program, main, step);
        if (HasFatalFailure())
            return;
    }
}

} // namespace
} // namespace ksb::screen
