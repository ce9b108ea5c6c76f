// More of ksb as a person meets it on the screen: a menu opened from the keys and moved along the menu bar, the
// palette's tab strip of a window made narrow and wide again, the keys of the windows that stand in for the packages'
// windows, and the closed-file history that a session leaves in the settings.
#include "screen_session.h"

#include "platform/registry.h"
#include "tests/harness/workspace.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>

namespace ksb::screen {
namespace {

namespace registry = qz::platform;

// The band of the screen where the main window's bars are.
constexpr Rect bars_region{0, 0, 1024, 110};
const char* const settings_key = "Software\\Mornett\\Ksb\\4.0\\";

// Keeps what the screen showed when a check failed, for a person to look at.
std::string keep(const VirtualDisplay& display, const std::string& name)
{
    std::filesystem::path directory = std::filesystem::temp_directory_path() / "ksb-screens";
    std::filesystem::create_directories(directory);
    std::string file = (directory / (name + ".png")).string();
    display.save(file);
    return " (the screen is in " + file + ")";
}

using Windows = std::vector<VirtualDisplay::Shown>;

// The window that opened over the screen since `before`, when one did.
Rect new_window(const VirtualDisplay& display, const Windows& before)
{
    for (const VirtualDisplay::Shown& shown : display.shown_windows())
        if (std::none_of(before.begin(), before.end(), [&](auto& old) { return old.window == shown.window; }))
            return shown.place;
    return {};
}

// The one menu open over the windows of `before`, once it shows the item; empty when no such menu shows.
Rect menu_showing(const VirtualDisplay& display, const Windows& before, const std::string& item)
{
    Rect menu;
    bool shown = wait_until([&] {
        if (display.shown_windows().size() != before.size() + 1)
            return false;
        menu = new_window(display, before);
        return !menu.empty() && find_text(display.screenshot(), menu, item).found();
    });
    return shown ? menu : Rect{};
}

class MenusAndWindows : public testing::Test {
protected:
    void SetUp() override
    {
        if (!have_virtual_display())
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
        ASSERT_TRUE(display_.ready());
    }
    qz::test::Workspace workspace_;
    std::string config_ = workspace_.path("config");
    VirtualDisplay display_;
};

// A caption of the menu bar drawn pressed has its text a pixel right of and below where it rests, within a frame
// whose top edge is the shadow's grey.
struct Caption {
    std::string text;
    TextPlace at_rest;
};

// Where the caption's text is now, looked for a few pixels around where it rests.
TextPlace found_near(const Bitmap& shot, const Caption& caption)
{
    const TextPlace& rest = caption.at_rest;
    return find_text(shot, {rest.x - 2, rest.y - 2, rest.x + rest.width + 8, rest.y + rest.height + 3}, caption.text);
}

bool drawn_at_rest(const Bitmap& shot, const Caption& caption)
{
    TextPlace now = found_near(shot, caption);
    return now.x == caption.at_rest.x && now.y == caption.at_rest.y;
}

bool drawn_pressed(const Bitmap& shot, const Caption& caption)
{
    const TextPlace& rest = caption.at_rest;
    TextPlace now = found_near(shot, caption);
    if (now.x != rest.x + 1 || now.y != rest.y + 1)
        return false;
    // The frame's top edge, a few rows above the text, at both ends of the text.
    const std::uint32_t shadow = 0x808080;
    auto shadow_at = [&](int x, int y) { return (shot.at(x, y) & 0xFFFFFF) == shadow; };
    for (int top = rest.y - 1; top > std::max(rest.y - 9, 0); --top)
        if (shadow_at(rest.x, top))
            return shadow_at(rest.x + rest.width - 1, top);
    return false;
}

// With a menu open from the keys, Left and Right open the menus beside it on the bar, round its ends, and the
// caption of the open menu is drawn pressed while the others rest.
TEST_F(MenusAndWindows, LeftAndRightMoveAnOpenMenuAlongTheBarWhoseCaptionIsDrawnPressed)
{
    Program program(display_, config_);
    ASSERT_TRUE(program.painted()) << program.error_output();
    Bitmap rest = display_.screenshot();
    std::map<std::string, Caption> captions;
    for (const char* text : {"File", "Search", "View", "Help"}) {
        captions[text] = {text, find_text(rest, bars_region, text)};
        ASSERT_TRUE(captions[text].at_rest.found()) << text << keep(display_, "keys-bar");
    }
    // Each step: a key, the menu that opens, the item it shows.
    struct Step {
        const char* key;
        bool alt;
        const char* menu;
        const char* item;
    };
    const Step steps[] = {
        {"s", true, "Search", "Find in Files..."},
        {"Right", false, "View", "Toolbars"},
        {"Left", false, "Search", "Find in Files..."},
        {"Escape", false, nullptr, nullptr},
        {"F10", false, "File", "Exit"},
        {"Left", false, "Help", "Contents"},
        {"Right", false, "File", "Exit"},
    };
    // The keys go to the window under the pointer.
    display_.move_pointer(600, 60);
    Windows before = display_.shown_windows();
    for (const Step& step : steps) {
        std::string said = std::string(step.key) + (step.alt ? " with Alt" : "");
        display_.key(step.key, step.alt);
        if (!step.menu) {
            ASSERT_TRUE(wait_until([&] { return display_.shown_windows().size() == before.size(); }))
                << said << " left a menu open" << keep(display_, "keys-closed");
            continue;
        }
        ASSERT_FALSE(menu_showing(display_, before, step.item).empty())
            << said << " did not open the " << step.menu << " menu" << keep(display_, "keys-menu");
        EXPECT_TRUE(wait_until([&] {
            Bitmap shot = display_.screenshot();
            return std::all_of(captions.begin(), captions.end(), [&](auto& entry) {
                return entry.first == step.menu ? drawn_pressed(shot, entry.second) : drawn_at_rest(shot, entry.second);
            });
        })) << said
            << ": " << step.menu << " is not the one caption drawn pressed" << keep(display_, "keys-pressed");
    }
    display_.key("Escape");
    ASSERT_TRUE(wait_until([&] { return display_.shown_windows().size() == before.size(); }));
    EXPECT_TRUE(wait_until([&] { return drawn_at_rest(display_.screenshot(), captions["File"]); }))
        << "the closed menu's caption stays pressed" << keep(display_, "keys-rest");
}

// The topmost window of the program.
Rect main_window(const VirtualDisplay& display)
{
    std::vector<Rect> windows = display.mapped_windows();
    return windows.empty() ? Rect{} : windows.back();
}

// A window made narrow and its tab strip scrolled to the last tab, then made as wide as it was: every tab shows
// again from the first, the strip as it was drawn at the start.
TEST_F(MenusAndWindows, ATabStripScrolledInANarrowWindowShowsEveryTabOnceTheWindowIsWideAgain)
{
    Program program(display_, config_);
    ASSERT_TRUE(program.painted()) << program.error_output();
    Rect wide = main_window(display_);
    Rect strip{wide.left + 240, wide.top + 40, wide.right, wide.top + 70};
    Bitmap start = display_.screenshot();
    for (const char* tab : {"Standard", "Additional", "Win32", "Samples"})
        ASSERT_TRUE(find_text(start, strip, tab).found()) << tab << keep(display_, "strip-start");
    TextPlace standard = find_text(start, strip, "Standard");

    Rect narrow{wide.left, wide.top, wide.left + 600, wide.bottom};
    ASSERT_TRUE(display_.configure(wide.left + 300, wide.top + 10, narrow));
    ASSERT_TRUE(wait_until([&] { return main_window(display_) == narrow; })) << keep(display_, "strip-narrow");
    // The right arrow at the end of the strip, left of the window's frame and the band's inset.
    int arrow_x = narrow.right - 4 - 2 - 2 - 8;
    bool last_shows = false;
    for (int click = 0; click < 8 && !last_shows; ++click) {
        Bitmap before = display_.screenshot();
        display_.click(arrow_x, standard.centre_y());
        wait_until([&] { return differing_pixels(before, display_.screenshot(), strip) > 0; }, 2000);
        last_shows = find_text(display_.screenshot(), strip, "Samples").found();
    }
    ASSERT_TRUE(last_shows) << keep(display_, "strip-scrolled");
    ASSERT_FALSE(find_text(display_.screenshot(), strip, "Standard").found()) << "the strip did not scroll";

    display_.move_pointer(narrow.left + 300, narrow.top + 10);
    ASSERT_TRUE(display_.configure(narrow.left + 300, narrow.top + 10, wide));
    ASSERT_TRUE(wait_until([&] { return main_window(display_) == wide; })) << keep(display_, "strip-wide");
    EXPECT_TRUE(wait_until([&] { return differing_pixels(start, display_.screenshot(), strip) == 0; }))
        << "the wide window's strip is still scrolled" << keep(display_, "strip-wide-again");
}

// Each window that stands in for a package's window closes with Escape, and with Enter and space, which press its
// Close button; the keys go to it while the pointer is over it, as the display gives them.
TEST_F(MenusAndWindows, TheStandInWindowsCloseWithEscapeEnterAndSpace)
{
    Program program(display_, config_);
    ASSERT_TRUE(program.painted()) << program.error_output();
    std::string failed = close_stand_ins_by_keys(display_, bars_region, [](const Rect& shown) {
        return std::pair{shown.left + 20, shown.top + shown.height() / 2};
    });
    EXPECT_EQ(failed, "") << keep(display_, "stand-in");
}

// A value of the settings as text, "(none)" when there is none.
std::string stored(const std::string& section, const std::string& name)
{
    registry::RegistryKey key;
    registry::RegistryValue value;
    if (registry::open_key(registry::Hive::current_user, settings_key + section, registry::KeyAccess::read, key) !=
            registry::RegistryStatus::ok ||
        registry::read_value(key, name, value) != registry::RegistryStatus::ok)
        return "(none)";
    return value.type == registry::ValueType::number ? std::to_string(value.number) : value.text;
}

// A history that a session leaves shorter than it found it keeps none of its old entries past its end: here one of
// four closed files is opened again from File > Reopen, and with the desktop not saved, the other three are stored.
TEST_F(MenusAndWindows, AShorterHistoryLeavesNoOldEntriesInTheSettings)
{
    const std::vector<std::string> closed{"/src/alpha.cpp", "/src/beta.cpp", "/src/gamma.cpp", "/src/delta.cpp"};
    registry::set_registry_directory(config_ + "/qz");
    {
        registry::RegistryKey key;
        ASSERT_EQ(registry::create_key(registry::Hive::current_user, std::string(settings_key) + "Closed Files", key),
                  registry::RegistryStatus::ok);
        registry::write_value(key, "Count", registry::RegistryValue::of_number(4));
        for (std::size_t i = 0; i < closed.size(); ++i)
            registry::write_value(key, "Item" + std::to_string(i), registry::RegistryValue::of_string(closed[i]));
        ASSERT_EQ(registry::create_key(registry::Hive::current_user, std::string(settings_key) + "Environment", key),
                  registry::RegistryStatus::ok);
        registry::write_value(key, "SaveDesktop", registry::RegistryValue::of_number(0));
    }
    registry::set_registry_directory("");
    {
        Program program(display_, config_);
        ASSERT_TRUE(program.painted()) << program.error_output();
        TextPlace file = find_text(display_.screenshot(), bars_region, "File");
        ASSERT_TRUE(file.found());
        Windows before = display_.shown_windows();
        display_.click(file.centre_x(), file.centre_y());
        Rect menu = menu_showing(display_, before, "Reopen");
        ASSERT_FALSE(menu.empty()) << keep(display_, "history-menu");
        TextPlace reopen = find_text(display_.screenshot(), menu, "Reopen");
        Windows open = display_.shown_windows();
        display_.click(reopen.centre_x(), reopen.centre_y());
        Rect files = menu_showing(display_, open, "beta.cpp");
        ASSERT_FALSE(files.empty()) << keep(display_, "history-reopen");
        TextPlace beta = find_text(display_.screenshot(), files, "beta.cpp");
        display_.click(beta.centre_x(), beta.centre_y());
        ASSERT_TRUE(wait_until([&] { return display_.shown_windows().size() == before.size(); }));
        ASSERT_TRUE(choose_from_menu_bar(display_, bars_region, "File", "Exit")) << keep(display_, "history-exit");
        ProgramExit ended = program.wait_exit(20000);
        ASSERT_TRUE(ended.ended) << keep(display_, "history-exit");
        EXPECT_EQ(ended.status, 0) << program.error_output();
    }
    registry::set_registry_directory(config_ + "/qz");
    std::vector<std::string> history{stored("Closed Files", "Count")};
    for (int i = 0; i < 5; ++i)
        history.push_back(stored("Closed Files", "Item" + std::to_string(i)));
    registry::set_registry_directory("");
    std::vector<std::string> expected{"3", "/src/alpha.cpp", "/src/gamma.cpp", "/src/delta.cpp", "(none)", "(none)"};
    EXPECT_EQ(history, expected);
}

} // namespace
} // namespace ksb::screen
