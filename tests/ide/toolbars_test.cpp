// Bar layouts: the stored bytes, what a restart restores, and what a damaged layout cannot take away. Also the
// customize call-backs and docking by the mouse.
#include "ide_run.h"

#include "ide/packages/call_log.h"

#include <gtest/gtest.h>

namespace ksb::test {
namespace {

using namespace ide::packages;

std::vector<std::uint8_t> stored_layout(std::string_view bar)
{
    ocl::TMemoryStream stream;
    AppIniFile->read_binary_stream("Toolbars", bar, stream);
    return stream.bytes();
}

void store_layout(std::string_view bar, std::vector<std::uint8_t> bytes)
{
    AppIniFile->write_binary_stream("Toolbars", bar, ocl::TMemoryStream(std::move(bytes)));
}

TEST(ToolBars, StoresADockedPaletteAsItsRectangleAndRestoresIt)
{
    SettingsDirectory settings;
    {
        IdeRun run;
        TAppBuilder& window = run.window();
        window.ControlBar1->disable_align();
        window.PaletteBar->set_bounds(10, 0, 300, 51);
        window.SaveToolBars();
        const std::vector<std::uint8_t> expected = {'T', 'P', 'T',  'S', '0',  '0', '0',  '2',  0x09, 0x08, 'T', 'P',
                                                    'F', '0', 0x02, 10,  0x02, 0,   0x03, 0x2C, 0x01, 0x02, 51,  0x00};
        EXPECT_EQ(stored_layout("PaletteBar"), expected);
        window.ControlBar1->enable_align();
        // Closing stores the layouts again, from where the bars are then.
        store_layout("PaletteBar", expected);
        run.restart();
        EXPECT_TRUE(AppBuilder->PaletteBar->visible());
        EXPECT_EQ(AppBuilder->PaletteBar->parent(), AppBuilder->ControlBar1);
        EXPECT_EQ(AppBuilder->PaletteBar->top() / AppBuilder->ControlBar1->row_size, 0) << "restored to the top row";
    }
}

TEST(ToolBars, AFloatingBarFloatsAgainAfterARestart)
{
    SettingsDirectory settings;
    {
        IdeRun run;
        TAppBuilder& window = run.window();
        // The bar is dragged by its grip off the control bar and let go below the main window.
        ocl::Rect band = window.ControlBar1->band_rect(window.ViewToolBar);
        ocl::TPoint grip = window.ControlBar1->client_to_screen({band.left + 4, band.top + 6});
        run.screen().queue({ide::host::EventKind::mouse_down, window.window(), grip.x, grip.y, 1});
        run.screen().queue({ide::host::EventKind::mouse_up, window.window(), grip.x + 40, grip.y + 200, 1});
        run.settle();
        ASSERT_TRUE(window.ViewToolBar->floating());
        EXPECT_TRUE(window.ViewToolBar->parent()->visible());
        ASSERT_TRUE(run.close());
    }
    IdeRun next;
    TAppBuilder& window = next.window();
    ASSERT_TRUE(window.ViewToolBar->floating());
    EXPECT_TRUE(window.ViewToolBar->visible());
    EXPECT_TRUE(window.ViewToolBar->parent()->visible());
    EXPECT_EQ(window.ViewToolBar->button_count(), 5);
    for (int i = 0; i < window.ViewToolBar->button_count(); ++i)
        EXPECT_EQ(window.ViewToolBar->button(i)->name(), "") << "restored buttons carry no names";
    EXPECT_EQ(window.ViewToolBar->button(0)->action(), window.FindAction("ViewUnitCommand"));
    // Dragged by its caption back over the control bar, it docks there.
    auto* host = dynamic_cast<ocl::TCustomForm*>(window.ViewToolBar->parent());
    ASSERT_NE(host, nullptr);
    ocl::TPoint target = window.ControlBar1->client_to_screen({400, 60});
    next.screen().queue({ide::host::EventKind::mouse_down, host->window(), 10, 5, 1});
    next.screen().queue({ide::host::EventKind::mouse_move, host->window(), 10 + target.x - host->left(),
                         5 + target.y - host->top(), 1});
    // The window has moved with the pointer, which still holds the caption where it took it.
    next.screen().queue({ide::host::EventKind::mouse_up, host->window(), 10, 5, 1});
    next.settle();
    EXPECT_EQ(window.ViewToolBar->parent(), window.ControlBar1);
    window.ViewToolBar->manual_float({300, 300, 400, 322});
    ASSERT_TRUE(window.ViewToolBar->floating());
    // Back onto the control bar through the customize dialog's re-dock.
    window.ViewCustomizeCommandExecute(nullptr);
    CustomizeDialog.redock_bar(window.ViewToolBar);
    EXPECT_FALSE(window.ViewToolBar->floating());
}

TEST(ToolBars, ABarReleasedWithinFivePixelsIsNotRedocked)
{
    SettingsDirectory settings;
    IdeRun run;
    TAppBuilder& window = run.window();
    ocl::Rect band = window.ControlBar1->band_rect(window.DebugToolBar);
    ocl::TPoint grip = window.ControlBar1->client_to_screen({band.left + 4, band.top + 6});
    clear_call_log();
    int left = window.DebugToolBar->left();
    run.screen().queue({ide::host::EventKind::mouse_down, window.window(), grip.x, grip.y, 1});
    run.screen().queue({ide::host::EventKind::mouse_up, window.window(), grip.x + 3, grip.y + 2, 1});
    run.settle();
    EXPECT_EQ(window.DebugToolBar->left(), left);
    EXPECT_FALSE(window.DebugToolBar->floating());
    // The menu bar does not move at all.
    bool drag = true;
    window.ControlBar1BandDrag(window.ControlBar1, window.MenuBar, drag);
    EXPECT_FALSE(drag);
}

struct DamagedLayout {
    const char* what;
    std::size_t keep; // bytes of a good layout kept, 0: a wrong signature
};

TEST(ToolBars, ADamagedLayoutKeepsTheBar)
{
    for (DamagedLayout damage :
         {DamagedLayout{"truncated", 40}, DamagedLayout{"cut after flags", 10}, DamagedLayout{"wrong signature", 0}}) {
        SCOPED_TRACE(damage.what);
        SettingsDirectory settings;
        std::vector<std::uint8_t> good;
        {
            IdeRun run;
            ASSERT_TRUE(run.close());
        }
        {
            IdeRun run;
            good = stored_layout("MenuBar");
            ASSERT_GT(good.size(), 60u);
            std::vector<std::uint8_t> bad(good.begin(), good.begin() + std::ptrdiff_t(damage.keep));
            if (damage.keep == 0) {
                bad = good;
                bad[4] = 'X';
            }
            store_layout("MenuBar", bad);
            store_layout("StandardToolBar", bad);
            run.restart();
            TAppBuilder& window = *AppBuilder;
            ASSERT_NE(window.MenuBar, nullptr);
            EXPECT_EQ(window.MenuBar->parent(), window.ControlBar1);
            EXPECT_EQ(window.MenuBar->button_count(), 9);
            EXPECT_EQ(window.StandardToolBar->button_count(), 9);
            EXPECT_EQ(window.find_component("MenuBar"), window.MenuBar);
            EXPECT_TRUE(run.log_has("DebugOutput "));
        }
    }
}

TEST(ToolBars, AStoredPaletteRectangleIsKeptOnTheScreen)
{
    SettingsDirectory settings;
    IdeRun run;
    TAppBuilder& window = run.window();
    ocl::TMemoryStream stream;
    {
        ocl::TWriter writer(stream, &window);
        writer.write_bytes("TPTS0002", 8);
        writer.write_boolean(true);
        writer.write_boolean(true); // floating
        writer.write_signature();
        for (int value : {50000, -7000, 300, 60})
            writer.write_integer(value);
        writer.write_list_end();
    }
    ocl::TControl* bar = window.PaletteBar;
    window.ReadToolBarLayout(bar, stream);
    ASSERT_TRUE(bar->floating());
    ocl::Rect host = bar->parent()->bounds_rect();
    EXPECT_GE(host.left, 0);
    EXPECT_GE(host.top, 0);
    EXPECT_LE(host.right, ocl::Screen->width());
}

TEST(ToolBars, TheCustomizeCallBacks)
{
    SettingsDirectory settings;
    IdeRun run;
    TAppBuilder& window = run.window();
    window.ViewCustomizeCommandExecute(nullptr);
    ASSERT_TRUE(CustomizeDialog.open);
    EXPECT_EQ(CustomizeDialog.bars.size(), 6u);
    try {
        CustomizeDialog.set_bar_visible(window.MenuBar, false);
        ADD_FAILURE() << "the menu bar was hidden";
    } catch (const ocl::Exception& error) {
        EXPECT_EQ(error.what(), strings::SCannotHideMenuBar);
    }
    EXPECT_TRUE(window.MenuBar->visible());
    CustomizeDialog.set_bar_visible(window.CustomToolBar, false);
    EXPECT_FALSE(window.CustomToolBar->visible());

    auto* separator = dynamic_cast<ocl::TToolButton*>(CustomizeDialog.create_button(nullptr));
    ASSERT_NE(separator, nullptr);
    EXPECT_EQ(separator->style, ocl::TToolButtonStyle::tbsSeparator);
    EXPECT_EQ(separator->width(), 8);
    EXPECT_EQ(separator->parent(), window.Panel1);
    auto* command = CustomizeDialog.create_button(window.FindAction("RunRunCommand"));
    EXPECT_EQ(command->class_name(), "TCommandButton");
    auto* plain = CustomizeDialog.create_button(window.FindAction("FileNewCommand"));
    EXPECT_EQ(plain->class_name(), "TToolButton");

    EXPECT_EQ(CustomizeDialog.describe_action(&run.action("FileNewCommand"), true), "FileNew");
    EXPECT_EQ(CustomizeDialog.describe_action(&run.action("FileOpenProjectCommand"), true), "FileOpenProject");

    // A button dropped off every bar is deleted; dropped on a dock tool bar it stays.
    auto* button = window.StandardToolBar->button(0);
    window.ToolButtonEndDock(button, window.ViewToolBar, 0, 0);
    EXPECT_EQ(window.StandardToolBar->button_count(), 9);
    window.ToolButtonEndDock(button, nullptr, 0, 0);
    EXPECT_EQ(window.StandardToolBar->button_count(), 8);
}

TEST(ToolBars, SavingWithoutDefaultLayoutsIsSafe)
{
    SettingsDirectory settings;
    IdeRun run;
    run.window().default_bar_layouts.clear();
    run.window().SaveToolBars();
    EXPECT_FALSE(stored_layout("DebugToolBar").empty());
}

TEST(ToolBars, TheToolbarsMenuListsTheShowHideActions)
{
    SettingsDirectory settings;
    IdeRun run;
    TAppBuilder& window = run.window();
    window.ViewToolbarsMenuClick(nullptr);
    ocl::TMenuItem* menu = window.ViewToolbarsItem;
    ASSERT_EQ(menu->count(), 7);
    EXPECT_EQ(menu->items()[0]->name(), "ItemViewStandardCommand_ViewToolbarsItem");
    EXPECT_TRUE(menu->items()[0]->checked());
    EXPECT_TRUE(menu->items()[5]->is_line());
    window.ViewToolbarsMenuClick(nullptr);
    EXPECT_EQ(menu->count(), 7) << "built anew, not appended";
    menu->items()[1]->click(); // View
    EXPECT_FALSE(window.ViewToolBar->visible());
}

} // namespace
} // namespace ksb::test
