// Menus: items with captions, check marks and sub-items; the main menu of a form, pop-up menus in windows of their
// own, and shortcuts.
#pragma once

#include "ide/ocl/actions.h"
#include "ide/ocl/classes.h"

#include <vector>

namespace ide::host {
struct HostEvent;
class Font;
} // namespace ide::host

namespace ocl {

namespace host = ide::host;

class TMenu;
class TControl;

class TMenuItem : public TComponent, public TControlLink {
public:
    explicit TMenuItem(TComponent* owner) : TComponent(owner) {}
    ~TMenuItem() override;
    std::string_view class_name() const override { return "TMenuItem"; }

    std::string caption() const;
    void set_caption(const std::string& caption) { caption_ = caption, own_caption_ = true, changed(); }
    bool visible() const;
    void set_visible(bool visible) { visible_ = visible, changed(); }
    bool enabled() const;
    void set_enabled(bool enabled) { enabled_ = enabled, changed(); }
    bool checked() const;
    // Checking an item of a group (a group index other than 0) unchecks the others of its group.
    void set_checked(bool checked);
    bool is_default = false;
    int help_context = 0;
    int group_index = 0;
    unsigned short_cut = 0;
    TNotifyEvent on_click;
    // The item's longer description; an item whose caption is shortened keeps its whole text here.
    std::string hint;
    bool is_line() const { return caption() == "-"; }

    TBasicAction* action() const { return action_; }
    void set_action(TBasicAction* action);
    void action_changed() override { changed(); }

    TMenuItem* parent() const { return parent_; }
    const std::vector<TMenuItem*>& items() const { return items_; }
    int count() const { return int(items_.size()); }
    void add(TMenuItem* item);
    void insert(int index, TMenuItem* item);
    void remove(TMenuItem* item);
    void clear(); // frees the sub-items
    int index_of(const TMenuItem* item) const;
    TMenuItem* find_item(unsigned short_cut);
    TMenu* menu() const;

    virtual void click();

    std::vector<TComponent*> stored_children() const override;
    void read_child(TComponent* child) override;
    bool read_property(std::string_view property, const Value& value, TReader& reader) override;
    void notification(TComponent* component) override;

private:
    void changed();
    std::string caption_;
    bool own_caption_ = false; // a caption of its own wins over its action's
    bool visible_ = true, enabled_ = true, checked_ = false;
    TBasicAction* action_ = nullptr;
    TMenuItem* parent_ = nullptr;
    TMenu* menu_ = nullptr;
    std::vector<TMenuItem*> items_;
    friend class TMenu;
};

using TMenuChangeEvent = std::function<void(TObject* sender, TMenuItem* source, bool rebuild)>;

class TMenu : public TComponent {
public:
    explicit TMenu(TComponent* owner);
    std::string_view class_name() const override { return "TMenu"; }
    TMenuItem& items() { return *items_; }
    const TMenuItem& items() const { return *items_; }
    TMenuChangeEvent on_change;
    void changed(TMenuItem* source);
    // Whether the key (a virtual key and the shift flags) is the shortcut of an enabled item, which then runs.
    bool is_short_cut(unsigned key);

    std::vector<TComponent*> stored_children() const override;
    void read_child(TComponent* child) override;
    bool read_property(std::string_view property, const Value& value, TReader& reader) override;

private:
    TMenuItem* items_;
};

class TMainMenu : public TMenu {
public:
    explicit TMainMenu(TComponent* owner) : TMenu(owner) {}
    std::string_view class_name() const override { return "TMainMenu"; }
};

class TPopupMenu : public TMenu {
public:
    explicit TPopupMenu(TComponent* owner) : TMenu(owner) {}
    std::string_view class_name() const override { return "TPopupMenu"; }
    TNotifyEvent on_popup;
    TComponent* popup_component = nullptr;
    // Runs the pop-up event and shows the menu at the screen point.
    virtual void popup(int x, int y);
    bool read_property(std::string_view property, const Value& value, TReader& reader) override;
};

// Shows the items of `item` in a pop-up window at the screen point until one is chosen, Escape closes it or a click
// falls outside it. A menu of a menu bar names the bar's button that opened it: Left and Right then open the menus of
// the buttons beside it, and the button is drawn pressed while its menu is open.
void show_popup_items(TMenuItem& item, int x, int y, TControl* opener = nullptr);
// How wide a pop-up menu is whose widest caption (without shortcut) is `caption_width` pixels, in the menus' font.
int popup_width_for_caption(int caption_width);
const host::Font& popup_font();
void close_popups();
// The item whose sub-items the open pop-up shows; nullptr when none is open.
TMenuItem* open_popup_item();
// The control that opened the open pop-up; nullptr when none is open or none opened it.
TControl* open_popup_opener();
// While a pop-up is open it takes the keys: true when it took this one.
bool popup_key(const host::HostEvent& event);

} // namespace ocl
