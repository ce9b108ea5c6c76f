// The menu bar's menus by the mouse, with the events in the order that a busy program meets them: the release of the
// press that opened a menu may come only after the menu is shown, over one of its items.
#include "ide_run.h"

#include "ide/ocl/comctrls.h"
#include "ide/ocl/menus.h"
#include "ide/packages/call_log.h"

#include <gtest/gtest.h>

namespace ksb::test {
namespace {

using ide::host::EventKind;

ocl::TMenuItem* file_menu(TAppBuilder& window)
{
    return dynamic_cast<ocl::TMenuItem*>(window.find_component("FileMenu"));
}

// The menu bar's button that opens the File menu.
ocl::TToolButton& file_button(TAppBuilder& window)
{
    for (ocl::TControl* control : window.MenuBar->controls())
        if (auto* button = dynamic_cast<ocl::TToolButton*>(control); button && button->menu_item == file_menu(window))
            return *button;
    throw std::runtime_error("the menu bar has no File button");
}

// Presses the mouse on the File button and lets the program open its menu; the handle of the menu's window.
int press_on_file(IdeRun& run)
{
    TAppBuilder& window = run.window();
    ocl::TToolButton& button = file_button(window);
    ocl::TPoint centre = button.client_to_screen({button.width() / 2, button.height() / 2});
    int menu = run.screen().next_window();
    run.screen().queue({EventKind::mouse_down, window.window(), centre.x - window.left(), centre.y - window.top(), 1});
    run.settle();
    return menu;
}

// A point on the menu's first item, New, in the menu window's own coordinates.
constexpr int item_x = 30, first_item_y = 10;

TEST(Menus, TheReleaseOfThePressThatOpenedAMenuRunsNoneOfItsItems)
{
    SettingsDirectory settings;
    IdeRun run;
    int menu = press_on_file(run);
    ASSERT_EQ(ocl::open_popup_item(), file_menu(run.window()));
    ide::packages::clear_call_log();
    // The menu lies under the pointer, as it does where it was moved up to fit on the screen.
    run.screen().queue({EventKind::mouse_up, menu, item_x, first_item_y, 1});
    run.settle();
    EXPECT_EQ(ocl::open_popup_item(), file_menu(run.window())) << "the menu stays open";
    EXPECT_FALSE(run.log_has("ProjectCreationMode")) << "File > New ran";
    // A click on the item runs it.
    run.screen().queue({EventKind::mouse_down, menu, item_x, first_item_y, 1});
    run.screen().queue({EventKind::mouse_up, menu, item_x, first_item_y, 1});
    run.settle();
    EXPECT_EQ(ocl::open_popup_item(), nullptr);
    EXPECT_TRUE(run.log_has("ProjectCreationMode 0"));
}

TEST(Menus, APressDraggedOntoAnItemRunsItWhereItIsReleased)
{
    SettingsDirectory settings;
    IdeRun run;
    int menu = press_on_file(run);
    ASSERT_EQ(ocl::open_popup_item(), file_menu(run.window()));
    ide::packages::clear_call_log();
    run.screen().queue({EventKind::mouse_move, menu, item_x, first_item_y, 1});
    run.screen().queue({EventKind::mouse_up, menu, item_x, first_item_y, 1});
    run.settle();
    EXPECT_EQ(ocl::open_popup_item(), nullptr);
    EXPECT_TRUE(run.log_has("ProjectCreationMode 0"));
}

} // namespace
} // namespace ksb::test
