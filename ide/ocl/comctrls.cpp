// The common controls: how each draws itself and answers the mouse.
#include "ide/ocl/comctrls.h"

#include "ide/ocl/forms.h"
#include "ide/ocl/streams.h"

#include <algorithm>

namespace ocl {

namespace {

constexpr host::ColorRef face_rgb = host::rgb(212, 208, 200);
constexpr host::ColorRef shadow_rgb = host::rgb(128, 128, 128);
constexpr host::ColorRef highlight_rgb = host::rgb(255, 255, 255);

std::uint32_t palette_pixel(char code)
{
    switch (code) {
    case 'k': return 0x000000;
    case 'w': return 0xFFFFFF;
    case 'g': return 0xC0C0C0;
    case 'd': return 0x808080;
    case 'r': return 0xFF0000;
    case 'R': return 0x800000;
    case 'y': return 0xFFFF00;
    case 'Y': return 0x808000;
    case 'b': return 0x0000FF;
    case 'B': return 0x000080;
    case 'G': return 0x008000;
    case 'l': return 0x00FF00;
    case 'c': return 0x00FFFF;
    case 'C': return 0x008080;
    case 'm': return 0xFF00FF;
    default: return transparent_pixel;
    }
}

// A press ends in a click when the pointer is let go inside the control that it pressed.
bool released_inside(TControl& control, bool& pressed, int x, int y)
{
    if (!pressed)
        return false;
    pressed = false;
    control.invalidate();
    return Rect{0, 0, control.width(), control.height()}.contains(x, y);
}

void draw_grips(host::Canvas& canvas, const Rect& band)
{
    auto grip = [&](Rect r) {
        canvas.line(r.left + 2, r.top, r.left, r.top, highlight_rgb);
        canvas.line(r.left, r.top, r.left, r.bottom + 1, highlight_rgb);
        canvas.line(r.right, r.top, r.right, r.bottom, shadow_rgb);
        canvas.line(r.right, r.bottom, r.left, r.bottom, shadow_rgb);
    };
    grip({band.left + 3, band.top + 2, band.left + 5, band.bottom - 3});
    grip({band.left + 6, band.top + 2, band.left + 8, band.bottom - 3});
}

} // namespace

// The dotted rectangle inside a control that has the keys.
void draw_focus_rect(host::Canvas& canvas, const Rect& r)
{
    for (int x = r.left; x < r.right; x += 2) {
        canvas.set_pixel(x, r.top, 0);
        canvas.set_pixel(x, r.bottom - 1, 0);
    }
    for (int y = r.top; y < r.bottom; y += 2) {
        canvas.set_pixel(r.left, y, 0);
        canvas.set_pixel(r.right - 1, y, 0);
    }
}

void TImageList::draw(host::Canvas& canvas, int x, int y, int index, bool enabled) const
{
    if (index < 0 || index >= count())
        return;
    const host::Bitmap& image = images[std::size_t(index)];
    if (enabled) {
        canvas.draw_bitmap(x, y, image, true, transparent_pixel);
        return;
    }
    for (int row = 0; row < image.height; ++row)
        for (int column = 0; column < image.width; ++column) {
            std::uint32_t pixel = image.at(column, row);
            if (pixel == transparent_pixel)
                continue;
            unsigned brightness = ((pixel >> 16 & 0xFF) * 3 + (pixel >> 8 & 0xFF) * 6 + (pixel & 0xFF)) / 10;
            if (brightness > 192)
                continue;
            canvas.set_pixel(x + column + 1, y + row + 1, highlight_rgb);
            canvas.set_pixel(x + column, y + row, shadow_rgb);
        }
}

bool TImageList::read_property(std::string_view property, const Value& value, TReader& reader)
{
    if (property == "Width")
        width = int(value.as_integer());
    else if (property == "Height")
        height = int(value.as_integer());
    else if (property == "Images") {
        if (value.kind != Value::Kind::list)
            throw EReadError("Invalid property value");
        images.clear();
        for (std::size_t first = 0; first + std::size_t(height) <= value.items.size(); first += std::size_t(height)) {
            host::Bitmap image;
            image.resize(width, height, transparent_pixel);
            for (int row = 0; row < height; ++row) {
                const std::string& line = value.items[first + std::size_t(row)].as_text();
                for (int column = 0; column < width && column < int(line.size()); ++column)
                    image.pixels[std::size_t(row * width + column)] = palette_pixel(line[std::size_t(column)]);
            }
            images.push_back(std::move(image));
        }
    } else
        return TComponent::read_property(property, value, reader);
    return true;
}

void TPanel::paint(host::Canvas& canvas)
{
    canvas.fill_rect({0, 0, width_, height_}, color_to_rgb(color));
    if (bevel_outer != TBevelCut::bvNone)
        canvas.edge({0, 0, width_, height_}, bevel_outer == TBevelCut::bvRaised);
    if (!caption_.empty()) {
        canvas.set_font(&font.handle(), color_to_rgb(clBtnText));
        canvas.text_rect({0, 0, width_, height_}, caption_, host::TextAlign::center);
    }
    paint_children(canvas);
}

bool TPanel::read_property(std::string_view property, const Value& value, TReader& reader)
{
    if (property == "BevelOuter") {
        const std::string& name = value.as_text();
        bevel_outer = name == "bvNone"      ? TBevelCut::bvNone
                      : name == "bvLowered" ? TBevelCut::bvLowered
                                            : TBevelCut::bvRaised;
        return true;
    }
    return TCustomControl::read_property(property, value, reader);
}

void TPanel::write_properties(TWriter& writer) const
{
    TCustomControl::write_properties(writer);
    if (bevel_outer != TBevelCut::bvRaised)
        writer.write_ident_property("BevelOuter", bevel_outer == TBevelCut::bvNone ? "bvNone" : "bvLowered");
}

void TLabel::paint(host::Canvas& canvas)
{
    canvas.set_font(&font.handle(), color_to_rgb(enabled() ? clBtnText : clGrayText));
    canvas.text_rect({0, 0, width_, height_}, caption_, host::TextAlign::left);
}

void TGroupBox::paint(host::Canvas& canvas)
{
    canvas.fill_rect({0, 0, width_, height_}, color_to_rgb(color));
    canvas.edge({0, 6, width_, height_}, false);
    canvas.edge({1, 7, width_ - 1, height_ - 1}, true);
    canvas.set_font(&font.handle(), color_to_rgb(clBtnText));
    int text = canvas.text_width(caption_);
    canvas.fill_rect({8, 0, 12 + text, 13}, color_to_rgb(color));
    canvas.text_out(10, 0, caption_);
    paint_children(canvas);
}

void TBevel::paint(host::Canvas& canvas)
{
    canvas.edge({0, 0, width_, height_}, false);
}

void TImage::paint(host::Canvas& canvas)
{
    canvas.stretch_bitmap({0, 0, width_, height_}, picture.pixels);
}

void TButton::paint(host::Canvas& canvas)
{
    // The button that Enter presses wears the dark frame: the focused button, else the default one while the keys
    // are with a control that is no button.
    TCustomForm* holder = form();
    TControl* focused = holder ? holder->active_control : nullptr;
    bool focus = focused == this;
    bool framed = focus || (is_default && !dynamic_cast<TButton*>(focused));
    Rect r{0, 0, width_, height_};
    canvas.fill_rect(r, face_rgb);
    if (framed) {
        canvas.frame_rect(r, 0);
        r = {1, 1, width_ - 1, height_ - 1};
    }
    canvas.edge(r, !pressed_);
    canvas.set_font(&font.handle(), color_to_rgb(enabled() ? clBtnText : clGrayText));
    int shift = pressed_ ? 1 : 0;
    canvas.text_rect({shift, shift, width_ + shift, height_ + shift}, strip_hot_key(caption()),
                     host::TextAlign::center);
    if (focus)
        draw_focus_rect(canvas, {4, 4, width_ - 4, height_ - 4});
}

void TButton::mouse_down(TMouseButton button, int x, int y)
{
    TControl::mouse_down(button, x, y);
    if (button != TMouseButton::mbLeft || !enabled())
        return;
    pressed_ = true;
    if (TCustomForm* holder = form())
        holder->focus_control(this);
    invalidate();
}

void TButton::mouse_up(TMouseButton button, int x, int y)
{
    TControl::mouse_up(button, x, y);
    if (released_inside(*this, pressed_, x, y))
        click();
}

void TButton::click()
{
    if (TCustomForm* holder = form(); holder && modal_result != 0)
        holder->modal_result = modal_result;
    TControl::click();
}

void TSpeedButton::paint(host::Canvas& canvas)
{
    canvas.fill_rect({0, 0, width_, height_}, down ? host::rgb(232, 230, 226) : face_rgb);
    if (down)
        canvas.edge({0, 0, width_, height_}, false);
    // An arrow pointer, the tool that selects rather than places.
    int x = width_ / 2 - 3, y = height_ / 2 - 6;
    for (int row = 0; row < 10; ++row)
        canvas.line(x, y + row, x + std::min(row, 6) + 1, y + row, 0);
    canvas.line(x + 3, y + 10, x + 5, y + 13, 0);
}

void TSpeedButton::click()
{
    if (group_index != 0)
        down = true;
    TControl::click();
    invalidate();
}

void TSpeedButton::mouse_up(TMouseButton button, int x, int y)
{
    TControl::mouse_up(button, x, y);
    if (button == TMouseButton::mbLeft && Rect{0, 0, width_, height_}.contains(x, y))
        click();
}

bool TSpeedButton::read_property(std::string_view property, const Value& value, TReader& reader)
{
    if (property == "Down")
        down = value.as_boolean();
    else if (property == "Flat")
        flat = value.as_boolean();
    else if (property == "GroupIndex")
        group_index = int(value.as_integer());
    else
        return TControl::read_property(property, value, reader);
    return true;
}

TToolButton::TToolButton(TComponent* owner) : TControl(owner)
{
    width_ = 23, height_ = 22;
}

TToolBar* TToolButton::tool_bar() const
{
    return dynamic_cast<TToolBar*>(parent_);
}

std::string TToolButton::caption() const
{
    if (menu_item)
        return menu_item->caption();
    if (auto* custom = dynamic_cast<TCustomAction*>(action_))
        return custom->caption();
    return caption_;
}

int TToolButton::preferred_width() const
{
    if (style == TToolButtonStyle::tbsSeparator || style == TToolButtonStyle::tbsDivider)
        return width_;
    TToolBar* bar = tool_bar();
    int base = bar ? bar->button_width : 23;
    bool captioned = show_caption || (bar && bar->show_captions) || menu_item;
    if (captioned) {
        int text = font.handle().text_width(strip_hot_key(caption()));
        base = text + 12 + glyph_width;
    }
    if (dropdown_menu)
        base += 12;
    return base;
}

void TToolButton::set_parent(TWinControl* parent)
{
    TControl::set_parent(parent);
}

void TToolButton::paint(host::Canvas& canvas)
{
    TToolBar* bar = tool_bar();
    canvas.fill_rect({0, 0, width_, height_}, face_rgb);
    if (style == TToolButtonStyle::tbsSeparator || style == TToolButtonStyle::tbsDivider) {
        int x = width_ / 2 - 1;
        canvas.line(x, 1, x, height_ - 1, shadow_rgb);
        canvas.line(x + 1, 1, x + 1, height_ - 1, highlight_rgb);
        return;
    }
    bool checked = down;
    if (auto* custom = dynamic_cast<TCustomAction*>(action_); custom && custom->checked())
        checked = true;
    // A menu bar's button stays pressed while its menu is open.
    bool pressed = pressed_ || (menu_item && open_popup_opener() == this);
    if (pressed || checked)
        canvas.edge({0, 0, width_, height_}, false);
    int arrow = dropdown_menu ? 12 : 0;
    int image = image_index;
    if (auto* custom = dynamic_cast<TCustomAction*>(action_))
        image = custom->image_index;
    bool captioned = show_caption || (bar && bar->show_captions) || menu_item;
    int shift = pressed ? 1 : 0;
    if (!captioned) {
        if (bar && bar->images)
            bar->images->draw(canvas, (width_ - arrow - bar->images->width) / 2 + shift,
                              (height_ - bar->images->height) / 2 + shift, image, enabled());
    } else {
        int x = 6;
        if (glyph_width > 0 && bar && bar->images && image >= 0) {
            bar->images->draw(canvas, 4 + shift, (height_ - bar->images->height) / 2 + shift, image, enabled());
            x += glyph_width;
        }
        canvas.set_font(&font.handle(), color_to_rgb(enabled() ? clBtnText : clGrayText));
        std::string text = strip_hot_key(caption());
        canvas.text_rect({x + shift, shift, width_ - arrow, height_ + shift}, text, host::TextAlign::left);
        // The hot key's letter is underlined.
        std::string label = caption();
        if (auto amp = label.find('&'); amp != std::string::npos && amp + 1 < label.size()) {
            int before = canvas.text_width(strip_hot_key(label.substr(0, amp)));
            int letter = canvas.text_width(label.substr(amp + 1, 1));
            int baseline = (height_ - canvas.text_height()) / 2 + font.handle().ascent() + 1 + shift;
            canvas.line(x + before + shift, baseline, x + before + letter + shift, baseline,
                        color_to_rgb(enabled() ? clBtnText : clGrayText));
        }
    }
    if (arrow) {
        int ax = width_ - arrow + 3, ay = height_ / 2 - 1;
        for (int row = 0; row < 3; ++row)
            canvas.line(ax + row, ay + row, ax + 5 - row, ay + row, 0);
    }
}

void TToolButton::click()
{
    if (menu_item) {
        TPoint point = client_to_screen({0, height_});
        show_popup_items(*menu_item, point.x, point.y, this);
        return;
    }
    TControl::click();
}

void TToolButton::mouse_down(TMouseButton button, int x, int y)
{
    TControl::mouse_down(button, x, y);
    if (button != TMouseButton::mbLeft || style == TToolButtonStyle::tbsSeparator || !enabled())
        return;
    if (dropdown_menu && x >= width_ - 12) {
        TPoint point = client_to_screen({0, height_});
        dropdown_menu->popup_component = this;
        dropdown_menu->popup(point.x, point.y);
        return;
    }
    if (menu_item) {
        click();
        return;
    }
    pressed_ = true;
    invalidate();
}

void TToolButton::mouse_move(int x, int y)
{
    TControl::mouse_move(x, y);
    // The menu of another button of this bar is open: sliding onto this button opens this one's menu in its place.
    TMenuItem* open = open_popup_item();
    if (!menu_item || !open || open == menu_item || !enabled() || !parent_)
        return;
    for (TControl* control : parent_->controls())
        if (auto* sibling = dynamic_cast<TToolButton*>(control); sibling && sibling->menu_item == open) {
            click();
            return;
        }
}

void TToolButton::mouse_up(TMouseButton button, int x, int y)
{
    TControl::mouse_up(button, x, y);
    if (released_inside(*this, pressed_, x, y))
        click();
}

bool TToolButton::read_property(std::string_view property, const Value& value, TReader& reader)
{
    if (property == "Style") {
        const std::string& name = value.as_text();
        style = name == "tbsSeparator"  ? TToolButtonStyle::tbsSeparator
                : name == "tbsCheck"    ? TToolButtonStyle::tbsCheck
                : name == "tbsDropDown" ? TToolButtonStyle::tbsDropDown
                : name == "tbsDivider"  ? TToolButtonStyle::tbsDivider
                                        : TToolButtonStyle::tbsButton;
    } else if (property == "ImageIndex")
        image_index = int(value.as_integer());
    else if (property == "Grouped")
        grouped = value.as_boolean();
    else if (property == "Down")
        down = value.as_boolean();
    else if (property == "ShowCaption")
        show_caption = value.as_boolean();
    else if (property == "GlyphWidth")
        glyph_width = int(value.as_integer());
    else if (property == "DropdownMenu")
        reader.add_fixup(
            [this](TComponent* found) {
                dropdown_menu = dynamic_cast<TPopupMenu*>(found);
                free_notification(found);
            },
            value.as_text());
    else if (property == "OnEndDock")
        on_end_dock = reader.method<TEndDragEvent>(value);
    else
        return TControl::read_property(property, value, reader);
    return true;
}

void TToolButton::write_properties(TWriter& writer) const
{
    TControl::write_properties(writer);
    if (style == TToolButtonStyle::tbsSeparator)
        writer.write_ident_property("Style", "tbsSeparator");
    if (image_index >= 0 && !action_)
        writer.write_integer_property("ImageIndex", image_index);
    if (dropdown_menu)
        writer.write_reference_property("DropdownMenu", dropdown_menu);
    if (show_caption)
        writer.write_boolean_property("ShowCaption", true);
    if (glyph_width > 0)
        writer.write_integer_property("GlyphWidth", glyph_width);
}

void TToolButton::notification(TComponent* component)
{
    TControl::notification(component);
    if (component == dropdown_menu)
        dropdown_menu = nullptr;
    if (component == menu_item)
        menu_item = nullptr;
}

TToolButton* TToolBar::button(int index) const
{
    if (index < 0 || index >= control_count())
        return nullptr;
    return dynamic_cast<TToolButton*>(controls_[std::size_t(index)]);
}

void TToolBar::align_controls()
{
    if (align_disabled_ > 0 || aligning_)
        return;
    aligning_ = true;
    std::stable_sort(controls_.begin(), controls_.end(),
                     [](const TControl* a, const TControl* b) { return a->left() < b->left(); });
    int x = 0;
    for (TControl* control : controls_) {
        if (!control->visible())
            continue;
        int width = control->width();
        if (auto* tool = dynamic_cast<TToolButton*>(control))
            width = tool->preferred_width();
        control->set_bounds(x, 0, width, button_height);
        x += width;
    }
    aligning_ = false;
    if (auto_size && align_ == TAlign::alNone) {
        int width = std::max(x, 23);
        if (width != width_ || height_ != button_height)
            place(left_, top_, width, button_height);
    }
}

void TEdit::paint(host::Canvas& canvas)
{
    canvas.fill_rect({0, 0, width_, height_}, color_to_rgb(clWindow));
    canvas.edge({0, 0, width_, height_}, false);
    canvas.set_font(&font.handle(), color_to_rgb(clWindowText));
    canvas.text_rect({4, 0, width_ - 4, height_}, text, host::TextAlign::left);
    TCustomForm* holder = form();
    if (holder && holder->active_control == this) {
        int caret = 4 + std::min(canvas.text_width(text), width_ - 9);
        canvas.line(caret + 1, 3, caret + 1, height_ - 3, color_to_rgb(clWindowText));
    }
}

void TEdit::mouse_down(TMouseButton button, int x, int y)
{
    TCustomControl::mouse_down(button, x, y);
    if (TCustomForm* holder = form())
        holder->focus_control(this);
}

bool TEdit::key_press(unsigned key, char typed)
{
    constexpr unsigned key_backspace = 0x08;
    if (key == key_backspace) {
        if (!text.empty())
            text.pop_back();
    } else if (typed != 0) {
        text += typed;
    } else {
        return false;
    }
    invalidate();
    return true;
}

void TToolBar::window_proc(TMessage& message)
{
    if (message.msg != CM_DIALOGCHAR)
        return;
    for (TControl* control : controls_) {
        auto* tool = dynamic_cast<TToolButton*>(control);
        if (!tool || !tool->menu_item || !tool->visible() || !tool->enabled())
            continue;
        if (message.wparam == 0 || hot_key_of(tool->menu_item->caption()) == char(message.wparam)) {
            tool->click();
            message.result = 1;
            return;
        }
    }
}

void TToolBar::paint(host::Canvas& canvas)
{
    canvas.fill_rect({0, 0, width_, height_}, face_rgb);
    paint_children(canvas);
}

bool TToolBar::read_property(std::string_view property, const Value& value, TReader& reader)
{
    if (property == "Images")
        reader.add_fixup(
            [this](TComponent* found) {
                images = dynamic_cast<TImageList*>(found);
                free_notification(found);
            },
            value.as_text());
    else if (property == "ButtonWidth")
        button_width = int(value.as_integer());
    else if (property == "ButtonHeight")
        button_height = int(value.as_integer());
    else if (property == "Flat")
        flat = value.as_boolean();
    else if (property == "ShowCaptions")
        show_captions = value.as_boolean();
    else
        return TCustomControl::read_property(property, value, reader);
    return true;
}

void TToolBar::write_properties(TWriter& writer) const
{
    TCustomControl::write_properties(writer);
    if (images)
        writer.write_reference_property("Images", images);
    if (show_captions)
        writer.write_boolean_property("ShowCaptions", true);
}

void TToolBar::notification(TComponent* component)
{
    TCustomControl::notification(component);
    if (component == images)
        images = nullptr;
}

void TToolBar::loaded()
{
    align_controls();
}

Rect TControlBar::band_rect(const TControl* control) const
{
    for (const Band& band : bands_)
        if (band.control == control)
            return band.rect;
    return {};
}

namespace {

// What a band that stretches to the bar's edge must at least have, besides its insets.
constexpr int stretching_band_room = 120;

// Whether a band lies in any of the rows from `top` to `bottom`.
bool shares_row(const Rect& band, int top, int bottom)
{
    return band.top < bottom && top < band.bottom;
}

} // namespace

// Bands keep the rows and the places their controls have, left to right; a band that meets another moves right
// past it, and one that then no longer fits in the bar's width takes the first gap of its row that holds it, else
// the first row below that has room. The band that was just dropped on the bar is placed last, so that the others
// keep their places and it takes a free one where it was let go. No band lies outside the bar.
void TControlBar::align_controls()
{
    if (align_disabled_ > 0 || aligning_)
        return;
    aligning_ = true;
    struct Placed {
        TControl* control;
        int row, rows;
        Rect insets;
    };
    std::vector<Placed> placed;
    for (TControl* control : controls_) {
        if (!control->visible())
            continue;
        Rect insets{11, 2, 2, 2};
        int preferred = control->width(), rows = 1;
        if (on_band_info)
            on_band_info(this, control, insets, preferred, rows);
        rows = std::max(rows, 1);
        int row = std::max(0, (control->top() - insets.top + row_size / 2) / row_size);
        placed.push_back({control, row, rows, insets});
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Placed& a, const Placed& b) { return a.control->left() < b.control->left(); });
    std::stable_partition(placed.begin(), placed.end(),
                          [this](const Placed& item) { return item.control != dropped_; });
    const int limit = client_width() > 0 ? client_width() : 1 << 20;
    bands_.clear();
    int rows_used = 0;
    // The left edge from `wanted` on where a band of this width meets no other band in these rows; -1 for none.
    auto free_left = [&](int from, int width, int top, int bottom) {
        int left = std::clamp(from, 0, std::max(limit - width, 0));
        for (bool moved = true; moved;) {
            moved = false;
            for (const Band& other : bands_)
                if (shares_row(other.rect, top, bottom) && other.rect.left < left + width && left < other.rect.right) {
                    left = other.rect.right;
                    moved = true;
                }
        }
        return left + width <= limit ? left : -1;
    };
    std::vector<bool> stretches;
    for (const Placed& item : placed) {
        int width = std::min(item.insets.left + item.control->width() + item.insets.right, limit);
        int wanted_left = std::max(0, item.control->left() - item.insets.left);
        // A band that the move event stretches to the edge needs only a little room of its own to fit.
        bool stretching = false;
        if (on_band_move) {
            Rect trial{wanted_left, 0, wanted_left + width, row_size};
            on_band_move(this, item.control, trial);
            stretching = trial.right != wanted_left + width;
            if (stretching)
                width = std::min(width, item.insets.left + item.insets.right + stretching_band_room);
        }
        Rect rect;
        for (int row = item.row;; ++row) {
            int top = row * row_size, bottom = (row + item.rows) * row_size;
            int left = free_left(wanted_left, width, top, bottom);
            if (left < 0)
                left = free_left(0, width, top, bottom);
            if (left >= 0) {
                rect = {left, top, left + width, bottom};
                break;
            }
        }
        bands_.push_back({item.control, rect, item.insets});
        stretches.push_back(stretching);
    }
    // Once every band has its place, a stretching band reaches as far as the move event asks, but stops at the next
    // band of its rows and at the bar's edge.
    for (std::size_t i = 0; i < bands_.size(); ++i) {
        Band& band = bands_[i];
        if (stretches[i]) {
            on_band_move(this, band.control, band.rect);
            for (const Band& other : bands_)
                if (&other != &band && shares_row(other.rect, band.rect.top, band.rect.bottom) &&
                    other.rect.left >= band.rect.left)
                    band.rect.right = std::min(band.rect.right, other.rect.left);
            band.rect.right = std::min(band.rect.right, std::max(limit, band.rect.left + 1));
        }
        const Rect& rect = band.rect;
        int control_width = rect.width() - band.insets.left - band.insets.right;
        band.control->set_bounds(rect.left + band.insets.left, rect.top + band.insets.top, std::max(control_width, 0),
                                 rect.height() - band.insets.top - band.insets.bottom);
        rows_used = std::max(rows_used, rect.bottom / row_size);
        if (auto* window = dynamic_cast<TWinControl*>(band.control))
            window->align_controls();
    }
    aligning_ = false;
    if (auto_size) {
        int height = std::max(rows_used, 1) * row_size;
        if (height != height_) {
            place(left_, top_, width_, height);
            if (TCustomForm* holder = dynamic_cast<TCustomForm*>(parent_)) {
                holder->set_bounds(holder->left(), holder->top(), holder->width(), holder->height());
                holder->align_controls();
            }
        }
    }
}

