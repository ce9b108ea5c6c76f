// Menu items and menus. An item that shows an action takes its caption, state and click from it.
#include "ide/ocl/menus.h"

#include "ide/ocl/streams.h"

#include <algorithm>

namespace ocl {

TMenuItem::~TMenuItem()
{
    if (action_)
        action_->unregister_client(this);
    for (TMenuItem* item : items_)
        item->parent_ = nullptr;
    if (parent_)
        std::erase(parent_->items_, this);
}

std::string TMenuItem::caption() const
{
    if (auto* custom = dynamic_cast<TCustomAction*>(action_); custom && !own_caption_)
        return custom->caption();
    return caption_;
}

bool TMenuItem::visible() const
{
    if (auto* custom = dynamic_cast<TCustomAction*>(action_))
        return custom->visible() && visible_;
    return visible_;
}

bool TMenuItem::enabled() const
{
    if (auto* custom = dynamic_cast<TCustomAction*>(action_))
        return custom->enabled();
    return enabled_;
}

bool TMenuItem::checked() const
{
    if (auto* custom = dynamic_cast<TCustomAction*>(action_))
        return custom->checked();
    return checked_;
}

void TMenuItem::set_checked(bool checked)
{
    if (checked && group_index != 0 && parent_)
        for (TMenuItem* sibling : parent_->items_)
            if (sibling != this && sibling->group_index == group_index)
                sibling->checked_ = false;
    checked_ = checked;
    changed();
}

void TMenuItem::set_action(TBasicAction* action)
{
    link_action(this, this, action_, action);
    changed();
}

void TMenuItem::add(TMenuItem* item)
{
    insert(count(), item);
}

void TMenuItem::insert(int index, TMenuItem* item)
{
    if (item->parent_)
        item->parent_->remove(item);
    index = std::clamp(index, 0, count());
    items_.insert(items_.begin() + index, item);
    item->parent_ = this;
    changed();
}

void TMenuItem::remove(TMenuItem* item)
{
    std::erase(items_, item);
    if (item->parent_ == this)
        item->parent_ = nullptr;
    changed();
}

void TMenuItem::clear()
{
    while (!items_.empty())
        delete items_.back();
    changed();
}

int TMenuItem::index_of(const TMenuItem* item) const
{
    auto found = std::find(items_.begin(), items_.end(), item);
    return found == items_.end() ? -1 : int(found - items_.begin());
}

TMenuItem* TMenuItem::find_item(unsigned key)
{
    for (TMenuItem* item : items_) {
        if (item->short_cut == key && item->enabled())
            return item;
        if (TMenuItem* found = item->find_item(key))
            return found;
    }
    return nullptr;
}

TMenu* TMenuItem::menu() const
{
    const TMenuItem* item = this;
    while (item->parent_)
        item = item->parent_;
    return item->menu_;
}

void TMenuItem::changed()
{
    if (TMenu* owner_menu = menu(); owner_menu && !destroying())
        owner_menu->changed(this);
}

void TMenuItem::click()
{
    if (!enabled())
        return;
    if (on_click)
        on_click(this);
    else if (action_)
        action_->execute();
}

std::vector<TComponent*> TMenuItem::stored_children() const
{
    return {items_.begin(), items_.end()};
}

void TMenuItem::read_child(TComponent* child)
{
    if (auto* item = dynamic_cast<TMenuItem*>(child))
        add(item);
}

bool TMenuItem::read_property(std::string_view property, const Value& value, TReader& reader)
{
    if (property == "Caption")
        caption_ = value.as_text(), own_caption_ = true;
    else if (property == "Visible")
        visible_ = value.as_boolean();
    else if (property == "Enabled")
        enabled_ = value.as_boolean();
    else if (property == "Checked")
        checked_ = value.as_boolean();
    else if (property == "Default")
        is_default = value.as_boolean();
    else if (property == "HelpContext")
        help_context = int(value.as_integer());
    else if (property == "GroupIndex")
        group_index = int(value.as_integer());
    else if (property == "ShortCut")
        short_cut = unsigned(value.as_integer());
    else if (property == "OnClick")
        on_click = reader.method<TNotifyEvent>(value);
    else if (property == "Action")
        reader.add_fixup(
            [this](TComponent* found) {
                bool own = own_caption_;
                set_action(dynamic_cast<TBasicAction*>(found));
                own_caption_ = own;
            },
            value.as_text());
    else
        return TComponent::read_property(property, value, reader);
    return true;
}

void TMenuItem::notification(TComponent* component)
{
    TComponent::notification(component);
    if (component == action_)
        action_ = nullptr;
}

TMenu::TMenu(TComponent* owner) : TComponent(owner), items_(new TMenuItem(this))
{
    items_->menu_ = this;
}

void TMenu::changed(TMenuItem* source)
{
    if (on_change && !destroying())
        on_change(this, source, false);
}

bool TMenu::is_short_cut(unsigned key)
{
    if (key == 0)
        return false;
    TMenuItem* item = items_->find_item(key);
    if (!item)
        return false;
    item->click();
    return true;
}

std::vector<TComponent*> TMenu::stored_children() const
{
    return items_->stored_children();
}

void TMenu::read_child(TComponent* child)
{
    items_->read_child(child);
}

bool TMenu::read_property(std::string_view property, const Value& value, TReader& reader)
{
    if (property == "OnChange") {
        on_change = reader.method<TMenuChangeEvent>(value);
        return true;
    }
    return TComponent::read_property(property, value, reader);
}

void TPopupMenu::popup(int x, int y)
{
    if (on_popup)
        on_popup(this);
    show_popup_items(items(), x, y);
}

bool TPopupMenu::read_property(std::string_view property, const Value& value, TReader& reader)
{
    if (property == "OnPopup") {
        on_popup = reader.method<TNotifyEvent>(value);
        return true;
    }
    return TMenu::read_property(property, value, reader);
}

} // namespace ocl
