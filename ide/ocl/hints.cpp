// The application's timers, and the hints that wait on them: a control's hint shows in a small window below a
// pointer that rests on it for a while.
#include "ide/ocl/forms.h"

#include <algorithm>

namespace ocl {

int TApplication::set_timer(int interval_ms, std::function<void()> handler)
{
    int id = next_source_id_++;
    auto interval = std::chrono::milliseconds(std::max(interval_ms, 1));
    timers_.push_back({id, interval, std::chrono::steady_clock::now() + interval, std::move(handler)});
    return id;
}

void TApplication::kill_timer(int id)
{
    std::erase_if(timers_, [id](const Timer& timer) { return timer.id == id; });
}

bool TApplication::run_due_timer()
{
    auto now = std::chrono::steady_clock::now();
    for (Timer& timer : timers_) {
        if (timer.due > now)
            continue;
        timer.due = now + timer.interval;
        // The handler may kill this timer or set others: it runs on a copy.
        std::function<void()> handler = timer.handler;
        handler();
        return true;
    }
    return false;
}

int TApplication::wait_for_timers_ms() const
{
    if (timers_.empty())
        return -1;
    auto now = std::chrono::steady_clock::now();
    auto next = timers_.front().due;
    for (const Timer& timer : timers_)
        next = std::min(next, timer.due);
    if (next <= now)
        return 0;
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1;
}

namespace {

// A small window that shows one line of text on the hint colour.
class THintWindow final : public TCustomForm {
public:
    explicit THintWindow(TComponent* owner) : TCustomForm(owner)
    {
        border_style = TFormBorderStyle::bsNone;
        pop_up = true;
        color = clInfoBk;
    }
    std::string_view class_name() const override { return "THintWindow"; }
    void show_text(const std::string& text, TPoint at)
    {
        set_caption(text);
        const host::Font& face = font.handle();
        int width = face.text_width(text) + 8, height = face.line_height() + 4;
        // Kept on the screen: a hint near its right or bottom edge moves in.
        if (Screen) {
            at.x = std::clamp(at.x, 0, std::max(Screen->width() - width, 0));
            if (at.y + height > Screen->height())
                at.y = std::max(at.y - height - 24, 0);
        }
        set_bounds(at.x, at.y, width, height);
        set_visible(true);
    }
    void paint(host::Canvas& canvas) override
    {
        canvas.fill_rect({0, 0, width_, height_}, color_to_rgb(clInfoBk));
        canvas.frame_rect({0, 0, width_, height_}, color_to_rgb(clInfoText));
        canvas.set_font(&font.handle(), color_to_rgb(clInfoText));
        canvas.text_rect({4, 0, width_ - 4, height_}, caption_, host::TextAlign::left);
    }
};

} // namespace

void TApplication::hint_mouse_move(TControl* control, int x, int y, TPoint screen)
{
    std::string text = control && control->show_hint && show_hint ? control->hint_at(x, y) : std::string();
    if (control == hint_control_ && text == hint_text_)
        return;
    bool was_showing = hint_window_ && hint_window_->visible();
    hide_hint();
    hint_control_ = control;
    hint_text_ = text;
    hint_pointer_ = screen;
    if (text.empty()) {
        hint_shown_recently_ = false;
        return;
    }
    int pause = was_showing || hint_shown_recently_ ? hint_short_pause : hint_pause;
    hint_timer_ = set_timer(pause, [this] { show_pending_hint(); });
}

void TApplication::cancel_hint()
{
    hide_hint();
    hint_shown_recently_ = false;
    hint_control_ = nullptr;
    hint_text_.clear();
}

void TApplication::hide_hint()
{
    if (hint_timer_)
        kill_timer(hint_timer_);
    hint_timer_ = 0;
    if (hint_window_)
        hint_window_->hide();
}

void TApplication::show_pending_hint()
{
    kill_timer(hint_timer_);
    hint_timer_ = 0;
    std::string text = hint_text_;
    bool can_show = true;
    THintInfo info{hint_control_, hint_pointer_};
    if (on_show_hint)
        on_show_hint(text, can_show, info);
    if (!can_show || text.empty())
        return;
    if (!hint_window_)
        hint_window_ = std::make_unique<THintWindow>(nullptr);
    // Below the pointer, clear of its arrow.
    constexpr int below_pointer = 20;
    static_cast<THintWindow*>(hint_window_.get())
        ->show_text(text, {info.cursor_pos.x, info.cursor_pos.y + below_pointer});
    hint_shown_recently_ = true;
    hint_timer_ = set_timer(hint_hide_pause, [this] { hide_hint(); });
}

} // namespace ocl