void TControlBar::paint(host::Canvas& canvas)
{
    canvas.fill_rect({0, 0, width_, height_}, color_to_rgb(color));
    for (const Band& band : bands_) {
        Rect rect = band.rect;
        bool default_painting = true;
        if (on_band_paint)
            on_band_paint(this, band.control, canvas, rect, default_painting);
        if (!default_painting)
            continue;
        canvas.edge({rect.left, rect.top, rect.right, rect.bottom}, true);
        draw_grips(canvas, rect);
    }
    paint_children(canvas);
}

void TControlBar::mouse_down(TMouseButton button, int x, int y)
{
    TCustomControl::mouse_down(button, x, y);
    if (button != TMouseButton::mbLeft)
        return;
    for (const Band& band : bands_) {
        if (!band.rect.contains(x, y) || x >= band.control->left())
            continue;
        bool drag = true;
        if (on_band_drag)
            on_band_drag(this, band.control, drag);
        if (drag) {
            dragging_ = band.control;
            drag_offset_ = {x - band.control->left(), y - band.control->top()};
            if (dragging_->on_start_dock) {
                TDragDockObject* object = nullptr;
                dragging_->on_start_dock(dragging_, object);
            }
        }
        return;
    }
}

bool TControlBar::dock_at(TControl* control, int x, int y)
{
    bool accept = true;
    if (on_dock_over) {
        TDragDockObject object;
        object.control = control;
        on_dock_over(this, &object, x, y, accept);
    }
    if (!accept)
        return false;
    // The control joins where it was let go, and only then do the bands make room.
    dropped_ = control;
    disable_align();
    control->manual_dock(this, x, y);
    enable_align();
    dropped_ = nullptr;
    return true;
}

