// The main window and its bars as a person meets them across screens and with the mouse: a start on a screen of
// another size, the buttons of the window's caption, maximising with and without a window manager, the palette's
// scroll arrows and tabs in a narrow window, and the hints. Each check looks at the screen or at the windows' places.
#include "screen_session.h"

#include "ide/dde/dde.h"
#include "ide/host/image_io.h"
#include "platform/registry.h"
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
    // Five more days, on the small screen first: the window keeps its place, which fits both, and the bar floats
    // wholly on the screen.
    for (int day = 0; day < 5; ++day) {
        const VirtualDisplay* display = day % 2 == 0 ? &small : &large;
        std::string step = "the changes on day " + std::to_string(day + 1) + " on the " +
                           (display == &small ? "small screen" : "large one");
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

    // A window made wider than the small screen comes back on it made narrower, drawn to its right edge.
    {
        Program program(large, config);
        ASSERT_TRUE(program.painted());
        Rect wide{40, 300, 1240, 300 + main.height()};
        ASSERT_TRUE(large.configure(main.left + 300, main.top + 10, wide));
        ASSERT_TRUE(wait_until([&] { return large.mapped_windows().front() == wide; })) << keep(large, "screens-wide");
        close_by_keys(large, program, wide, "made wide");
        if (HasFatalFailure())
            return;
    }
    Program program(small, config);
    ASSERT_TRUE(program.painted());
    Rect fitted = small.mapped_windows().front();
    EXPECT_TRUE(fitted.left >= 0 && fitted.right <= 1024 && fitted.width() > 900)
        << "the wide window came back at " << fitted.left << " to " << fitted.right << keep(small, "screens-fitted");
    Rect caption_row{fitted.left, fitted.top, fitted.right, fitted.top + 50};
    EXPECT_TRUE(wait_until([&] { return find_text(small.screenshot(), caption_row, "Help").found(); }))
        << keep(small, "screens-fitted-menu");
    EXPECT_NE(small.screenshot().at(fitted.right - 10, fitted.top + 30) & 0xFFFFFF, 0u)
        << "the right edge is black" << keep(small, "screens-fitted-edge");
}

// Where a button of a sizeable window's caption is on the screen: the close button at the right end, the maximise
// button left of it, the minimise button left of that.
enum class Button { close, maximize, minimize };
std::pair<int, int> caption_button(const Rect& window, Button button)
{
    constexpr int border = 4, width = 16, top = 5, height = 14;
    int right = window.right - border - 2;
    if (button != Button::close)
        right -= width + 2;
    if (button == Button::minimize)
        right -= width;
    return {right - width / 2, window.top + top + height / 2};
}

void click_caption_button(const VirtualDisplay& display, const Rect& window, Button button)
{
    auto [x, y] = caption_button(window, button);
    display.click(x, y);
}

// The windows shown on the screen, leaving out those of a pixel or none that a window manager keeps for itself.
std::vector<Rect> shown_places(const VirtualDisplay& display)
{
    std::vector<Rect> places = display.mapped_windows();
    std::erase_if(places, [](const Rect& place) { return place.width() <= 1 || place.height() <= 1; });
    return places;
}

// The topmost window of the program, in a window manager's frame or on the root.
Rect main_window(const VirtualDisplay& display)
{
    std::vector<Rect> windows = shown_places(display);
    return windows.empty() ? Rect{} : windows.back();
}

bool wait_for_place(const VirtualDisplay& display, const Rect& place)
{
    return wait_until([&] { return main_window(display) == place; });
}

class WithTheMouse : public AcrossScreens {};

