// Controls and their children: places, visibility, alignment, painting and the dispatch of input.
#include "ide/ocl/controls.h"

#include "ide/ocl/actions.h"
#include "ide/ocl/forms.h"
#include "ide/ocl/menus.h"
#include "ide/ocl/streams.h"

#include <algorithm>

namespace ocl {

std::function<TCustomForm*(TControl* control)> make_floating_host;

void free_with_children(TControl* control)
{
    if (!control)
        return;
    if (auto* window = dynamic_cast<TWinControl*>(control))
        while (!window->controls().empty())
            free_with_children(window->controls().back());
    delete control;
}

TControl::TControl(TComponent* owner) : TComponent(owner) {}

TControl::~TControl()
{
    if (action_)
        action_->unregister_client(this);
    if (parent_)
        parent_->remove_control(this);
    if (TCustomForm* form = Screen ? Screen->active_form : nullptr; form && form->active_control == this)
        form->active_control = nullptr;
}

void TControl::set_parent(TWinControl* parent)
{
    if (parent == parent_)
        return;
    if (parent_) {
        TWinControl* old = parent_;
        old->remove_control(this);
        old->align_controls();
        old->invalidate();
    }
    if (parent)
        parent->insert_control(this);
    if (parent_) {
        parent_->align_controls();
        parent_->invalidate();
    }
}

void TControl::set_bounds(int left, int top, int width, int height)
{
    place(left, top, width, height);
}

void TControl::place(int left, int top, int width, int height)
{
    if (left == left_ && top == top_ && width == width_ && height == height_)
        return;
    invalidate();
    left_ = left, top_ = top, width_ = std::max(width, 0), height_ = std::max(height, 0);
    invalidate();
    if (parent_ && !parent_->aligning()) {
        parent_->control_resized(this);
        parent_->align_controls();
    }
}

void TControl::set_visible(bool visible)
{
    if (visible == visible_)
        return;
    visible_ = visible;
    if (parent_) {
        parent_->align_controls();
        parent_->invalidate();
    }
}

bool TControl::showing() const
{
    for (const TControl* control = this; control; control = control->parent_) {
        if (!control->visible_)
            return false;
        if (dynamic_cast<const TCustomForm*>(control))
            return true;
    }
    return false;
}

bool TControl::enabled() const
{
    if (auto* custom = dynamic_cast<TCustomAction*>(action_))
        return custom->enabled() && enabled_;
    return enabled_;
}

void TControl::set_caption(const std::string& caption)
{
    caption_ = caption;
    invalidate();
}

void TControl::set_align(TAlign align)
{
    align_ = align;
    if (parent_)
        parent_->align_controls();
}

std::string TControl::hint_at(int, int) const
{
    if (!hint.empty())
        return hint;
    if (auto* custom = dynamic_cast<const TCustomAction*>(action_))
        return custom->hint;
    return "";
}

void TControl::set_action(TBasicAction* action)
{
    link_action(this, this, action_, action);
    action_changed();
}

bool TControl::floating() const
{
    return parent_ && parent_->is_floating_host();
}

void TControl::manual_float(const Rect& screen_rect)
{
    TCustomForm* host = make_floating_host ? make_floating_host(this) : new TForm(owner());
    FrameMetrics frame = frame_metrics(host->border_style);
    // The floating window stays where a person can take it by its caption.
    Rect place{screen_rect.left, screen_rect.top, screen_rect.left + width_ + 2 * frame.border,
               screen_rect.top + height_ + 2 * frame.border + frame.caption};
    if (Screen)
        place = Screen->onto_a_monitor(place);
    host->set_bounds(place.left, place.top, place.width(), place.height());
    set_parent(host);
    set_bounds(0, 0, width_, height_);
    host->set_caption(caption_);
    host->set_visible(visible_);
}

void TControl::manual_dock(TWinControl* site, int x, int y)
{
    TWinControl* old = parent_;
    set_parent(site);
    set_bounds(x, y, width_, height_);
    if (old && old->is_floating_host())
        delete old;
}

TPoint TControl::client_to_screen(TPoint point) const
{
    for (const TControl* control = this; control; control = control->parent_) {
        if (auto* window = dynamic_cast<const TWinControl*>(control)) {
            TPoint origin = window->client_origin();
            point.x += origin.x, point.y += origin.y;
        }
        point.x += control->left_, point.y += control->top_;
        if (dynamic_cast<const TCustomForm*>(control))
            break;
    }
    return point;
}

TPoint TControl::screen_to_client(TPoint point) const
{
    TPoint origin = client_to_screen({0, 0});
    return {point.x - origin.x, point.y - origin.y};
}

TCustomForm* TControl::form() const
{
    const TControl* control = this;
    while (control->parent_)
        control = control->parent_;
    return const_cast<TCustomForm*>(dynamic_cast<const TCustomForm*>(control));
}

void TControl::invalidate()
{
    if (TCustomForm* holder = form())
        holder->mark_dirty();
}

void TControl::paint(host::Canvas&) {}

void TControl::click()
{
    if (on_click) {
        on_click(this);
    } else if (action_) {
        action_->execute();
    }
}

void TControl::mouse_down(TMouseButton button, int x, int y)
{
    if (on_mouse_down)
        on_mouse_down(this, button, x, y);
    if (button == TMouseButton::mbRight && popup_menu) {
        TPoint point = client_to_screen({x, y});
        popup_menu->popup_component = this;
        popup_menu->popup(point.x, point.y);
    }
}

void TControl::mouse_move(int x, int y)
{
    if (on_mouse_move)
        on_mouse_move(this, x, y);
}

void TControl::mouse_up(TMouseButton button, int x, int y)
{
    if (on_mouse_up)
        on_mouse_up(this, button, x, y);
}

void TControl::window_proc(TMessage&) {}

std::intptr_t TControl::perform(std::uint32_t msg, std::intptr_t wparam, std::intptr_t lparam)
{
    TMessage message{msg, wparam, lparam, 0};
    window_proc(message);
    return message.result;
}

void TControl::notification(TComponent* component)
{
    TComponent::notification(component);
    if (component == action_)
        action_ = nullptr;
    if (component == popup_menu)
        popup_menu = nullptr;
}

bool TControl::read_property(std::string_view property, const Value& value, TReader& reader)
{
    if (property == "Left")
        left_ = int(value.as_integer());
    else if (property == "Top")
        top_ = int(value.as_integer());
    else if (property == "Width")
        width_ = int(value.as_integer());
    else if (property == "Height")
        height_ = int(value.as_integer());
    else if (property == "Caption")
        caption_ = value.as_text();
    else if (property == "Visible")
        visible_ = value.as_boolean();
    else if (property == "Enabled")
        enabled_ = value.as_boolean();
    else if (property == "Hint")
        hint = value.as_text();
    else if (property == "HelpContext")
        help_context = int(value.as_integer());
    else if (property == "AutoSize")
        auto_size = value.as_boolean();
    else if (property == "Color") {
        if (value.kind == Value::Kind::ident) {
            if (!color_from_name(value.text, color))
                throw EReadError("Invalid property value");
        } else {
            color = TColor(value.as_integer());
        }
    } else if (property == "Align") {
        static const std::pair<const char*, TAlign> names[] = {
            {"alNone", TAlign::alNone}, {"alTop", TAlign::alTop},     {"alBottom", TAlign::alBottom},
            {"alLeft", TAlign::alLeft}, {"alRight", TAlign::alRight}, {"alClient", TAlign::alClient},
        };
        bool found = false;
        for (auto& [name, align] : names)
            if (value.as_text() == name)
                align_ = align, found = true;
        if (!found)
            throw EReadError("Invalid property value");
    } else if (property == "Font.Height")
        font.height = int(value.as_integer());
    else if (property == "Font.Color") {
        if (!color_from_name(value.as_text(), font.color))
            throw EReadError("Invalid property value");
    } else if (property == "Font.Name")
        font.face = value.as_text();
    else if (property == "Constraints.MinHeight")
        min_height = int(value.as_integer());
    else if (property == "Constraints.MaxHeight")
        max_height = int(value.as_integer());
    else if (property == "PopupMenu") {
        reader.add_fixup(
            [this](TComponent* found) {
                popup_menu = dynamic_cast<TPopupMenu*>(found);
                free_notification(found);
            },
            value.as_text());
    } else if (property == "Action") {
        reader.add_fixup([this](TComponent* found) { set_action(dynamic_cast<TBasicAction*>(found)); },
                         value.as_text());
    } else
        return TComponent::read_property(property, value, reader);
    return true;
}

void TControl::write_properties(TWriter& writer) const
{
    writer.write_integer_property("Left", left_);
    writer.write_integer_property("Top", top_);
    writer.write_integer_property("Width", width_);
    writer.write_integer_property("Height", height_);
    if (!caption_.empty())
        writer.write_string_property("Caption", caption_);
    if (!visible_)
        writer.write_boolean_property("Visible", false);
    if (auto_size)
        writer.write_boolean_property("AutoSize", true);
    if (action_)
        writer.write_reference_property("Action", action_);
    if (popup_menu)
        writer.write_reference_property("PopupMenu", popup_menu);
    if (tag != 0)
        writer.write_integer_property("Tag", tag);
}

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

TWinControl::~TWinControl()
{
    for (TControl* control : controls_)
        control->parent_ = nullptr;
    controls_.clear();
}

void TWinControl::insert_control(TControl* control)
{
    controls_.push_back(control);
    control->parent_ = this;
}

void TWinControl::remove_control(TControl* control)
{
    std::erase(controls_, control);
    if (control->parent_ == this)
        control->parent_ = nullptr;
}

TControl* TWinControl::control_at(int x, int y)
{
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
        TControl* control = *it;
        if (!control->visible_ || !control->bounds_rect().contains(x, y))
            continue;
        if (auto* window = dynamic_cast<TWinControl*>(control)) {
            TPoint origin = window->client_origin();
            return window->control_at(x - control->left_ - origin.x, y - control->top_ - origin.y);
        }
        return control;
    }
    return this;
}

