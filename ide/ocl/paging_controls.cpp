// The controls that page through more than a window shows: the tab control, whose strip scrolls when its tabs run
// past the right edge, and the page scroller, whose arrows move a wide control along a step at a time.
#include "ide/ocl/comctrls.h"

#include "ide/ocl/forms.h"
#include "ide/ocl/streams.h"

#include <algorithm>

namespace ocl {

namespace {

const host::ColorRef face_rgb = color_to_rgb(clBtnFace);
const host::ColorRef shadow_rgb = color_to_rgb(clBtnShadow);
const host::ColorRef highlight_rgb = color_to_rgb(clBtnHighlight);

} // namespace

int TTabControl::strip_height() const
{
    int height = tab_height > 0 ? tab_height : font.handle().line_height() + 4;
    return height + 2;
}

int TTabControl::strip_width() const
{
    int width = 0;
    for (const std::string& tab : tabs)
        width = std::max(width, font.handle().text_width(strip_hot_key(tab)) + 12);
    return width + 2;
}

bool TTabControl::sideways() const
{
    return tab_position == TTabPosition::tpLeft || tab_position == TTabPosition::tpRight;
}

void TTabControl::set_tab_position(TTabPosition position)
{
    tab_position = position;
    align_controls();
    invalidate();
}

// Tabs run along the top or the bottom edge, left to right, or down the left or the right edge, one under another.
Rect TTabControl::tab_rect(int index) const
{
    if (index < 0 || index >= int(tabs.size()))
        return {};
    const host::Font& face = font.handle();
    int row = strip_height() - 2;
    if (sideways()) {
        int width = strip_width() - 2;
        int left = tab_position == TTabPosition::tpLeft ? 2 : width_ - 2 - width;
        int top = 2 + index * row;
        return {left, top, left + width, top + row};
    }
    if (index < first_tab_)
        return {};
    int x = 2 + tabs_width(first_tab_) - tabs_width(index);
    int width = face.text_width(strip_hot_key(tabs[std::size_t(index)])) + 12;
    int top = tab_position == TTabPosition::tpBottom ? height_ - 2 - row : 2;
    return {x, top, x + width, top + row};
}

// The width of the tabs from `from` to the last.
int TTabControl::tabs_width(int from) const
{
    const host::Font& face = font.handle();
    int width = 0;
    for (int i = std::max(from, 0); i < int(tabs.size()); ++i)
        width += face.text_width(strip_hot_key(tabs[std::size_t(i)])) + 12;
    return width;
}

bool TTabControl::tabs_overflow() const
{
    return !sideways() && (first_tab_ > 0 || 2 + tabs_width(0) + 2 > width_);
}

// Left while a tab is scrolled out; right while the last tab still reaches under the arrows.
bool TTabControl::can_scroll_tabs(int direction) const
{
    if (direction < 0)
        return first_tab_ > 0;
    return first_tab_ + 1 < int(tabs.size()) && 2 + tabs_width(first_tab_) > scroll_arrow_rect(-1).left;
}

Rect TTabControl::scroll_arrow_rect(int direction) const
{
    constexpr int arrow_width = 16;
    int row = strip_height() - 2;
    int top = tab_position == TTabPosition::tpBottom ? height_ - 2 - row : 2;
    int right = width_ - 2 - (direction < 0 ? arrow_width : 0);
    return {right - arrow_width, top, right, top + row};
}

int TTabControl::index_of_tab_at(int x, int y) const
{
    // The arrows lie over the tabs that reach under them.
    if (tabs_overflow() && x >= scroll_arrow_rect(-1).left)
        return -1;
    for (int i = first_tab_; i < int(tabs.size()); ++i)
        if (Rect r = tab_rect(i); r.contains(x, y))
            return i;
    return -1;
}

void TTabControl::set_bounds(int left, int top, int width, int height)
{
    TCustomControl::set_bounds(left, top, width, height);
    auto all_fit = [this] { return 2 + tabs_width(0) + 2 <= width_; };
    while (first_tab_ > 0 && (all_fit() || 2 + tabs_width(first_tab_ - 1) <= scroll_arrow_rect(-1).left))
        --first_tab_;
}

Rect TTabControl::page_rect() const
{
    switch (tab_position) {
    case TTabPosition::tpBottom: return {0, 0, width_, height_ - strip_height()};
    case TTabPosition::tpLeft: return {strip_width(), 0, width_, height_};
    case TTabPosition::tpRight: return {0, 0, width_ - strip_width(), height_};
    default: return {0, strip_height(), width_, height_};
    }
}

TPoint TTabControl::client_origin() const
{
    Rect page = page_rect();
    return {page.left + 2, page.top + 2};
}

int TTabControl::client_width() const
{
    return std::max(page_rect().width() - 4, 0);
}

int TTabControl::client_height() const
{
    return std::max(page_rect().height() - 4, 0);
}

void TTabControl::paint(host::Canvas& canvas)
{
    canvas.fill_rect({0, 0, width_, height_}, face_rgb);
    canvas.edge(page_rect(), true);
    canvas.set_font(&font.handle(), color_to_rgb(clBtnText));
    bool overflow = tabs_overflow();
    Rect saved = canvas.clip();
    if (overflow)
        canvas.set_clip(host::intersect(saved, {0, 0, scroll_arrow_rect(-1).left, height_}));
    for (int i = first_tab_; i < int(tabs.size()); ++i) {
        Rect r = tab_rect(i);
        bool selected = i == tab_index;
        // The selected tab stands out a little and joins the page.
        if (selected) {
            switch (tab_position) {
            case TTabPosition::tpBottom: r = {r.left - 2, r.top - 1, r.right + 2, r.bottom + 2}; break;
            case TTabPosition::tpLeft: r = {r.left - 2, r.top - 2, r.right + 1, r.bottom + 2}; break;
            case TTabPosition::tpRight: r = {r.left - 1, r.top - 2, r.right + 2, r.bottom + 2}; break;
            default: r = {r.left - 2, r.top - 2, r.right + 2, r.bottom + 1}; break;
            }
        }
        canvas.fill_rect(r, face_rgb);
        switch (tab_position) {
        case TTabPosition::tpBottom:
            canvas.line(r.left, r.top, r.left, r.bottom - 2, highlight_rgb);
            canvas.line(r.left + 1, r.bottom - 2, r.right - 2, r.bottom - 2, shadow_rgb);
            canvas.line(r.left + 2, r.bottom - 1, r.right - 2, r.bottom - 1, 0);
            canvas.line(r.right - 2, r.top, r.right - 2, r.bottom - 2, shadow_rgb);
            canvas.line(r.right - 1, r.top, r.right - 1, r.bottom - 2, 0);
            break;
        case TTabPosition::tpLeft:
        case TTabPosition::tpRight:
            canvas.line(r.left, r.top, r.right, r.top, highlight_rgb);
            canvas.line(r.left, r.top, r.left, r.bottom - 1, highlight_rgb);
            canvas.line(r.left, r.bottom - 1, r.right, r.bottom - 1, shadow_rgb);
            canvas.line(r.right - 1, r.top, r.right - 1, r.bottom,
                        tab_position == TTabPosition::tpRight ? 0 : face_rgb);
            break;
        default:
            canvas.line(r.left, r.bottom - 1, r.left, r.top + 2, highlight_rgb);
            canvas.line(r.left, r.top + 2, r.left + 2, r.top, highlight_rgb);
            canvas.line(r.left + 2, r.top, r.right - 2, r.top, highlight_rgb);
            canvas.line(r.right - 2, r.top + 1, r.right - 2, r.bottom, shadow_rgb);
            canvas.line(r.right - 1, r.top + 2, r.right - 1, r.bottom, 0);
            break;
        }
        canvas.text_rect({r.left, r.top + 1, r.right, r.bottom}, strip_hot_key(tabs[std::size_t(i)]),
                         host::TextAlign::center);
    }
    canvas.set_clip(saved);
    if (overflow)
        for (int direction : {-1, 1}) {
            Rect r = scroll_arrow_rect(direction);
            canvas.fill_rect(r, face_rgb);
            canvas.edge(r, true);
            bool can_scroll = can_scroll_tabs(direction);
            host::ColorRef ink = can_scroll ? 0 : shadow_rgb;
            int cx = r.left + r.width() / 2, cy = r.top + r.height() / 2;
            for (int i = 0; i < 4; ++i) {
                int x = direction < 0 ? cx - 2 + i : cx + 1 - i;
                canvas.line(x, cy - i, x, cy + i + 1, ink);
            }
        }
    paint_children(canvas);
}

// The mouse arrives in coordinates of the page (the client area); the tabs lie outside it, in the control's own.
void TTabControl::mouse_down(TMouseButton button, int x, int y)
{
    TCustomControl::mouse_down(button, x, y);
    TPoint origin = client_origin();
    if (button == TMouseButton::mbLeft && tabs_overflow())
        for (int direction : {-1, 1})
            if (scroll_arrow_rect(direction).contains(x + origin.x, y + origin.y)) {
                if (can_scroll_tabs(direction))
                    first_tab_ += direction;
                invalidate();
                return;
            }
    int index = index_of_tab_at(x + origin.x, y + origin.y);
    if (button == TMouseButton::mbLeft && index >= 0 && index != tab_index) {
        tab_index = index;
        invalidate();
        if (on_change)
            on_change(this);
    }
}

void TTabControl::mouse_move(int x, int y)
{
    TPoint origin = client_origin();
    TCustomControl::mouse_move(x + origin.x, y + origin.y);
}

bool TTabControl::read_property(std::string_view property, const Value& value, TReader& reader)
{
    if (property == "TabHeight")
        tab_height = int(value.as_integer());
    else if (property == "TabIndex")
        tab_index = int(value.as_integer());
    else if (property == "OnChange")
        on_change = reader.method<TNotifyEvent>(value);
    else if (property == "OnMouseMove")
        on_mouse_move = reader.method<TMouseMoveEvent>(value);
    else if (property == "OnHelp")
        on_help = reader.method<THelpEvent>(value);
    else
        return TCustomControl::read_property(property, value, reader);
    return true;
}

void TPageScroller::set_position(int value)
{
    int most = control ? std::max(0, control->width() - (width_ - 2 * button_size)) : 0;
    position = std::clamp(value, 0, most);
    align_controls();
    invalidate();
}

void TPageScroller::align_controls()
{
    if (aligning_ || !control)
        return;
    aligning_ = true;
    bool scrolling = control->width() > width_;
    int offset = scrolling ? button_size - position : 0;
    control->set_bounds(offset, 0, control->width(), height_);
    aligning_ = false;
}

void TPageScroller::paint(host::Canvas& canvas)
{
    canvas.fill_rect({0, 0, width_, height_}, face_rgb);
    paint_children(canvas);
    if (!control || control->width() <= width_)
        return;
    for (int side = 0; side < 2; ++side) {
        Rect r = side == 0 ? Rect{0, 0, button_size, height_} : Rect{width_ - button_size, 0, width_, height_};
        canvas.fill_rect(r, face_rgb);
        canvas.edge(r, true);
        int cx = r.left + button_size / 2, cy = height_ / 2;
        for (int i = 0; i < 4; ++i) {
            int x = side == 0 ? cx - 2 + i : cx + 1 - i;
            canvas.line(x, cy - i, x, cy + i + 1, 0);
        }
    }
}

TPageScroller::~TPageScroller()
{
    stop_repeating();
}

int TPageScroller::arrow_at(int x) const
{
    if (!scrolling())
        return 0;
    return x < button_size ? -1 : x >= width_ - button_size ? 1 : 0;
}

TControl* TPageScroller::control_at(int x, int y)
{
    if (arrow_at(x) != 0)
        return this;
    return TCustomControl::control_at(x, y);
}

void TPageScroller::scroll_step(int direction, int x, int y)
{
    constexpr int default_step = 28;
    int delta = 0;
    if (on_scroll)
        on_scroll(this, x, y, TPageScrollerOrientation::soHorizontal, delta);
    set_position(position + direction * (delta > 0 ? delta : default_step));
    if (on_repaint)
        on_repaint(this);
}

void TPageScroller::start_repeating(int direction, int first_ms)
{
    stop_repeating();
    if (!Application)
        return;
    repeat_direction_ = direction;
    // The first interval is the longer one; from then on the steps follow each other closely.
    repeat_timer_ = Application->set_timer(first_ms, [this] {
        constexpr int repeat_ms = 100;
        int direction = repeat_direction_;
        stop_repeating();
        if (direction == 0 || arrow_at(pointer_.x) != direction)
            return;
        scroll_step(direction, pointer_.x, pointer_.y);
        repeat_direction_ = direction;
        repeat_timer_ = Application->set_timer(repeat_ms, [this] {
            if (repeat_direction_ == 0 || arrow_at(pointer_.x) != repeat_direction_) {
                stop_repeating();
                return;
            }
            scroll_step(repeat_direction_, pointer_.x, pointer_.y);
        });
    });
}

void TPageScroller::stop_repeating()
{
    if (repeat_timer_ && Application)
        Application->kill_timer(repeat_timer_);
    repeat_timer_ = 0;
    repeat_direction_ = 0;
}

void TPageScroller::mouse_down(TMouseButton button, int x, int y)
{
    constexpr int hold_ms = 300;
    TCustomControl::mouse_down(button, x, y);
    int direction = arrow_at(x);
    if (button != TMouseButton::mbLeft || direction == 0)
        return;
    held_ = true;
    pointer_ = {x, y};
    scroll_step(direction, x, y);
    start_repeating(direction, hold_ms);
}

void TPageScroller::mouse_move(int x, int y)
{
    constexpr int hover_ms = 100;
    TCustomControl::mouse_move(x, y);
    pointer_ = {x, y};
    int direction = arrow_at(x);
    if (held_ || !auto_scroll || direction == repeat_direction_)
        return;
    if (direction == 0)
        stop_repeating();
    else
        start_repeating(direction, hover_ms);
}

void TPageScroller::mouse_up(TMouseButton button, int x, int y)
{
    TCustomControl::mouse_up(button, x, y);
    held_ = false;
    stop_repeating();
}

void TPageScroller::mouse_leave()
{
    pointer_ = {width_ / 2, 0};
    if (!held_)
        stop_repeating();
}

bool TPageScroller::read_property(std::string_view property, const Value& value, TReader& reader)
{
    if (property == "AutoScroll")
        auto_scroll = value.as_boolean();
    else if (property == "OnScroll")
        on_scroll = reader.method<TPageScrollEvent>(value);
    else
        return TCustomControl::read_property(property, value, reader);
    return true;
}

void TPageScroller::notification(TComponent* component)
{
    TCustomControl::notification(component);
    if (component == control)
        control = nullptr;
}

} // namespace ocl