// With a window manager and without one, the caption's buttons and a double click on it maximise and restore the
// window, its height staying that of its bars; the close button ends the program as File > Exit does.
TEST_F(WithTheMouse, TheCaptionMaximisesRestoresAndClosesWithAndWithoutAWindowManager)
{
    for (bool managed : {false, true}) {
        std::string step = managed ? "with a window manager" : "without one";
        qz::test::Workspace workspace;
        VirtualDisplay display("1024x768x24");
        ASSERT_TRUE(display.ready());
        std::unique_ptr<WindowManager> manager;
        if (managed) {
            manager = std::make_unique<WindowManager>(display);
            if (!manager->ready())
                GTEST_SKIP() << "openbox is not installed (Debian package openbox)";
        }
        Program program(display, workspace.path("config"));
        ASSERT_TRUE(program.painted()) << step;
        Rect start;
        ASSERT_TRUE(wait_until([&] {
            start = main_window(display);
            return !start.empty() && (!managed || display.managed_at(start.left + 10, start.top + 10));
        }));
        Rect narrower{100, 200, 800, 200 + start.height()};
        ASSERT_TRUE(display.configure(start.left + 600, start.top + 10, narrower));
        ASSERT_TRUE(wait_for_place(display, narrower)) << step << keep(display, "caption-narrower");

        // Maximised, it spans the screen (its side frames past the edges when nobody manages it) and keeps its height.
        Rect maximized = managed ? Rect{0, 0, 1024, start.height()} : Rect{-4, -4, 1028, start.height() - 4};
        click_caption_button(display, narrower, Button::maximize);
        EXPECT_TRUE(wait_for_place(display, maximized))
            << step << ": maximised at " << main_window(display).left << "," << main_window(display).top << " "
            << main_window(display).width() << "x" << main_window(display).height() << keep(display, "maximised");
        click_caption_button(display, main_window(display), Button::maximize);
        EXPECT_TRUE(wait_for_place(display, narrower)) << step << ": not restored" << keep(display, "restored");
        // A double click on the caption does the same.
        for (const Rect& after : {maximized, narrower}) {
            Rect now = main_window(display);
            display.double_click(now.left + 200, now.top + 10);
            EXPECT_TRUE(wait_for_place(display, after))
                << step << ": a double click left the window at " << main_window(display).left << ","
                << main_window(display).top << " " << main_window(display).width() << " wide"
                << keep(display, "double-click");
        }
        click_caption_button(display, narrower, Button::close);
        ProgramExit ended = program.wait_exit(20000);
        ASSERT_TRUE(ended.ended) << step << ": the close button did not end the program" << keep(display, "close");
        EXPECT_EQ(ended.status, 0) << step;
    }
}

// A window manager can give back a minimised window: the caption then has a minimise button, and a file handed
// over by DDE brings the window back.
TEST_F(WithTheMouse, TheMinimiseButtonIconifiesTheWindowUnderAWindowManagerAndDdeRestoresIt)
{
    qz::test::Workspace workspace;
    VirtualDisplay display("1024x768x24");
    ASSERT_TRUE(display.ready());
    WindowManager manager(display);
    if (!manager.ready())
        GTEST_SKIP() << "openbox is not installed (Debian package openbox)";
    // The DDE socket in a folder of this test's own, apart from any other IDE that runs.
    std::string runtime = workspace.path("runtime");
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    Program program(display, workspace.path("config"), {"XDG_RUNTIME_DIR=" + runtime});
    ASSERT_TRUE(program.painted());
    Rect main;
    ASSERT_TRUE(wait_until([&] {
        main = main_window(display);
        return !main.empty() && display.managed_at(main.left + 10, main.top + 10);
    }));
    click_caption_button(display, main, Button::minimize);
    ASSERT_TRUE(wait_until([&] { return shown_places(display).empty(); }))
        << "the window is still shown" << keep(display, "minimise");
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    std::string saved = previous ? previous : "";
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ide::dde::DdeClient client;
    bool acknowledged = client.connect("ksb") && client.initiate("ksb", "System", 5000) &&
                        client.execute("[open(\"one.cpp\")]", 5000).has_value();
    if (previous)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(acknowledged);
    EXPECT_TRUE(wait_until([&] { return main_window(display) == main; }))
        << "the open by DDE left the window minimised" << keep(display, "dde-restore");
}