void TWinControl::enable_align()
{
    if (--align_disabled_ <= 0) {
        align_disabled_ = 0;
        align_controls();
    }
}

void TWinControl::align_controls()
{
    if (align_disabled_ > 0 || aligning_)
        return;
    aligning_ = true;
    Rect area{0, 0, client_width(), client_height()};
    for (TAlign pass : {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight, TAlign::alClient}) {
        for (TControl* control : controls_) {
            if (!control->visible_ || control->align_ != pass)
                continue;
            switch (pass) {
            case TAlign::alTop:
                control->set_bounds(area.left, area.top, area.width(), control->height_);
                area.top += control->height_;
                break;
            case TAlign::alBottom:
                control->set_bounds(area.left, area.bottom - control->height_, area.width(), control->height_);
                area.bottom -= control->height_;
                break;
            case TAlign::alLeft:
                control->set_bounds(area.left, area.top, control->width_, area.height());
                area.left += control->width_;
                break;
            case TAlign::alRight:
                control->set_bounds(area.right - control->width_, area.top, control->width_, area.height());
                area.right -= control->width_;
                break;
            default: control->set_bounds(area.left, area.top, area.width(), area.height()); break;
            }
            if (auto* window = dynamic_cast<TWinControl*>(control))
                window->align_controls();
        }
    }
    aligning_ = false;
}

