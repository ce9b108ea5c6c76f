// ksb under the window managers that people use, and under none: each does the window's place, its maximised state
// and the keys in its own order. Here icewm maximises and focuses, no manager at all leaves the keys to the program,
// and on any display a long name in the Reopen menu and the Open box's file list as Shift+Tab leaves it.
#include "screen_session.h"

#include "platform/registry.h"
#include "tests/harness/workspace.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace ksb::screen {
namespace {

namespace registry = qz::platform;

constexpr int screen_width = 1024;
constexpr Rect bars_region{0, 0, screen_width, 110};
const char* const settings_key = "Software\\Mornett\\Ksb\\4.0\\";

using Windows = std::vector<VirtualDisplay::Shown>;

// Keeps what the screen showed when a check failed, for a person to look at.
std::string keep(const VirtualDisplay& display, const std::string& name)
{
    std::filesystem::path directory = std::filesystem::temp_directory_path() / "ksb-screens";
    std::filesystem::create_directories(directory);
    std::string file = (directory / (name + ".png")).string();
    display.save(file);
    return " (the screen is in " + file + ")";
}

// The window that opened over the screen since `before`, when one did.
Rect new_window(const VirtualDisplay& display, const Windows& before)
{
    for (const VirtualDisplay::Shown& shown : display.shown_windows())
        if (std::none_of(before.begin(), before.end(), [&](auto& old) { return old.window == shown.window; }))
            return shown.place;
    return {};
}

// The window that opened since `before` once it shows the text; empty when none does.
Rect window_showing(const VirtualDisplay& display, const Windows& before, const std::string& text)
{
    Rect shown;
    bool found = wait_until([&] {
        shown = new_window(display, before);
        return !shown.empty() && find_text(display.screenshot(), shown, text).found();
    });
    return found ? shown : Rect{};
}

bool back_to(const VirtualDisplay& display, const Windows& before)
{
    return wait_until([&] { return display.shown_windows().size() == before.size(); });
}

void write_settings(const std::string& config, const std::string& section,
                    const std::vector<std::pair<std::string, registry::RegistryValue>>& values)
{
    registry::set_registry_directory(config + "/qz");
    registry::RegistryKey key;
    ASSERT_EQ(registry::create_key(registry::Hive::current_user, settings_key + section, key),
              registry::RegistryStatus::ok);
    for (auto& [name, value] : values)
        registry::write_value(key, name, value);
    registry::set_registry_directory("");
}

// A value of the settings; an empty text when there is none.
registry::RegistryValue stored(const std::string& config, const std::string& section, const std::string& name)
{
    registry::set_registry_directory(config + "/qz");
    registry::RegistryKey key;
    registry::RegistryValue value;
    if (registry::open_key(registry::Hive::current_user, settings_key + section, registry::KeyAccess::read, key) !=
            registry::RegistryStatus::ok ||
        registry::read_value(key, name, value) != registry::RegistryStatus::ok)
        value = {};
    registry::set_registry_directory("");
    return value;
}

int stored_number(const std::string& config, const std::string& section, const std::string& name)
{
    registry::RegistryValue value = stored(config, section, name);
    return value.type == registry::ValueType::number ? int(value.number) : -1;
}

std::string stored_text(const std::string& config, const std::string& section, const std::string& name)
{
    return stored(config, section, name).text;
}

class UnderWindowManagers : public testing::Test {
protected:
    void SetUp() override
    {
        if (!have_virtual_display())
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
        ASSERT_TRUE(display_.ready());
    }
    // icewm on the display; the test is skipped where it is not installed.
    bool start_icewm()
    {
        manager_ = std::make_unique<WindowManager>(display_, Manager::icewm, workspace_.path("icewm"));
        return manager_->ready();
    }
    qz::test::Workspace workspace_;
    std::string config_ = workspace_.path("config");
    VirtualDisplay display_;
    std::unique_ptr<WindowManager> manager_;
};

// Placed 800 wide at (100,300) and maximised, by a double click on its caption or by the manager's own request, the
// window closed maximised keeps the place that it had before: icewm moves it to the whole screen before it says
// that it is maximised.
TEST_F(UnderWindowManagers, AWindowClosedMaximisedUnderIcewmKeepsItsOwnPlace)
{
    if (!start_icewm())
        GTEST_SKIP() << "icewm is not installed (Debian package icewm)";
    enum class Way { double_click, window_manager };
    for (Way way : {Way::double_click, Way::window_manager}) {
        std::string said = way == Way::double_click ? "a double click" : "the window manager";
        std::string config = config_ + (way == Way::double_click ? "-click" : "-manager");
        Program program(display_, config);
        ASSERT_TRUE(program.painted()) << program.error_output();
        ASSERT_TRUE(wait_until([&] { return find_text(display_.screenshot(), bars_region, "File").found(); }));
        TextPlace file = find_text(display_.screenshot(), bars_region, "File");
        // The window's height stays that of its bars: only the place and width are asked for.
        int height = 0;
        for (const Rect& window : display_.mapped_windows())
            if (window.contains(file.x, file.y))
                height = window.height();
        ASSERT_GT(height, 0);
        const Rect placed{100, 300, 900, 300 + height};
        ASSERT_TRUE(display_.configure(file.x, file.y, placed));
        Rect bars{placed.left, placed.top, placed.right, placed.top + 110};
        ASSERT_TRUE(wait_until([&] { return find_text(display_.screenshot(), bars, "File").found(); }))
            << said << ": the window did not move" << keep(display_, "icewm-placed");
        if (way == Way::double_click) {
            // The first click on a window that icewm has not focused goes to icewm; a person's first click does.
            display_.click(placed.left + 100, placed.top + 8);
            display_.double_click(placed.left + 300, placed.top + 8);
        } else
            ASSERT_TRUE(display_.ask_maximized(placed.left + 300, placed.top + 8));
        ASSERT_TRUE(wait_until([&] {
            return display_.maximized_at(300, 8) && find_text(display_.screenshot(), bars_region, "File").found();
        })) << said
            << ": the window is not maximised" << keep(display_, "icewm-maximised");
        ASSERT_TRUE(choose_from_menu_bar(display_, bars_region, "File", "Exit")) << keep(display_, "icewm-exit");
        ProgramExit ended = program.wait_exit(20000);
        ASSERT_TRUE(ended.ended) << said << keep(display_, "icewm-exit");
        EXPECT_EQ(ended.status, 0) << program.error_output();
        std::string section = "Desktop\\Main Window";
        EXPECT_EQ(stored_number(config, section, "Left"), placed.left) << said;
        EXPECT_EQ(stored_number(config, section, "Top"), placed.top) << said;
        EXPECT_EQ(stored_number(config, section, "Width"), placed.width()) << said;
        EXPECT_EQ(stored_number(config, section, "State"), 2) << said << ": not kept maximised";
    }
}

// With the pointer below the window, the Open box opened from the keys and closed by Return gives the keys back to
// the main window, where Alt+F opens the File menu again.
TEST_F(UnderWindowManagers, TheKeysComeBackToTheMainWindowAfterTheOpenBoxUnderIcewm)
{
    if (!start_icewm())
        GTEST_SKIP() << "icewm is not installed (Debian package icewm)";
    workspace_.write("sources/one.cpp", "int one;\n");
    workspace_.write("sources/two.cpp", "int two;\n");
    Program program(display_, config_, {}, workspace_.path("sources"));
    ASSERT_TRUE(program.painted()) << program.error_output();
    display_.move_pointer(500, 600);
    Windows before = display_.shown_windows();
    display_.key("f", true);
    Rect menu = window_showing(display_, before, "Exit");
    ASSERT_FALSE(menu.empty()) << "Alt+F opens no menu at the start" << keep(display_, "icewm-keys-start");
    display_.key("o");
    Rect box = window_showing(display_, before, "two.cpp");
    ASSERT_FALSE(box.empty()) << "no Open box" << keep(display_, "icewm-keys-box");
    for (const char* key : {"t", "w", "o", "period", "c", "p", "p", "Return"})
        display_.key(key);
    ASSERT_TRUE(back_to(display_, before)) << "the box stays" << keep(display_, "icewm-keys-closed");
    display_.key("f", true);
    EXPECT_FALSE(window_showing(display_, before, "Exit").empty())
        << "Alt+F after the box opens no menu" << keep(display_, "icewm-keys-after");
}

// Without a window manager, a window opened from the View menu takes the keys itself: Escape, Enter and space close
// it wherever the pointer is.
TEST_F(UnderWindowManagers, WithoutAManagerAStandInWindowGetsTheKeysAwayFromThePointer)
{
    Program program(display_, config_);
    ASSERT_TRUE(program.painted()) << program.error_output();
    // Away from every window of the program.
    std::string failed = close_stand_ins_by_keys(display_, bars_region, [](const Rect&) {
        return std::pair{screen_width - 5, 760};
    });
    EXPECT_EQ(failed, "") << keep(display_, "no-manager");
}

// A closed file of a name too long for the screen is offered in File > Reopen with the middle of its path left out:
// the menu fits on the screen, and the root and the file's name show.
TEST_F(UnderWindowManagers, ALongNameInTheReopenMenuIsShortenedToFitTheScreen)
{
    std::string folders;
    while (folders.size() < 230)
        folders += "/a-folder-with-a-rather-long-name";
    const std::string name = folders + "/report.cpp";
    const std::string short_name = "/src/short.cpp";
    write_settings(config_, "Closed Files",
                   {{"Count", registry::RegistryValue::of_number(2)},
                    {"Item0", registry::RegistryValue::of_string(name)},
                    {"Item1", registry::RegistryValue::of_string(short_name)}});
    Program program(display_, config_);
    ASSERT_TRUE(program.painted()) << program.error_output();
    TextPlace file = find_text(display_.screenshot(), bars_region, "File");
    ASSERT_TRUE(file.found());
    Windows before = display_.shown_windows();
    display_.click(file.centre_x(), file.centre_y());
    Rect menu = window_showing(display_, before, "Reopen");
    ASSERT_FALSE(menu.empty()) << keep(display_, "long-file-menu");
    TextPlace reopen = find_text(display_.screenshot(), menu, "Reopen");
    Windows open = display_.shown_windows();
    display_.click(reopen.centre_x(), reopen.centre_y());
    Rect files = window_showing(display_, open, "short.cpp");
    ASSERT_FALSE(files.empty()) << keep(display_, "long-reopen");
    EXPECT_LE(files.width(), screen_width) << keep(display_, "long-width");
    EXPECT_TRUE(files.left >= 0 && files.right <= screen_width) << keep(display_, "long-place");
    Bitmap shot = display_.screenshot();
    EXPECT_TRUE(find_text(shot, files, "0 /...").found()) << "no root and ellipsis" << keep(display_, "long-root");
    EXPECT_TRUE(find_text(shot, files, "name/report.cpp").found()) << "no file name" << keep(display_, "long-name");
    EXPECT_TRUE(find_text(shot, files, "1 " + short_name).found()) << "a short name is shortened too";
    // The shortened entry opens the whole name: the short one is the latest closed before it, and the exit closes
    // the long one again, whole.
    TextPlace entry = find_text(shot, files, "name/report.cpp");
    display_.click(entry.centre_x(), entry.centre_y());
    ASSERT_TRUE(back_to(display_, before)) << keep(display_, "long-chosen");
    ASSERT_TRUE(choose_from_menu_bar(display_, bars_region, "File", "Exit"));
    ASSERT_TRUE(program.wait_exit(20000).ended);
    EXPECT_EQ(stored_text(config_, "Closed Files", "Item0"), name);
    EXPECT_EQ(stored_text(config_, "Closed Files", "Item1"), short_name);
}

// In the Open box, Shift+Tab from the name field gives the keys to the file list, which shows that it has them.
TEST_F(UnderWindowManagers, TheOpenBoxsFileListShowsTheKeysAfterShiftTab)
{
    workspace_.write("sources/one.cpp", "int one;\n");
    workspace_.write("sources/two.cpp", "int two;\n");
    Program program(display_, config_, {}, workspace_.path("sources"));
    ASSERT_TRUE(program.painted()) << program.error_output();
    Windows before = display_.shown_windows();
    ASSERT_TRUE(choose_from_menu_bar(display_, bars_region, "File", "Open..."));
    Rect box = window_showing(display_, before, "one.cpp");
    ASSERT_FALSE(box.empty()) << keep(display_, "shift-tab-box");
    display_.move_pointer(box.left + box.width() / 2, box.top + 8);
    Bitmap in_the_field = display_.screenshot();
    TextPlace one = find_text(in_the_field, box, "one.cpp");
    // The row of the list's first entry, from the list's inner edge to past its text.
    Rect row{one.x - 5, one.y - 3, one.x + one.width + 40, one.y + one.height + 3};
    display_.key("Tab", false, false, true);
    EXPECT_TRUE(wait_until([&] { return differing_pixels(in_the_field, display_.screenshot(), row) > 4; }))
        << "the list shows no mark of the keys" << keep(display_, "shift-tab-list");
    display_.key("Escape");
    EXPECT_TRUE(back_to(display_, before)) << keep(display_, "shift-tab-closed");
}

} // namespace
} // namespace ksb::screen
