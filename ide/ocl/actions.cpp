// Actions and action lists.
#include "ide/ocl/actions.h"

#include "ide/ocl/messages.h"
#include "ide/ocl/streams.h"

#include <algorithm>
#include <cctype>

namespace ocl {

std::string strip_hot_key(std::string_view caption)
{
    std::string result;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == '&') {
            if (i + 1 < caption.size() && caption[i + 1] == '&')
                result += '&', ++i;
            continue;
        }
        result += caption[i];
    }
    return result;
}

int hot_key_position(std::string_view caption)
{
    int position = 0;
    for (std::size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] != '&') {
            ++position;
            continue;
        }
        if (i + 1 >= caption.size())
            return -1;
        if (caption[i + 1] != '&')
            return position;
        ++i, ++position; // "&&" is one "&"
    }
    return -1;
}

char hot_key_of(std::string_view caption)
{
    int position = hot_key_position(caption);
    if (position < 0)
        return 0;
    std::string text = strip_hot_key(caption);
    return char(std::toupper(static_cast<unsigned char>(text[std::size_t(position)])));
}

std::string short_cut_to_text(unsigned short_cut)
{
    unsigned key = short_cut & 0xFF;
    if (key == 0)
        return "";
    std::string text;
    if (short_cut & VK_SHIFT_FLAG)
        text += "Shift+";
    if (short_cut & VK_CTRL_FLAG)
        text += "Ctrl+";
    if (short_cut & VK_ALT_FLAG)
        text += "Alt+";
    if (key >= VK_F1 && key < VK_F1 + 24)
        return text + "F" + std::to_string(key - VK_F1 + 1);
    static const std::pair<unsigned, const char*> named[] = {
        {0x08, "BkSp"}, {0x09, "Tab"},   {0x0D, "Enter"}, {0x1B, "Esc"},  {0x20, "Space"},
        {0x21, "PgUp"}, {0x22, "PgDn"},  {0x23, "End"},   {0x24, "Home"}, {0x25, "Left"},
        {0x26, "Up"},   {0x27, "Right"}, {0x28, "Down"},  {0x2D, "Ins"},  {0x2E, "Del"},
    };
    for (auto [code, name] : named)
        if (code == key)
            return text + name;
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z'))
        return text + char(key);
    return "";
}

void link_action(TControlLink* client, TComponent* holder, TBasicAction*& current, TBasicAction* action)
{
    if (current)
        current->unregister_client(client);
    current = action;
    if (current) {
        current->register_client(client);
        holder->free_notification(current);
    }
}

TBasicAction::~TBasicAction()
{
    clients_.clear();
}

bool TBasicAction::execute()
{
    if (!on_execute)
        return false;
    on_execute(this);
    return true;
}

bool TBasicAction::update()
{
    if (!on_update)
        return false;
    on_update(this);
    return true;
}

void TBasicAction::register_client(TControlLink* client)
{
    if (std::find(clients_.begin(), clients_.end(), client) == clients_.end())
        clients_.push_back(client);
}

void TBasicAction::unregister_client(TControlLink* client)
{
    std::erase(clients_, client);
}

void TBasicAction::changed()
{
    for (TControlLink* client : std::vector<TControlLink*>(clients_))
        client->action_changed();
}

bool TBasicAction::read_property(std::string_view property, const Value& value, TReader& reader)
{
    if (property == "OnExecute")
        on_execute = reader.method<TNotifyEvent>(value);
    else if (property == "OnUpdate")
        on_update = reader.method<TNotifyEvent>(value);
    else
        return TComponent::read_property(property, value, reader);
    return true;
}

TCustomAction::~TCustomAction()
{
    if (action_list_)
        action_list_->remove(this);
}

void TCustomAction::set_caption(const std::string& caption)
{
    if (caption != caption_)
        caption_ = caption, changed();
}

void TCustomAction::set_enabled(bool enabled)
{
    if (enabled != enabled_)
        enabled_ = enabled, changed();
}

void TCustomAction::set_checked(bool checked)
{
    if (checked != checked_)
        checked_ = checked, changed();
}

void TCustomAction::set_visible(bool visible)
{
    if (visible != visible_)
        visible_ = visible, changed();
}

void TCustomAction::set_action_list(TActionList* list)
{
    if (action_list_ == list)
        return;
    if (action_list_)
        action_list_->remove(this);
    if (list)
        list->add(this);
}

bool TCustomAction::execute()
{
    update();
    if (!enabled_)
        return false;
    return TBasicAction::execute();
}

bool TCustomAction::read_property(std::string_view property, const Value& value, TReader& reader)
{
    if (property == "Caption")
        caption_ = value.as_text();
    else if (property == "Category")
        category = value.as_text();
    else if (property == "Hint")
        hint = value.as_text();
    else if (property == "HelpContext")
        help_context = int(value.as_integer());
    else if (property == "ImageIndex")
        image_index = int(value.as_integer());
    else if (property == "Enabled")
        enabled_ = value.as_boolean();
    else if (property == "Checked")
        checked_ = value.as_boolean();
    else if (property == "Visible")
        visible_ = value.as_boolean();
    else if (property == "ShortCut")
        short_cut = unsigned(value.as_integer());
    else
        return TBasicAction::read_property(property, value, reader);
    return true;
}

void TCustomAction::write_properties(TWriter& writer) const
{
    writer.write_string_property("Caption", caption_);
    writer.write_string_property("Category", category);
    if (image_index >= 0)
        writer.write_integer_property("ImageIndex", image_index);
}

TActionList::~TActionList()
{
    for (TCustomAction* action : std::vector<TCustomAction*>(actions_))
        remove(action);
}

void TActionList::add(TCustomAction* action)
{
    if (action->action_list_ == this)
        return;
    actions_.push_back(action);
    action->action_list_ = this;
    free_notification(action);
}

void TActionList::remove(TCustomAction* action)
{
    std::erase(actions_, action);
    if (action->action_list_ == this)
        action->action_list_ = nullptr;
}

void TActionList::update_actions()
{
    for (TCustomAction* action : std::vector<TCustomAction*>(actions_))
        action->update();
}

std::vector<TComponent*> TActionList::stored_children() const
{
    return {actions_.begin(), actions_.end()};
}

void TActionList::read_child(TComponent* child)
{
    if (auto* action = dynamic_cast<TCustomAction*>(child))
        add(action);
}

bool TActionList::read_property(std::string_view property, const Value& value, TReader& reader)
{
    if (property == "Images") {
        reader.add_fixup([this](TComponent* found) { images = found; }, value.as_text());
        return true;
    }
    return TComponent::read_property(property, value, reader);
}

void TActionList::notification(TComponent* component)
{
    TComponent::notification(component);
    std::erase(actions_, component);
}

} // namespace ocl