void TWinControl::set_bounds(int left, int top, int width, int height)
{
    bool resized = width != width_ || height != height_;
    TControl::set_bounds(left, top, width, height);
    if (resized)
        align_controls();
}

void TWinControl::paint(host::Canvas& canvas)
{
    canvas.fill_rect({0, 0, width_, height_}, color_to_rgb(color));
    paint_children(canvas);
}

void TWinControl::paint_children(host::Canvas& canvas)
{
    TPoint origin = client_origin();
    Rect clip = canvas.clip();
    int base_x = canvas.origin_x(), base_y = canvas.origin_y();
    for (TControl* control : controls_) {
        if (!control->visible_)
            continue;
        Rect bounds{control->left_ + origin.x, control->top_ + origin.y, control->left_ + origin.x + control->width_,
                    control->top_ + origin.y + control->height_};
        Rect visible = intersect(bounds, clip);
        if (visible.empty())
            continue;
        canvas.set_origin(base_x + bounds.left, base_y + bounds.top);
        canvas.set_clip({visible.left - bounds.left, visible.top - bounds.top, visible.right - bounds.left,
                         visible.bottom - bounds.top});
        control->paint(canvas);
        canvas.set_origin(base_x, base_y);
        canvas.set_clip(clip);
    }
}

void TWinControl::read_child(TComponent* child)
{
    if (auto* control = dynamic_cast<TControl*>(child))
        insert_control(control);
}

std::vector<TComponent*> TWinControl::stored_children() const
{
    std::vector<TComponent*> children;
    for (TControl* control : controls_)
        children.push_back(control);
    return children;
}

bool TWinControl::read_property(std::string_view property, const Value& value, TReader& reader)
{
    if (property == "DockSite")
        dock_site = value.as_boolean();
    else
        return TControl::read_property(property, value, reader);
    return true;
}

void TWinControl::write_properties(TWriter& writer) const
{
    TControl::write_properties(writer);
}

} // namespace ocl
