// The frame of a form as a person handles it with the mouse: the buttons of its caption, a double click on the
// caption, maximising over the monitor, and the sizes that a window manager is told the window can take.
#include "ide/ocl/forms.h"

#include <algorithm>
#include <cstdlib>

namespace ocl {

void TCustomForm::tell_size_limits()
{
    if (!window_ || !Application || !Application->host())
        return;
    // The smallest and the largest sizes that the resize events leave of any request.
    constexpr int largest = 1 << 15;
    int min_width = 1, min_height = 1, max_width = largest, max_height = largest;
    constrain(min_width, min_height);
    constrain(max_width, max_height);
    auto bound = [](int value, int none) { return value == none ? 0 : value; };
    Application->host()->set_size_limits(window_, bound(min_width, 1), bound(min_height, 1), bound(max_width, largest),
                                         bound(max_height, largest));
}

std::vector<TCustomForm::CaptionButton> TCustomForm::caption_buttons() const
{
    switch (border_style) {
    case TFormBorderStyle::bsNone: return {};
    case TFormBorderStyle::bsSizeable:
    case TFormBorderStyle::bsSingle: {
        bool can_minimize = Application && Application->host() && Application->host()->window_manager_running();
        if (can_minimize)
            return {CaptionButton::close, CaptionButton::maximize, CaptionButton::minimize};
        return {CaptionButton::close, CaptionButton::maximize};
    }
    default: return {CaptionButton::close};
    }
}

// Right to left: the close button apart from the others, which stand side by side.
Rect TCustomForm::caption_button_rect(CaptionButton button) const
{
    FrameMetrics frame = frame_metrics(border_style);
    bool small = frame.caption < 18;
    int width = small ? 12 : 16, height = small ? 11 : 14;
    int top = frame.border + (frame.caption - 1 - height) / 2;
    int right = width_ - frame.border - 2;
    for (CaptionButton shown : caption_buttons()) {
        if (shown == button)
            return {right - width, top, right, top + height};
        right -= width + (shown == CaptionButton::close ? 2 : 0);
    }
    return {};
}

TCustomForm::CaptionButton TCustomForm::caption_button_at(int x, int y) const
{
    for (CaptionButton button : caption_buttons())
        if (caption_button_rect(button).contains(x, y))
            return button;
    return CaptionButton::none;
}

void TCustomForm::paint_caption_buttons(host::Canvas& canvas)
{
    const host::ColorRef ink = color_to_rgb(clBtnText);
    for (CaptionButton button : caption_buttons()) {
        Rect r = caption_button_rect(button);
        bool pressed = button == pressed_button_;
        canvas.fill_rect(r, color_to_rgb(clBtnFace));
        canvas.edge(r, !pressed);
        int shift = pressed ? 1 : 0;
        int x = r.left + 4 + shift, y = r.top + 3 + shift, w = r.width() - 8, h = r.height() - 6;
        switch (button) {
        case CaptionButton::close:
            for (int i = 0; i < std::min(w, h) + 1; ++i) {
                canvas.fill_rect({x + i, y + i, x + i + 2, y + i + 1}, ink);
                canvas.fill_rect({x + w - i - 1, y + i, x + w - i + 1, y + i + 1}, ink);
            }
            break;
        case CaptionButton::maximize:
            if (window_state == TWindowState::wsMaximized) {
                // Two windows, one behind the other: the button gives the place back.
                canvas.frame_rect({x + 2, y - 1, x + w + 1, y + h - 2}, ink);
                canvas.fill_rect({x, y + 2, x + w - 1, y + h + 1}, color_to_rgb(clBtnFace));
                canvas.frame_rect({x, y + 2, x + w - 1, y + h + 1}, ink);
                canvas.fill_rect({x, y + 2, x + w - 1, y + 3}, ink);
            } else {
                canvas.frame_rect({x, y - 1, x + w + 1, y + h + 1}, ink);
                canvas.fill_rect({x, y, x + w + 1, y + 1}, ink);
            }
            break;
        case CaptionButton::minimize: canvas.fill_rect({x + 1, y + h - 1, x + w - 1, y + h + 1}, ink); break;
        case CaptionButton::none: break;
        }
    }
}

void TCustomForm::caption_button_released(CaptionButton button)
{
    switch (button) {
    case CaptionButton::close:
        if (modal_loop_)
            modal_result = mrCancel;
        else
            close();
        break;
    case CaptionButton::maximize: toggle_maximized(); break;
    case CaptionButton::minimize:
        if (Application && Application->main_form == this)
            Application->minimize();
        else if (Application && Application->host())
            Application->host()->minimize(window_);
        break;
    case CaptionButton::none: break;
    }
}

void TCustomForm::toggle_maximized()
{
    if (window_state != TWindowState::wsMaximized)
        normal_bounds_ = bounds_rect();
    host::WindowHost* host = Application ? Application->host() : nullptr;
    // A window manager maximises the window itself, within the sizes that it was told; it reports the new state.
    if (host && window_ && host->window_manager_running()) {
        host->toggle_maximized(window_);
        return;
    }
    bool maximize = window_state != TWindowState::wsMaximized;
    if (maximize) {
        window_state = TWindowState::wsMaximized;
        // The frame's sides lie just outside the monitor, as a maximised window's do.
        TMonitor monitor = Screen ? Screen->monitor_of(normal_bounds_) : TMonitor{0, 0, width_, height_};
        int border = frame_metrics(border_style).border;
        set_bounds(monitor.left - border, monitor.top - border, monitor.width + 2 * border, height_);
    } else {
        window_state = TWindowState::wsNormal;
        set_bounds(normal_bounds_.left, normal_bounds_.top, normal_bounds_.width(), normal_bounds_.height());
    }
    align_controls();
}

void TCustomForm::maximize()
{
    if (window_state == TWindowState::wsMaximized)
        return;
    host::WindowHost* host = Application ? Application->host() : nullptr;
    if (host && window_ && host->window_manager_running()) {
        normal_bounds_ = bounds_rect();
        host->maximize(window_);
    } else {
        toggle_maximized();
    }
}

void TCustomForm::follow_host_state(const host::HostEvent& event)
{
    TWindowState state = event.maximized ? TWindowState::wsMaximized : TWindowState::wsNormal;
    // The state tells of other things too (which window has the keys, say).
    if (state == window_state)
        return;
    // A window manager may move the window over its whole monitor before it says that the window is maximised: that
    // place is no place to restore to, and the one from before those moves is.
    if (state == TWindowState::wsMaximized && spanning_moves_)
        normal_bounds_ = place_before_spanning_moves_;
    spanning_moves_ = false;
    window_state = state;
    tell_size_limits();
    mark_dirty();
}

bool TCustomForm::spans_its_monitor(const Rect& place) const
{
    if (!Screen)
        return false;
    TMonitor monitor = Screen->monitor_of(place);
    return place.left <= monitor.left && place.right >= monitor.left + monitor.width;
}

void TCustomForm::caption_pressed(const host::HostEvent& event)
{
    constexpr auto double_click_time = std::chrono::milliseconds(500);
    constexpr int double_click_room = 4;
    auto now = std::chrono::steady_clock::now();
    TPoint point = screen_point(event);
    bool second = now - last_caption_press_ < double_click_time &&
                  std::abs(point.x - last_caption_point_.x) <= double_click_room &&
                  std::abs(point.y - last_caption_point_.y) <= double_click_room;
    last_caption_press_ = second ? std::chrono::steady_clock::time_point{} : now;
    last_caption_point_ = point;
    auto buttons = caption_buttons();
    if (second && std::find(buttons.begin(), buttons.end(), CaptionButton::maximize) != buttons.end()) {
        toggle_maximized();
        return;
    }
    if (window_state == TWindowState::wsMaximized)
        return;
    moving_ = true;
    move_start_ = point;
    move_origin_ = {left_, top_};
}

} // namespace ocl