// A floating bar's window closes with the button on its caption: the bar is hidden, and stays so after a restart.
TEST_F(WithTheMouse, AFloatingBarClosesWithItsCaptionButton)
{
    qz::test::Workspace workspace;
    VirtualDisplay display("1024x768x24");
    ASSERT_TRUE(display.ready());
    std::string config = workspace.path("config");
    Rect main;
    {
        Program program(display, config);
        ASSERT_TRUE(program.painted());
        main = main_window(display);
        constexpr int frame_border = 4, caption = 18, row = 26;
        display.drag(main.left + 6, main.top + frame_border + caption + 2 * row + row / 2, 500, 400);
        std::vector<Rect> windows;
        ASSERT_TRUE(wait_until([&] { return (windows = display.mapped_windows()).size() == 2; }))
            << "the View bar did not float" << keep(display, "bar-float");
        // A tool window's close button: 12 by 11 pixels, 5 from the right edge, 4 from the top.
        Rect bar = windows.back();
        display.click(bar.right - 11, bar.top + 9);
        EXPECT_TRUE(wait_until([&] { return display.mapped_windows().size() == 1; }))
            << "the bar's window did not close" << keep(display, "bar-close");
        close_by_keys(display, program, main, "the bar closed");
        if (HasFatalFailure())
            return;
    }
    Program program(display, config);
    ASSERT_TRUE(program.painted());
    EXPECT_TRUE(wait_until([&] { return display.mapped_windows().size() == 1; })) << keep(display, "bar-restart");
    // The View bar's row shows none of its buttons: the fresh window has them there.
    Bitmap fresh = headless_frame(workspace.path("none"), workspace.path(), "1024x768x24");
    EXPECT_GT(differing_pixels(fresh, display.screenshot(), {0, 74, 120, 100}), 100) << keep(display, "bar-hidden");
}

// A number in the settings that the program reads at its next start.
void store_setting(const std::string& config, const std::string& section, const std::string& name, std::uint32_t number)
{
    namespace registry = qz::platform;
    registry::set_registry_directory(config + "/qz");
    registry::RegistryKey key;
    ASSERT_EQ(registry::create_key(registry::Hive::current_user, "Software\\Mornett\\Ksb\\4.0\\" + section, key),
              registry::RegistryStatus::ok);
    EXPECT_EQ(registry::write_value(key, name, registry::RegistryValue::of_number(number)),
              registry::RegistryStatus::ok);
    registry::set_registry_directory("");
}

// The main window made 600 pixels wide: the palette then shows a part of its page between two arrows.
struct NarrowWindow {
    static constexpr int width = 600;
    Rect place;
    // Inside the scroller, clear of its arrows; and the row of the palette's buttons.
    static constexpr int page_left = 300, page_right = 560, buttons_top = 70, buttons_bottom = 96;
    int right_arrow_x() const { return place.right - 4 - 2 - 6; }
    int arrow_y() const { return place.top + 82; }
};

NarrowWindow make_narrow(const VirtualDisplay& display)
{
    NarrowWindow narrow;
    Rect start = main_window(display);
    narrow.place = {start.left, start.top, start.left + NarrowWindow::width, start.bottom};
    EXPECT_TRUE(display.configure(start.left + 300, start.top + 10, narrow.place));
    EXPECT_TRUE(wait_for_place(display, narrow.place)) << keep(display, "narrow");
    // The window is drawn at its new width once the black point of the right arrow shows.
    EXPECT_TRUE(wait_until([&] {
        return (display.screenshot().at(narrow.right_arrow_x() - 1, narrow.arrow_y()) & 0xFFFFFF) == 0;
    })) << "no arrow at the palette's right end"
        << keep(display, "narrow-arrow");
    return narrow;
}

// Whether the palette's buttons in the shot are those of the picture before, moved left by whole steps of 28 pixels.
bool scrolled_by(const Bitmap& shot, const Bitmap& before, int steps)
{
    constexpr int step = 28;
    Rect compared{NarrowWindow::page_left, NarrowWindow::buttons_top, NarrowWindow::page_right - step * steps,
                  NarrowWindow::buttons_bottom};
    return differing_pixels(shot, before, compared, step * steps) == 0 && differing_pixels(shot, before, compared) > 50;
}

