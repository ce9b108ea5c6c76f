// The bars on the control bar: the bar list, the stored layouts, the customize call-backs, the Toolbars menu, the menu
// bar's buttons, docking and the palette's handlers.
//
// A stored layout is "TPTS0002", the visible and floating flags as boolean values, then the bar (or its floating
// host) in the binary component format, or for the palette bar "TPF0" and its rectangle as four integers. A layout
// is read whole and checked before the bar that it replaces goes, so a damaged layout leaves the bar as it was.
#include "ide/app/UI/AppMain.h"

#include <algorithm>
#include <cstring>

namespace ksb {

namespace {

constexpr char toolbar_signature[8] = {'T', 'P', 'T', 'S', '0', '0', '0', '2'};
constexpr int drag_slack = 5;
constexpr int palette_scroll_step = 28;

void WriteToolBarSignature(TWriter& writer)
{
    writer.write_bytes(toolbar_signature, sizeof toolbar_signature);
}

void CheckToolBarSignature(TReader& reader)
{
    char signature[8];
    reader.read_bytes(signature, sizeof signature);
    if (std::memcmp(signature, toolbar_signature, sizeof signature) != 0)
        throw EReadError("Invalid stream format");
}

void WriteBarLayout(TWriter& writer, TControl* bar)
{
    WriteToolBarSignature(writer);
    writer.write_boolean(bar->visible());
    bool floating = bar->floating();
    writer.write_boolean(floating);
    writer.write_signature();
    writer.write_component(floating ? *static_cast<TComponent*>(bar->parent()) : *bar);
    writer.write_list_end();
}

void WritePaletteBarLayout(TWriter& writer, TControl* bar)
{
    WriteToolBarSignature(writer);
    writer.write_boolean(bar->visible());
    bool floating = bar->floating();
    writer.write_boolean(floating);
    writer.write_signature();
    TControl* placed = floating ? static_cast<TControl*>(bar->parent()) : bar;
    writer.write_integer(placed->left());
    writer.write_integer(placed->top());
    writer.write_integer(placed->width());
    writer.write_integer(placed->height());
    writer.write_list_end();
}

void DebugOutputCallback(const std::string& message, bool& handled)
{
    log_call("DebugOutput " + message);
    handled = true;
}

void ClearButtonName(TComponent* component, std::string& name)
{
    if (dynamic_cast<TToolButton*>(component))
        name.clear();
}

// What a stored ordinary layout holds, read and checked before anything changes.
struct BarLayout {
    bool visible = true, floating = false;
};

} // namespace

std::vector<TControl*>& TAppBuilder::ListToolBars()
{
    bar_list.clear();
    for (TControl* bar : std::initializer_list<TControl*>{StandardToolBar, ViewToolBar, DebugToolBar, CustomToolBar,
                                                          PaletteBar, MenuBar})
        bar_list.push_back(bar);
    for (TComponent* component : components())
        if (auto* bar = dynamic_cast<TToolBar*>(component);
            bar && std::find(bar_list.begin(), bar_list.end(), bar) == bar_list.end())
            bar_list.push_back(bar);
    return bar_list;
}

int TAppBuilder::IndexOfToolBar(TControl* Bar)
{
    auto& bars = ListToolBars();
    auto found = std::find(bars.begin(), bars.end(), Bar);
    return found == bars.end() ? -1 : int(found - bars.begin());
}

void TAppBuilder::WriteToolBarLayout(TControl* Bar, TMemoryStream& Stream)
{
    Stream.set_position(0);
    TWriter writer(Stream, this);
    if (Bar == PaletteBar)
        WritePaletteBarLayout(writer, Bar);
    else
        WriteBarLayout(writer, Bar);
}

void TAppBuilder::ReadToolBarLayout(TControl*& Bar, TMemoryStream& Stream)
{
    if (Stream.size() <= 0)
        return;
    Stream.set_position(0);
    TReader reader(Stream, this);
    CheckToolBarSignature(reader);
    if (Bar == PaletteBar) {
        bool visible = reader.read_boolean();
        bool floating = reader.read_boolean();
        reader.check_signature();
        int values[4];
        for (int& value : values)
            value = int(reader.read_integer());
        // A docked rectangle is kept on the control bar, a floating one on the screen, whatever they say. The docked
        // palette keeps its left edge and gives up what lies past the bar's right edge, as a narrower screen cuts it.
        Rect place{values[0], values[1], values[0] + std::max(values[2], 0), values[1] + std::max(values[3], 0)};
        if (floating) {
            place = Screen->within_a_monitor(place);
        } else {
            int room = std::max(ControlBar1->client_width(), 1);
            int left = std::clamp(place.left, 0, room - 1);
            int width = std::clamp(place.width(), 0, room - left);
            int height = std::clamp(place.height(), 0, Screen->height());
            place = {left, std::clamp(place.top, 0, Screen->height() - height), left + width, 0};
            place.bottom = place.top + height;
        }
        int left = place.left, top = place.top, width = place.width(), height = place.height();
        if (!floating) {
            if (Bar->floating()) {
                Bar->manual_dock(ControlBar1, left, top);
            } else {
                Bar->set_parent(nullptr);
                Bar->set_bounds(left, top, width, height);
            }
            ListToolBars();
            Bar->set_parent(ControlBar1);
            Bar->set_bounds(left, top, width, height);
            Bar->set_visible(visible);
        } else {
            Bar->manual_float({left, top, left + width, top + height});
            if (auto* host = dynamic_cast<TCustomForm*>(Bar->parent())) {
                host->set_bounds(left, top, width, height);
                host->set_visible(visible);
            }
            Bar->set_visible(visible);
        }
        return;
    }
    // The whole record is read into a new bar first; only then does the old bar give way to it.
    BarLayout layout;
    layout.visible = reader.read_boolean();
    layout.floating = reader.read_boolean();
    reader.check_signature();
    int index = IndexOfToolBar(Bar);
    std::string name = Bar->name();
    std::string saved_name = name;
    Bar->set_name(""); // the new bar takes the name while the old one still stands
    reader.on_error = DebugOutputCallback;
    reader.on_set_name = ClearButtonName;
    reader.parent = nullptr;
    // A record that reads but is no bar takes away all that it made, also what it left outside the bar's tree.
    const std::vector<TComponent*> before = components();
    auto free_what_was_read = [&](TComponent* read) {
        free_with_children(dynamic_cast<TControl*>(read));
        std::vector<TComponent*> made;
        for (TComponent* component : components())
            if (std::find(before.begin(), before.end(), component) == before.end())
                made.push_back(component);
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            delete *it;
        Bar->set_name(saved_name);
    };
    TComponent* read = nullptr;
    try {
        read = reader.read_component();
        if (!reader.end_of_list())
            throw EReadError("Invalid stream format");
    } catch (...) {
        free_what_was_read(read);
        throw;
    }
    TControl* fresh = nullptr;
    if (layout.floating) {
        auto* host = dynamic_cast<TCustomForm*>(read);
        if (host && !host->controls().empty())
            fresh = host->controls().front();
    } else {
        fresh = dynamic_cast<TControl*>(read);
    }
    if (!fresh || fresh->name() != name || !fresh->dockable) {
        free_what_was_read(read);
        throw EReadError("Invalid stream format");
    }
    TControl* old = Bar;
    TWinControl* old_host = old->floating() ? old->parent() : nullptr;
    free_with_children(old);
    delete old_host;
    ListToolBars();
    if (index >= 0 && index < int(bar_list.size()))
        bar_list[std::size_t(index)] = fresh;
    Bar = fresh;
    // The form's own fields follow the new bar.
    bind_fields();
    // A stored menu bar holds its buttons but not the menus that they open: each button shows its top menu again.
    if (fresh == MenuBar)
        SyncMenuBar(MainMenu1, nullptr, false);
    if (!layout.floating) {
        fresh->set_parent(ControlBar1);
    } else if (auto* host = dynamic_cast<TCustomForm*>(read)) {
        // A bar that floated on a larger screen comes back on this one.
        Rect place = Screen->within_a_monitor(host->bounds_rect());
        host->set_bounds(place.left, place.top, place.width(), place.height());
        host->set_visible(layout.visible);
        fresh->set_visible(layout.visible);
    }
    if (auto* bar = dynamic_cast<TToolBar*>(fresh))
        bar->align_controls();
    ControlBar1->align_controls();
}

void TAppBuilder::LoadToolBars()
{
    ControlBar1->disable_align();
    try {
        for (std::size_t i = 0; i < ListToolBars().size(); ++i) {
            TControl* bar = bar_list[i];
            TMemoryStream stream;
            AppIniFile->read_binary_stream("Toolbars", bar->name(), stream);
            try {
                ReadToolBarLayout(bar, stream);
            } catch (const Exception& error) {
                log_call(std::string("DebugOutput ") + error.what());
            }
        }
    } catch (...) {
        ControlBar1->enable_align();
        throw;
    }
    ControlBar1->enable_align();
    ApplyMenuFont(MenuBar);
}

void TAppBuilder::SaveToolBars()
{
    auto bars = ListToolBars();
    for (std::size_t i = 0; i < bars.size(); ++i) {
        TMemoryStream stream;
        WriteToolBarLayout(bars[i], stream);
        AppIniFile->write_binary_stream("Toolbars", bars[i]->name(), stream);
        // Start-up may have failed before the default layouts were made.
        if (i < default_bar_layouts.size())
            default_bar_layouts[i].reset();
    }
    default_bar_layouts.clear();
}

void TAppBuilder::SaveDefaultToolBars()
{
    for (TControl* bar : ListToolBars()) {
        auto stream = std::make_unique<TMemoryStream>();
        WriteToolBarLayout(bar, *stream);
        default_bar_layouts.push_back(std::move(stream));
    }
    default_layouts_made = true;
}

void TAppBuilder::ResetToolBar(TControl*& Bar)
{
    int index = IndexOfToolBar(Bar);
    if (index < 0 || index >= int(default_bar_layouts.size()) || !default_bar_layouts[std::size_t(index)])
        return;
    ControlBar1->disable_align();
    try {
        ReadToolBarLayout(Bar, *default_bar_layouts[std::size_t(index)]);
    } catch (const Exception& error) {
        log_call(std::string("DebugOutput ") + error.what());
    }
    ControlBar1->enable_align();
}

void TAppBuilder::ViewCustomizeCommandExecute(TObject*)
{
    auto& bars = ListToolBars();
    CustomizeDialog.create_button = [this](TBasicAction* action) { return CreateToolButton(action); };
    CustomizeDialog.redock_bar = [this](TControl* bar) { RedockBar(bar); };
    CustomizeDialog.set_bar_visible = [this](TControl* bar, bool visible) { SetBarVisible(bar, visible); };
    CustomizeDialog.describe_action = [](TCustomAction* action, bool full) {
        if (!action->visible())
            return std::string();
        std::string command = strip_hot_key(action->category + action->caption());
        if (full || action->class_name() == "TAction" || action->class_name() == "TPopupAction") {
            std::string result;
            std::string text = action->category + strip_hot_key(action->caption());
            for (std::size_t i = 0; i < text.size(); ++i) {
                if (text.compare(i, 3, "...") == 0) {
                    i += 2;
                    continue;
                }
                if (text[i] != ' ')
                    result += text[i];
            }
            return result;
        }
        return strip_hot_key(action->caption());
    };
    ShowCustomizeDialog(ActionList1, bars, int(bars.size()) - 1);
}

TComponent* TAppBuilder::CreateToolButton(TBasicAction* Action)
{
    TToolButton* button = nullptr;
    auto* custom = dynamic_cast<TCustomAction*>(Action);
    if (!Action) {
        button = new TToolButton(this);
        button->style = TToolButtonStyle::tbsSeparator;
        button->set_width(8);
        button->set_parent(Panel1);
        return button;
    }
    bool command = dynamic_cast<TPopupAction*>(Action) || (custom && custom->image_index < 0);
    button = command ? new TCommandButton(this) : new TToolButton(this);
    button->set_parent(Panel1);
    button->set_action(Action);
    if (command && custom && custom->image_index < 0) {
        button->show_caption = true;
        button->glyph_width = 0;
    }
    if (auto* popup = dynamic_cast<TPopupAction*>(Action))
        button->dropdown_menu = popup->dropdown_menu;
    return button;
}

void TAppBuilder::RedockBar(TControl* Bar)
{
    if (Bar == PaletteBar) {
        if (Bar->floating())
            Bar->manual_dock(ControlBar1, Bar->left(), Bar->top());
        else
            Bar->set_parent(ControlBar1);
        Bar->set_visible(true);
        return;
    }
    ResetToolBar(Bar);
}

void TAppBuilder::SetBarVisible(TControl* Bar, bool Visible)
{
    if (Bar == MenuBar && !Visible)
        throw Exception(strings::SCannotHideMenuBar);
    if (Bar->floating())
        Bar->parent()->set_visible(Visible);
    Bar->set_visible(Visible);
}

void TAppBuilder::FillMenuFromActions(TMenuItem* Parent, TActionList* Actions)
{
    for (TCustomAction* action : Actions->actions()) {
        auto* item = new TMenuItem(this);
        item->set_action(action);
        action->update();
        item->set_name("Item" + action->name() + "_" + Parent->name());
        Parent->add(item);
    }
}

void TAppBuilder::BuildToolbarsMenu(TMenuItem* Parent)
{
    std::vector<TMenuItem*> old(Parent->items().begin(), Parent->items().end());
    for (TMenuItem* item : old)
        item->set_name("");
    FillMenuFromActions(Parent, ToolbarActionList);
    auto* line = new TMenuItem(this);
    line->set_caption("-");
    Parent->add(line);
    auto* customize = new TMenuItem(this);
    customize->set_action(ViewCustomizeCommand);
    std::string parent_name = Parent->name().empty() && Parent->owner() ? Parent->owner()->name() : Parent->name();
    customize->set_name("Item" + ViewCustomizeCommand->name() + "_" + parent_name);
    Parent->add(customize);
    for (TMenuItem* item : old)
        delete item;
}

void TAppBuilder::ViewToolbarsMenuClick(TObject*)
{
    BuildToolbarsMenu(ViewToolbarsItem);
}

void TAppBuilder::ToolbarsPopupPopup(TObject*)
{
    BuildToolbarsMenu(&ToolbarsPopup->items());
}

namespace {

void toggle_bar(TCustomAction* action, TControl* bar)
{
    if (!action || !bar)
        return;
    bool visible = !action->checked();
    if (bar->floating())
        bar->parent()->set_visible(visible);
    bar->set_visible(visible);
}

void check_bar(TObject* sender, TControl* bar)
{
    if (auto* action = dynamic_cast<TCustomAction*>(sender); action && bar)
        action->set_checked(bar->visible());
}

} // namespace

void TAppBuilder::ViewStandardCommandExecute(TObject* Sender)
{
    toggle_bar(dynamic_cast<TCustomAction*>(Sender), StandardToolBar);
}
void TAppBuilder::ViewViewCommandExecute(TObject* Sender)
{
    toggle_bar(dynamic_cast<TCustomAction*>(Sender), ViewToolBar);
}
void TAppBuilder::ViewDebugCommandExecute(TObject* Sender)
{
    toggle_bar(dynamic_cast<TCustomAction*>(Sender), DebugToolBar);
}
void TAppBuilder::ViewCustomCommandExecute(TObject* Sender)
{
    toggle_bar(dynamic_cast<TCustomAction*>(Sender), CustomToolBar);
}
void TAppBuilder::ViewPaletteCommandExecute(TObject* Sender)
{
    toggle_bar(dynamic_cast<TCustomAction*>(Sender), PaletteBar);
}
void TAppBuilder::ViewStandardCommandUpdate(TObject* Sender)
{
    check_bar(Sender, StandardToolBar);
}
void TAppBuilder::ViewViewCommandUpdate(TObject* Sender)
{
    check_bar(Sender, ViewToolBar);
}
void TAppBuilder::ViewDebugCommandUpdate(TObject* Sender)
{
    check_bar(Sender, DebugToolBar);
}
void TAppBuilder::ViewCustomCommandUpdate(TObject* Sender)
{
    check_bar(Sender, CustomToolBar);
}
void TAppBuilder::ViewPaletteCommandUpdate(TObject* Sender)
{
    check_bar(Sender, PaletteBar);
}

void TAppBuilder::SyncMenuBar(TObject*, TMenuItem* Source, bool)
{
    if (!MenuBar || !MainMenu1 || (Source && Source != &MainMenu1->items()))
        return;
    TMenuItem& root = MainMenu1->items();
    while (MenuBar->button_count() > root.count())
        delete MenuBar->controls().back();
    while (MenuBar->button_count() < root.count()) {
        auto* button = new TToolButton(this);
        button->auto_size = true;
        button->grouped = true;
        button->set_left(MenuBar->width() + 1000);
        button->set_parent(MenuBar);
    }
    for (int i = 0; i < root.count(); ++i) {
        TToolButton* button = MenuBar->button(i);
        button->menu_item = root.items()[std::size_t(i)];
        button->free_notification(button->menu_item);
        button->font = MenuBar->font;
    }
    MenuBar->align_controls();
}

void TAppBuilder::ControlBar1BandDrag(TObject*, TControl* Control, bool& Drag)
{
    if (Control == MenuBar) {
        Drag = false;
        return;
    }
    drag_start_ = ControlBar1->screen_to_client(Control->client_to_screen({0, 0}));
    dragged_bar_ = Control;
}

void TAppBuilder::ControlBar1DockOver(TObject*, TDragDockObject* Source, int X, int Y, bool& Accept)
{
    Accept = !(Source && Source->control == dragged_bar_ && std::abs(X - drag_start_.x) <= drag_slack &&
               std::abs(Y - drag_start_.y) <= drag_slack);
}

void TAppBuilder::ControlBar1GetSiteInfo(TObject*, TControl* DockClient, Rect&, TPoint, bool& CanDock)
{
    CanDock = dynamic_cast<TDockToolBar*>(DockClient) || dynamic_cast<TDockPanel*>(DockClient);
}

void TAppBuilder::ToolBarGetSiteInfo(TObject*, TControl* DockClient, Rect&, TPoint, bool& CanDock)
{
    CanDock = dynamic_cast<TToolButton*>(DockClient) != nullptr;
}

void TAppBuilder::ViewToolBarGetSiteInfo(TObject*, TControl* DockClient, Rect&, TPoint, bool& CanDock)
{
    CanDock = dynamic_cast<TToolButton*>(DockClient) && !dynamic_cast<TCommandButton*>(DockClient);
}

void TAppBuilder::ToolBarStartDock(TObject*, TDragDockObject*& DragObject)
{
    delete tool_dock_object;
    tool_dock_object = new TToolDockObject;
    DragObject = tool_dock_object;
}

void TAppBuilder::ToolBarEndDock(TObject*, TObject*, int, int)
{
    delete tool_dock_object;
    tool_dock_object = nullptr;
}

void TAppBuilder::ToolButtonEndDock(TObject* Sender, TObject* Target, int, int)
{
    auto* button = dynamic_cast<TToolButton*>(Sender);
    if (!button || dynamic_cast<TDockToolBar*>(Target))
        return;
    TWinControl* former = button->parent();
    delete button;
    if (former)
        former->align_controls();
}

void TAppBuilder::PaletteBarEndDock(TObject*, TObject* Target, int, int)
{
    if (Target)
        TabControl->max_height = 0;
    else
        TabControl->max_height = TabControl->min_height;
}

void TAppBuilder::ControlBar1BandMove(TObject*, TControl* Control, Rect& ARect)
{
    if (Control == PaletteBar)
        ARect.right = ControlBar1->client_width();
}

void TAppBuilder::ControlBar1BandInfo(TObject*, TControl* Control, Rect& Insets, int& PreferredSize, int& RowCount)
{
    RowCount = 1;
    if (Control == PaletteBar) {
        RowCount = 2;
        Insets = {9, 0, 2, 0};
        return;
    }
    if (auto* bar = dynamic_cast<TToolBar*>(Control); bar && bar->button_count() > 0)
        PreferredSize = bar->controls().back()->right();
}

void TAppBuilder::ControlBar1BandPaint(TObject*, TControl* Control, host::Canvas& Canvas, Rect& R,
                                       bool& DefaultPainting)
{
    if (Control != PaletteBar || !TabControl)
        return;
    DefaultPainting = false;
    constexpr host::ColorRef shadow = host::rgb(128, 128, 128), highlight = host::rgb(255, 255, 255);
    int L = Control->left();
    int tab_height = TabControl->tab_height;
    Canvas.line(L - 1, R.bottom - 1, R.left - 1, R.bottom - 1, shadow);
    Canvas.line(R.left, R.bottom - 2, R.left, R.top, highlight);
    Canvas.line(R.left, R.top, L - 1, R.top, highlight);
    Canvas.line(R.right - 2, R.top + tab_height + 2, R.right - 2, R.bottom, shadow);
    auto DrawBandFrame = [&](Rect r) {
        Canvas.line(r.left + 2, r.top, r.left, r.top, highlight);
        Canvas.line(r.left, r.top, r.left, r.bottom + 1, highlight);
        Canvas.line(r.right, r.top, r.right, r.bottom, shadow);
        Canvas.line(r.right, r.bottom, r.left, r.bottom, shadow);
    };
    Rect first{R.left + 3, R.top + 2, R.left + 5, R.bottom - 3};
    DrawBandFrame(first);
    DrawBandFrame({first.left + 3, first.top, first.right + 3, first.bottom});
}

// Palette events.
void TAppBuilder::PaletteLocalPopup(TObject*)
{
    if (ShowPaletteHints && ComponentPalette)
        ShowPaletteHints->set_checked(ComponentPalette->show_hints);
}

void TAppBuilder::TogglePaletteHints(TObject*)
{
    ComponentPalette->show_hints = !ComponentPalette->show_hints;
    EnvironmentOptions->booleans["PaletteHints"] = ComponentPalette->show_hints;
    EnvironmentOptions->save();
}

void TAppBuilder::ToggleSpeedHints(TObject*)
{
    EnvironmentOptions->booleans["ToolbarHints"] = !EnvironmentOptions->option("ToolbarHints");
    EnvironmentOptions->save();
}

void TAppBuilder::PaletteHideItemClick(TObject*)
{
    PaletteBar->set_visible(false);
}

void TAppBuilder::PaletteHelp(TObject*)
{
    Application->help_context(2316);
}

void TAppBuilder::ConfigurePalette(TObject*)
{
    BringTopWindowForward();
    EnvironmentOptions->edit("PaletteProperties");
}

void TAppBuilder::PaletteTabPosClick(TObject* Sender)
{
    auto* item = dynamic_cast<TMenuItem*>(Sender);
    if (!item)
        return;
    item->set_checked(true);
    TabControl->set_tab_position(TTabPosition(std::clamp(item->tag, 0, 3)));
}

void TAppBuilder::PaletteButtonClick(TObject* Sender)
{
    if (auto* button = dynamic_cast<TToolButton*>(Sender))
        TabControl->tab_index = button->tag;
}

void TAppBuilder::PaletteItemClick(TObject* Sender)
{
    if (auto* item = dynamic_cast<TMenuItem*>(Sender))
        item->set_checked(!item->checked());
}

void TAppBuilder::TabControlChange(TObject*)
{
    PageScroller1->set_position(0);
    PaletteManager->tab_changed();
    ComponentPalette->set_width(0);
    ComponentPalette->adjust_width();
    PageScroller1->align_controls();
    ComponentPalette->invalidate();
}

void TAppBuilder::TabControlMouseMove(TObject*, int X, int Y)
{
    if (!auto_palette_select)
        return;
    int index = TabControl->index_of_tab_at(X, Y + TabControl->tab_height / 3);
    if (index >= 0 && index != TabControl->tab_index) {
        TabControl->tab_index = index;
        TabControlChange(TabControl);
    }
}

void TAppBuilder::PageScroller1Scroll(TObject*, int, int, TPageScrollerOrientation, int& Delta)
{
    Delta = palette_scroll_step;
    ComponentPalette->invalidate();
}

bool TAppBuilder::ComponentPaletteHelpRequest(int Command, int, bool& CallHelp)
{
    constexpr int help_from_window = 1;
    CallHelp = false;
    if (ComponentPalette && ComponentPalette->selected >= 0) {
        auto names = ComponentPalette->components();
        log_call("ClassHelp " + names[std::size_t(ComponentPalette->selected)]);
        return true;
    }
    if (Command == help_from_window && !TabControl->tabs.empty()) {
        std::string page;
        for (char c : ActiveToolPage())
            if (c != ' ' && c != '.')
                page += c;
        if (!page.empty()) {
            Application->help_jump("CompPalette" + page);
            return true;
        }
    }
    return false;
}

} // namespace ksb