void TControlBar::mouse_up(TMouseButton button, int x, int y)
{
    TCustomControl::mouse_up(button, x, y);
    TControl* control = dragging_;
    dragging_ = nullptr;
    if (!control || button != TMouseButton::mbLeft)
        return;
    TObject* target = this;
    if (Rect{0, 0, width_, height_}.contains(x, y)) {
        if (!dock_at(control, x - drag_offset_.x, y - drag_offset_.y))
            return;
    } else {
        TPoint screen = client_to_screen({x - drag_offset_.x, y - drag_offset_.y});
        control->manual_float({screen.x, screen.y, screen.x + control->width(), screen.y + control->height()});
        target = nullptr;
    }
    if (control->on_end_dock)
        control->on_end_dock(control, target, x, y);
}

bool TControlBar::read_property(std::string_view property, const Value& value, TReader& reader)
{
    if (property == "RowSize")
        row_size = int(value.as_integer());
    else if (property == "RowSnap")
        row_snap = value.as_boolean();
    else if (property == "OnBandDrag")
        on_band_drag = reader.method<TBandDragEvent>(value);
    else if (property == "OnBandInfo")
        on_band_info = reader.method<TBandInfoEvent>(value);
    else if (property == "OnBandMove")
        on_band_move = reader.method<TBandMoveEvent>(value);
    else if (property == "OnBandPaint")
        on_band_paint = reader.method<TBandPaintEvent>(value);
    else if (property == "OnDockOver")
        on_dock_over = reader.method<TDockOverEvent>(value);
    else if (property == "OnGetSiteInfo")
        on_get_site_info = reader.method<TGetSiteInfoEvent>(value);
    else
        return TCustomControl::read_property(property, value, reader);
    return true;
}

} // namespace ocl