// The palette's right arrow scrolls a step when clicked and on while it is held; with AutoPaletteScroll the pointer
// resting on it scrolls the page too.
TEST_F(WithTheMouse, ThePalettesArrowsScrollWhenClickedHeldAndHoveredWithAutoScroll)
{
    qz::test::Workspace workspace;
    VirtualDisplay display("1024x768x24");
    ASSERT_TRUE(display.ready());
    std::string config = workspace.path("config");
    for (bool auto_scroll : {false, true}) {
        if (auto_scroll)
            store_setting(config, "Extras", "AutoPaletteScroll", 1);
        Program program(display, config);
        ASSERT_TRUE(program.painted());
        NarrowWindow narrow = make_narrow(display);
        display.move_pointer(narrow.right_arrow_x() - 100, narrow.arrow_y() + 40);
        Bitmap before = display.screenshot();
        if (!auto_scroll) {
            display.click(narrow.right_arrow_x(), narrow.arrow_y());
            EXPECT_TRUE(wait_until([&] { return scrolled_by(display.screenshot(), before, 1); }))
                << "a click on the arrow did not scroll one step" << keep(display, "palette-click");
            before = display.screenshot();
            display.move_pointer(narrow.right_arrow_x(), narrow.arrow_y());
            display.press();
            EXPECT_TRUE(wait_until([&] { return scrolled_by(display.screenshot(), before, 3); }))
                << "the held arrow did not go on scrolling" << keep(display, "palette-held");
            display.release();
        } else {
            display.move_pointer(narrow.right_arrow_x(), narrow.arrow_y());
            EXPECT_TRUE(wait_until([&] { return scrolled_by(display.screenshot(), before, 2); }))
                << "resting on the arrow did not scroll" << keep(display, "palette-hover");
        }
        display.move_pointer(narrow.place.left + 300, narrow.place.top + 10);
        close_by_keys(display, program, narrow.place, auto_scroll ? "auto-scroll" : "click and hold");
        if (HasFatalFailure())
            return;
    }
}

// A window that opened over the screen since `before`, when one did.
Rect window_opened(const VirtualDisplay& display, const std::vector<VirtualDisplay::Shown>& before)
{
    for (const VirtualDisplay::Shown& shown : display.shown_windows())
        if (std::none_of(before.begin(), before.end(), [&](auto& old) { return old.window == shown.window; }))
            return shown.place;
    return {};
}

// The pointer rests on a place: the hint window that shows the text, empty when none does within the bound. The
// program shows each hint in the same window, so any window but the main one counts.
Rect hint_over(const VirtualDisplay& display, int x, int y, const std::string& text, int bound_ms = 10000)
{
    // From a place with no hint, so that the pause starts again.
    display.move_pointer(x, 400);
    std::vector<VirtualDisplay::Shown> before;
    for (const VirtualDisplay::Shown& shown : display.shown_windows())
        if (shown.place.width() > 400)
            before.push_back(shown);
    display.move_pointer(x, y);
    Rect hint;
    wait_until(
        [&] {
            hint = window_opened(display, before);
            return !hint.empty() && find_text(display.screenshot(), hint, text).found();
        },
        bound_ms);
    return find_text(display.screenshot(), hint, text).found() ? hint : Rect{};
}

// Pure black pixels in a rectangle of the picture: a check mark's ink.
int ink_in(const Bitmap& shot, const Rect& region)
{
    int ink = 0;
    for (int y = std::max(region.top, 0); y < std::min(region.bottom, shot.height); ++y)
        for (int x = std::max(region.left, 0); x < std::min(region.right, shot.width); ++x)
            ink += (shot.at(x, y) & 0xFFFFFF) == 0;
    return ink;
}

// The palette's menu, opened by the right button on its first tab: where its Show Hints item is, and how much ink
// its check mark has.
struct ShowHintsItem {
    TextPlace text;
    int mark_ink = 0;
};
ShowHintsItem palette_menu_show_hints(const VirtualDisplay& display)
{
    ShowHintsItem item;
    TextPlace standard = find_text(display.screenshot(), {240, 40, 1024, 70}, "Standard");
    if (!standard.found())
        return item;
    auto before = display.shown_windows();
    display.click(standard.centre_x(), standard.centre_y(), 3);
    Rect menu;
    wait_until([&] {
        menu = window_opened(display, before);
        return !menu.empty() && (item.text = find_text(display.screenshot(), menu, "Show Hints")).found();
    });
    if (item.text.found())
        item.mark_ink = ink_in(display.screenshot(),
                               {menu.left + 2, item.text.y - 4, item.text.x - 2, item.text.y + item.text.height + 4});
    return item;
}

// Tool buttons and palette buttons show their hints when the pointer rests on them; the palette's Show Hints turns
// its own off, and the setting holds after a restart.
TEST_F(WithTheMouse, HintsShowOverButtonsAndThePalettesShowHintsIsKept)
{
    qz::test::Workspace workspace;
    VirtualDisplay display("1024x768x24");
    ASSERT_TRUE(display.ready());
    std::string config = workspace.path("config");
    // The first button of the Standard bar, and the second button of the palette's first page.
    constexpr int new_x = 26, new_y = 60, main_menu_x = 322, palette_y = 82;
    {
        Program program(display, config);
        ASSERT_TRUE(program.painted());
        Rect main = main_window(display);
        EXPECT_FALSE(hint_over(display, new_x, new_y, "New").empty()) << "no hint on New" << keep(display, "hint-new");
        EXPECT_FALSE(hint_over(display, main_menu_x, palette_y, "MainMenu").empty())
            << "no hint on the palette" << keep(display, "hint-palette");
        ShowHintsItem item = palette_menu_show_hints(display);
        ASSERT_TRUE(item.text.found()) << keep(display, "hint-menu");
        EXPECT_GT(item.mark_ink, 10) << "Show Hints is not checked" << keep(display, "hint-checked");
        display.click(item.text.centre_x(), item.text.centre_y());
        close_by_keys(display, program, main, "hints off");
        if (HasFatalFailure())
            return;
    }
    Program program(display, config);
    ASSERT_TRUE(program.painted());
    // The tool bar's hints stay; the palette shows none, while the tool bar's show at once.
    EXPECT_FALSE(hint_over(display, new_x, new_y, "New").empty()) << keep(display, "hint-new-again");
    EXPECT_TRUE(hint_over(display, main_menu_x, palette_y, "MainMenu", 2000).empty())
        << "the palette still hints" << keep(display, "hint-palette-off");
    ShowHintsItem item = palette_menu_show_hints(display);
    ASSERT_TRUE(item.text.found()) << keep(display, "hint-menu-again");
    EXPECT_LT(item.mark_ink, 3) << "Show Hints is checked again after the restart" << keep(display, "hint-unchecked");
}

// In a narrow window the palette's tabs run past its right edge: the arrows at the end of the strip bring them in.
TEST_F(WithTheMouse, TabsPastTheRightEdgeOfANarrowWindowAreReachedByTheStripsArrows)
{
    qz::test::Workspace workspace;
    VirtualDisplay display("1024x768x24");
    ASSERT_TRUE(display.ready());
    Program program(display, workspace.path("config"));
    ASSERT_TRUE(program.painted());
    NarrowWindow narrow = make_narrow(display);
    Rect strip{narrow.place.left + 240, narrow.place.top + 40, narrow.place.right, narrow.place.top + 70};
    TextPlace standard = find_text(display.screenshot(), strip, "Standard");
    ASSERT_TRUE(standard.found()) << keep(display, "tabs-narrow");
    ASSERT_FALSE(find_text(display.screenshot(), strip, "Samples").found()) << "the last tab fits already";
    // The right arrow at the end of the strip, 16 pixels wide, left of the window's frame and the band's inset.
    int arrow_x = narrow.place.right - 4 - 2 - 2 - 8;
    TextPlace samples;
    for (int click = 0; click < 8 && !samples.found(); ++click) {
        Bitmap before = display.screenshot();
        display.click(arrow_x, standard.centre_y());
        wait_until([&] { return differing_pixels(before, display.screenshot(), strip) > 0; }, 2000);
        samples = find_text(display.screenshot(), strip, "Samples");
    }
    ASSERT_TRUE(samples.found()) << "the last tab cannot be reached" << keep(display, "tabs-samples");
    Rect page{NarrowWindow::page_left, NarrowWindow::buttons_top, NarrowWindow::page_right,
              NarrowWindow::buttons_bottom};
    Bitmap before = display.screenshot();
    display.click(samples.centre_x(), samples.centre_y());
    EXPECT_TRUE(wait_until([&] { return differing_pixels(before, display.screenshot(), page) > 200; }))
        << "a click on the last tab did not show its page" << keep(display, "tabs-page");
}

} // namespace
} // namespace ksb::screen
