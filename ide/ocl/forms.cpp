// Forms, the application's message loop, the screen and message boxes.
#include "ide/ocl/forms.h"

#include "ide/ocl/comctrls.h"
#include "ide/ocl/streams.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace ocl {

TApplication* Application = nullptr;
TScreen* Screen = nullptr;

FrameMetrics frame_metrics(TFormBorderStyle style)
{
    switch (style) {
    case TFormBorderStyle::bsNone: return {0, 0};
    case TFormBorderStyle::bsToolWindow:
    case TFormBorderStyle::bsSizeToolWin: return {3, 15};
    case TFormBorderStyle::bsSizeable: return {4, 18};
    default: return {3, 18};
    }
}

TCustomForm::TCustomForm(TComponent* owner) : TWinControl(owner)
{
    visible_ = false;
    font.height = -11;
    if (Screen)
        Screen->forms.push_back(this);
}

TCustomForm::~TCustomForm()
{
    if (on_destroy)
        on_destroy(this);
    begin_destruction();
    destroy_window();
    if (Screen) {
        std::erase(Screen->forms, this);
        if (Screen->active_form == this)
            Screen->active_form = nullptr;
        if (Screen->active_custom_form == this)
            Screen->active_custom_form = nullptr;
    }
    if (Application)
        Application->forget_form(this);
}

void TCustomForm::set_menu(TMainMenu* menu)
{
    menu_ = menu;
    if (menu)
        free_notification(menu);
}

void TCustomForm::set_caption(const std::string& caption)
{
    TControl::set_caption(caption);
    if (window_ && Application && Application->host())
        Application->host()->set_title(window_, caption);
}

int TCustomForm::client_width() const
{
    FrameMetrics frame = frame_metrics(border_style);
    return std::max(width_ - 2 * frame.border, 0);
}

int TCustomForm::client_height() const
{
    FrameMetrics frame = frame_metrics(border_style);
    return std::max(height_ - 2 * frame.border - frame.caption, 0);
}

void TCustomForm::set_client_size(int width, int height)
{
    FrameMetrics frame = frame_metrics(border_style);
    set_bounds(left_, top_, width + 2 * frame.border, height + 2 * frame.border + frame.caption);
}

TPoint TCustomForm::client_origin() const
{
    FrameMetrics frame = frame_metrics(border_style);
    return {frame.border, frame.border + frame.caption};
}

void TCustomForm::constrain(int& width, int& height)
{
    bool resize = true;
    if (on_can_resize)
        on_can_resize(this, width, height, resize);
    if (!resize) {
        width = width_, height = height_;
        return;
    }
    int min_w = 0, min_h = 0, max_w = 0, max_h = 0;
    if (on_constrained_resize)
        on_constrained_resize(this, min_w, min_h, max_w, max_h);
    if (max_w > 0)
        width = std::min(width, max_w);
    if (max_h > 0)
        height = std::min(height, max_h);
    width = std::max(width, min_w);
    height = std::max(height, min_h);
}

void TCustomForm::set_bounds(int left, int top, int width, int height)
{
    constrain(width, height);
    TWinControl::set_bounds(left, top, width, height);
    if (window_state == TWindowState::wsNormal)
        normal_bounds_ = bounds_rect();
    if (window_ && Application && Application->host()) {
        Application->host()->set_bounds(window_, bounds_rect());
        tell_size_limits();
    }
    mark_dirty();
}

void TCustomForm::create_window()
{
    if (window_ || !Application || !Application->host())
        return;
    window_ = Application->host()->create_window(bounds_rect(), pop_up, caption_);
    tell_size_limits();
}

void TCustomForm::destroy_window()
{
    if (window_ && Application && Application->host())
        Application->host()->destroy_window(window_);
    window_ = 0;
}

void TCustomForm::show()
{
    set_visible(true);
}

void TCustomForm::set_visible(bool visible)
{
    if (visible && position == TPosition::poScreenCenter && Screen && !visible_)
        TWinControl::set_bounds((Screen->width() - width_) / 2, (Screen->height() - height_) / 2, width_, height_);
    visible_ = visible;
    if (visible) {
        create_window();
        repaint();
        if (Application && Application->host()) {
            host::WindowHost* host = Application->host();
            host->show(window_, true);
            // Where a window manager runs it gives the keys to a window that it maps; without one, the keys would
            // follow the pointer, and a window that opens away from it would never get them.
            if (!pop_up && takes_keys_when_shown && !host->window_manager_running())
                host->focus(window_);
        }
        if (on_show)
            on_show(this);
    } else if (window_ && Application && Application->host()) {
        Application->host()->show(window_, false);
    }
}

int TCustomForm::show_modal()
{
    std::vector<TCustomForm*> disabled;
    for (TCustomForm* form : Screen->forms)
        if (form != this && form->window_enabled_) {
            form->window_enabled_ = false;
            disabled.push_back(form);
        }
    modal_result = 0;
    modal_loop_ = true;
    host::WindowHost* host = Application->host();
    int had_keys = host ? host->focused_window() : 0;
    show();
    // The keys go to the modal form, wherever the pointer is.
    if (host)
        host->focus(window_);
    while (modal_result == 0 && !Application->terminated())
        Application->handle_message(true);
    modal_loop_ = false;
    for (TCustomForm* form : disabled)
        if (std::find(Screen->forms.begin(), Screen->forms.end(), form) != Screen->forms.end())
            form->window_enabled_ = true;
    hide();
    // A hidden window's keys go back to the display, which gives them to the pointer's window or to none, and not
    // every window manager takes them from there: the window that had them before gets them back.
    if (host && had_keys != 0 && Application->host() == host && !Application->terminated())
        host->focus(had_keys);
    return modal_result;
}

bool TCustomForm::close_query()
{
    bool can_close = true;
    if (on_close_query)
        on_close_query(this, can_close);
    return can_close;
}

void TCustomForm::close()
{
    if (!close_query())
        return;
    TCloseAction action = TCloseAction::caHide;
    if (on_close)
        on_close(this, action);
    if (action == TCloseAction::caNone)
        return;
    if (Application && Application->main_form == this) {
        Application->terminate();
        return;
    }
    hide();
}

void TCustomForm::paint_frame(host::Canvas& canvas)
{
    FrameMetrics frame = frame_metrics(border_style);
    if (frame.border == 0)
        return;
    Rect whole{0, 0, width_, height_};
    canvas.fill_rect(whole, color_to_rgb(clBtnFace));
    canvas.edge(whole, true);
    canvas.edge({1, 1, width_ - 1, height_ - 1}, true);
    Rect title{frame.border, frame.border, width_ - frame.border, frame.border + frame.caption - 1};
    canvas.fill_rect(title, color_to_rgb(clActiveCaption));
    static TFont caption_font = [] {
        TFont font;
        font.bold = true;
        font.height = frame_metrics(TFormBorderStyle::bsSizeable).caption > 15 ? -11 : -9;
        return font;
    }();
    canvas.set_font(&caption_font.handle(), color_to_rgb(clCaptionText));
    int text_right = title.right - 4;
    for (CaptionButton button : caption_buttons())
        text_right = std::min(text_right, caption_button_rect(button).left - 2);
    canvas.text_rect({title.left + 4, title.top, text_right, title.bottom}, caption_, host::TextAlign::left);
    paint_caption_buttons(canvas);
}

void TCustomForm::paint(host::Canvas& canvas)
{
    paint_frame(canvas);
    TPoint origin = client_origin();
    Rect client{origin.x, origin.y, origin.x + client_width(), origin.y + client_height()};
    canvas.fill_rect(client, color_to_rgb(color));
    Rect saved = canvas.clip();
    canvas.set_clip(intersect(saved, client));
    paint_children(canvas);
    canvas.set_clip(saved);
}

void TCustomForm::repaint()
{
    frame_.resize(width_, height_);
    host::Canvas canvas(frame_);
    paint(canvas);
    dirty_ = false;
    ++paint_count_;
    if (window_ && Application && Application->host())
        Application->host()->present(window_, frame_);
}

void TCustomForm::window_proc(TMessage& message)
{
    default_handler(message);
}

void TCustomForm::default_handler(TMessage& message)
{
    switch (message.msg) {
    case WM_SIZE: align_controls(); break;
    case WM_CLOSE: close(); break;
    default: break;
    }
}

void TCustomForm::host_event(const host::HostEvent& event)
{
    using host::EventKind;
    TPoint origin = client_origin();
    int x = event.x - origin.x, y = event.y - origin.y;
    auto button = event.button == 3   ? TMouseButton::mbRight
                  : event.button == 2 ? TMouseButton::mbMiddle
                                      : TMouseButton::mbLeft;
    auto local = [&](TControl* control) {
        TPoint screen{event.x + left_, event.y + top_};
        return control->screen_to_client(screen);
    };
    if (Application && (event.kind == EventKind::mouse_down || event.kind == EventKind::key_down ||
                        (event.kind == EventKind::mouse_leave && !pop_up)))
        Application->cancel_hint();
    // Moves that a person's input follows were no steps of the window manager's towards a maximised window.
    if (event.kind == EventKind::mouse_down || event.kind == EventKind::key_down)
        spanning_moves_ = false;
    switch (event.kind) {
    case EventKind::mouse_down: {
        // A click outside an open menu closes it; a click on the menu bar's button of that menu only closes it.
        TMenuItem* closed = pop_up ? nullptr : open_popup_item();
        if (!pop_up)
            close_popups();
        if (!window_enabled_)
            return;
        if (Screen)
            Screen->active_form = this;
        if (y < 0 && event.y >= frame_metrics(border_style).border) {
            if (event.button != 1)
                return;
            pressed_button_ = caption_button_at(event.x, event.y);
            if (pressed_button_ != CaptionButton::none)
                mark_dirty();
            else
                caption_pressed(event);
            return;
        }
        TControl* target = control_at(x, y);
        if (auto* tool = dynamic_cast<TToolButton*>(target); closed && tool && tool->menu_item == closed)
            return;
        captured_ = target;
        TPoint point = local(target);
        target->mouse_down(button, point.x, point.y);
        break;
    }
    case EventKind::mouse_move: {
        if (moving_) {
            TPoint pointer = screen_point(event);
            set_bounds(move_origin_.x + pointer.x - move_start_.x, move_origin_.y + pointer.y - move_start_.y, width_,
                       height_);
            return;
        }
        // While a menu is open the pointer may slide on to another control than the one it pressed.
        TControl* target = captured_ && !open_popup_item() ? captured_ : control_at(x, y);
        if (target != hovered_) {
            if (hovered_) {
                hovered_->invalidate();
                hovered_->mouse_leave();
            }
            hovered_ = target;
            target->invalidate();
        }
        TPoint point = local(target);
        if (Application && !pop_up)
            Application->hint_mouse_move(captured_ ? nullptr : target, point.x, point.y, screen_point(event));
        target->mouse_move(point.x, point.y);
        break;
    }
    case EventKind::mouse_up: {
        moving_ = false;
        if (CaptionButton pressed = pressed_button_; pressed != CaptionButton::none) {
            pressed_button_ = CaptionButton::none;
            mark_dirty();
            if (caption_button_at(event.x, event.y) == pressed)
                caption_button_released(pressed);
            return;
        }
        TControl* target = captured_ ? captured_ : control_at(x, y);
        captured_ = nullptr;
        TPoint point = local(target);
        target->mouse_up(button, point.x, point.y);
        break;
    }
    case EventKind::key_down: {
        if (popup_key(event))
            return;
        if (active_control && !event.control && !event.alt && active_control->key_press(event.key, event.text))
            return;
        if (!event.control && !event.alt && window_enabled_ && dialog_key(event))
            return;
        unsigned key = event.key | (event.shift ? unsigned(VK_SHIFT_FLAG) : 0u) |
                       (event.control ? unsigned(VK_CTRL_FLAG) : 0u) | (event.alt ? unsigned(VK_ALT_FLAG) : 0u);
        TMessage message{WM_KEYDOWN, std::intptr_t(key), 0, 0};
        bool handled = false;
        if (on_short_cut)
            on_short_cut(message, handled);
        if (!handled && menu_)
            handled = menu_->is_short_cut(key);
        if (!handled && window_enabled_ && !modal_loop_)
            menu_key(event);
        break;
    }
    case EventKind::mouse_leave:
        if (hovered_ && !captured_) {
            hovered_->invalidate();
            hovered_->mouse_leave();
            hovered_ = nullptr;
        }
        break;
    case EventKind::configure: follow_host_place(event); break;
    case EventKind::state: follow_host_state(event); break;
    case EventKind::close_request:
        if (modal_loop_)
            modal_result = mrCancel;
        else
            close();
        break;
    default: break;
    }
}

TPoint TCustomForm::screen_point(const host::HostEvent& event) const
{
    if (event.on_screen_known)
        return {event.screen_x, event.screen_y};
    return {left_ + event.x, top_ + event.y};
}

void TCustomForm::menu_key(const host::HostEvent& event)
{
    constexpr unsigned key_f4 = 0x73, key_f10 = 0x79;
    // Alt+F4 closes the window as its close box does, also where no window manager gives it one.
    if (event.alt && !event.control && event.key == key_f4) {
        close();
        return;
    }
    // Alt and an access letter opens that menu; F10 the first. The window's menu bar hears of it first.
    bool letter = (event.key >= 'A' && event.key <= 'Z') || (event.key >= '0' && event.key <= '9');
    if (event.alt && !event.control && letter) {
        TMessage message{CM_DIALOGCHAR, std::intptr_t(event.key), 0, 0};
        window_proc(message);
    } else if (event.key == key_f10 && !event.alt && !event.control && !event.shift) {
        TMessage message{CM_DIALOGCHAR, 0, 0, 0};
        window_proc(message);
    }
}

void TCustomForm::follow_host_place(const host::HostEvent& event)
{
    // The window manager moved or sized the window: the form takes the new place, within its own size rules.
    int width = event.width, height = event.height;
    constrain(width, height);
    if (event.x == left_ && event.y == top_ && width == width_ && height == height_)
        return;
    TWinControl::set_bounds(event.x, event.y, width, height);
    if (window_state == TWindowState::wsNormal) {
        bool spans = spans_its_monitor(bounds_rect());
        if (spans && !spanning_moves_)
            place_before_spanning_moves_ = normal_bounds_;
        spanning_moves_ = spans;
        normal_bounds_ = bounds_rect();
    }
    if ((width != event.width || height != event.height) && window_ && Application && Application->host())
        Application->host()->set_bounds(window_, bounds_rect());
    mark_dirty();
}

bool TCustomForm::read_property(std::string_view property, const Value& value, TReader& reader)
{
    if (property == "ClientWidth")
        width_ = int(value.as_integer()) + 2 * frame_metrics(border_style).border;
    else if (property == "ClientHeight")
        height_ =
            int(value.as_integer()) + 2 * frame_metrics(border_style).border + frame_metrics(border_style).caption;
    else if (property == "Scaled")
        scaled = value.as_boolean();
    else if (property == "Menu")
        reader.add_fixup([this](TComponent* found) { set_menu(dynamic_cast<TMainMenu*>(found)); }, value.as_text());
    else if (property == "BorderStyle") {
        static const std::pair<const char*, TFormBorderStyle> names[] = {
            {"bsNone", TFormBorderStyle::bsNone},
            {"bsSingle", TFormBorderStyle::bsSingle},
            {"bsSizeable", TFormBorderStyle::bsSizeable},
            {"bsDialog", TFormBorderStyle::bsDialog},
            {"bsToolWindow", TFormBorderStyle::bsToolWindow},
            {"bsSizeToolWin", TFormBorderStyle::bsSizeToolWin},
        };
        for (auto& [name, style] : names)
            if (value.as_text() == name)
                border_style = style;
    } else if (property == "Position")
        position = value.as_text() == "poScreenCenter" ? TPosition::poScreenCenter : TPosition::poDesigned;
    else if (property == "OnCreate")
        on_create = reader.method<TNotifyEvent>(value);
    else if (property == "OnDestroy")
        on_destroy = reader.method<TNotifyEvent>(value);
    else if (property == "OnClose")
        on_close = reader.method<TCloseEvent>(value);
    else if (property == "OnCloseQuery")
        on_close_query = reader.method<TCloseQueryEvent>(value);
    else if (property == "OnCanResize")
        on_can_resize = reader.method<TCanResizeEvent>(value);
    else if (property == "OnConstrainedResize")
        on_constrained_resize = reader.method<TConstrainedResizeEvent>(value);
    else if (property == "OnShortCut")
        on_short_cut = reader.method<TShortCutEvent>(value);
    else if (property == "OnShow")
        on_show = reader.method<TNotifyEvent>(value);
    else
        return TWinControl::read_property(property, value, reader);
    return true;
}

void TCustomForm::write_properties(TWriter& writer) const
{
    writer.write_integer_property("Left", left_);
    writer.write_integer_property("Top", top_);
    writer.write_integer_property("ClientWidth", client_width());
    writer.write_integer_property("ClientHeight", client_height());
    if (!caption_.empty())
        writer.write_string_property("Caption", caption_);
    writer.write_boolean_property("Visible", visible_);
}

void TCustomForm::notification(TComponent* component)
{
    TWinControl::notification(component);
    if (component == menu_)
        menu_ = nullptr;
    if (component == active_control)
        active_control = nullptr;
    if (component == captured_)
        captured_ = nullptr;
    if (component == hovered_)
        hovered_ = nullptr;
}

void TCustomForm::loaded()
{
    align_controls();
}

TApplication::TApplication(TComponent* owner) : TComponent(owner)
{
    Application = this;
    if (pipe(wake_pipe_) == 0) {
        fcntl(wake_pipe_[0], F_SETFL, O_NONBLOCK);
        fcntl(wake_pipe_[1], F_SETFL, O_NONBLOCK);
    }
}

TApplication::~TApplication()
{
    // The forms go while the host still stands.
    hint_window_.reset();
    while (!components().empty())
        delete components().back();
    if (wake_pipe_[0] >= 0)
        close(wake_pipe_[0]), close(wake_pipe_[1]);
    if (Application == this)
        Application = nullptr;
}

void TApplication::initialize(std::unique_ptr<host::WindowHost> host)
{
    host_ = std::move(host);
}

void TApplication::forget_form(TCustomForm* form)
{
    if (main_form == form)
        main_form = nullptr;
    std::erase_if(posted_, [form](const Posted& posted) { return posted.form == form; });
}

void TApplication::post_message(TCustomForm* form, std::uint32_t msg, std::intptr_t wparam, std::intptr_t lparam)
{
    posted_.push_back({form, {msg, wparam, lparam, 0}});
    if (wake_pipe_[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] auto written = write(wake_pipe_[1], &byte, 1);
    }
}

int TApplication::add_wake_source(std::function<std::vector<int>()> fds, std::function<void()> handler)
{
    int id = next_source_id_++;
    wake_sources_.push_back({id, std::move(fds), std::move(handler)});
    return id;
}

void TApplication::remove_wake_source(int id)
{
    std::erase_if(wake_sources_, [id](const WakeSource& source) { return source.id == id; });
}

void TApplication::minimize()
{
    minimized = true;
    if (host_ && main_form && main_form->handle_allocated())
        host_->minimize(main_form->window());
}

void TApplication::restore()
{
    if (!minimized)
        return;
    minimized = false;
    if (host_ && main_form && main_form->handle_allocated() && main_form->visible())
        host_->show(main_form->window(), true);
}

void TApplication::paint_forms()
{
    if (!Screen)
        return;
    for (TCustomForm* form : std::vector<TCustomForm*>(Screen->forms))
        if (form->visible() && form->dirty() && form->handle_allocated())
            form->repaint();
    if (host_)
        host_->flush();
}

void TApplication::handle_exception(const std::exception& error)
{
    if (on_exception)
        on_exception(this, error);
    else
        show_exception(error);
}

void TApplication::show_exception(const std::exception& error)
{
    std::string text = error.what();
    if (!text.empty() && text.back() != '.')
        text += '.';
    message_dlg(text, TMsgDlgType::mtError, mbOK, 0);
}

void TApplication::handle_message(bool wait)
{
    try {
        if (!posted_.empty()) {
            Posted posted = posted_.front();
            posted_.pop_front();
            bool handled = false;
            if (on_message)
                on_message(posted.message, handled);
            if (!handled && posted.form)
                posted.form->window_proc(posted.message);
            paint_forms();
            return;
        }
        // Sources other than the host: each readable one has its turn.
        for (auto& source : std::vector<WakeSource>(wake_sources_)) {
            std::vector<pollfd> descriptors;
            for (int fd : source.fds())
                descriptors.push_back({fd, POLLIN, 0});
            if (!descriptors.empty() && poll(descriptors.data(), descriptors.size(), 0) > 0) {
                source.handler();
                paint_forms();
                return;
            }
        }
        if (run_due_timer()) {
            paint_forms();
            return;
        }
        host::HostEvent event;
        if (host_ && host_->next_event(event, false, -1)) {
            if (Screen)
                for (TCustomForm* form : std::vector<TCustomForm*>(Screen->forms))
                    if (form->window() == event.window) {
                        form->host_event(event);
                        break;
                    }
            paint_forms();
            return;
        }
        idle();
        paint_forms();
        if (!wait || terminated_ || !posted_.empty())
            return;
        char drain[64];
        while (wake_pipe_[0] >= 0 && read(wake_pipe_[0], drain, sizeof drain) > 0) {
        }
        if (!posted_.empty())
            return;
        // Waits for input, a posted message or a source.
        std::vector<pollfd> waiting{{wake_pipe_[0], POLLIN, 0}};
        for (auto& source : wake_sources_)
            for (int fd : source.fds())
                waiting.push_back({fd, POLLIN, 0});
        if (host_) {
            host_->flush();
            // Flushing may have read input off the connection already; the descriptor would not wake for it.
            if (host_->input_waiting())
                return;
            if (int fd = host_->connection_fd(); fd >= 0)
                waiting.push_back({fd, POLLIN, 0});
        }
        poll(waiting.data(), waiting.size(), wait_for_timers_ms());
    } catch (const std::exception& error) {
        handle_exception(error);
    }
}

void TApplication::process_messages()
{
    for (int turns = 0; turns < 100000; ++turns) {
        if (posted_.empty()) {
            host::HostEvent event;
            if (!host_ || !host_->next_event(event, false, -1))
                break;
            try {
                if (Screen)
                    for (TCustomForm* form : std::vector<TCustomForm*>(Screen->forms))
                        if (form->window() == event.window) {
                            form->host_event(event);
                            break;
                        }
            } catch (const std::exception& error) {
                handle_exception(error);
            }
            continue;
        }
        Posted posted = posted_.front();
        posted_.pop_front();
        try {
            bool handled = false;
            if (on_message)
                on_message(posted.message, handled);
            if (!handled && posted.form)
                posted.form->window_proc(posted.message);
        } catch (const std::exception& error) {
            handle_exception(error);
        }
    }
    paint_forms();
}

void TApplication::idle()
{
    bool done = true;
    ++idle_count_;
    if (on_idle)
        on_idle(this, done);
    // Actions follow the state of the program while it waits: each list of a shown form updates its actions.
    if (!Screen)
        return;
    for (TCustomForm* form : std::vector<TCustomForm*>(Screen->forms)) {
        if (!form->visible())
            continue;
        for (TComponent* component : std::vector<TComponent*>(form->components()))
            if (auto* list = dynamic_cast<TActionList*>(component))
                list->update_actions();
    }
}

void TApplication::run()
{
    while (!terminated_)
        handle_message(true);
}

bool TApplication::help_command(int command, std::intptr_t data)
{
    help_calls.push_back("command " + std::to_string(command) + " " + std::to_string(data) + " " + help_file);
    return true;
}

bool TApplication::help_command(int command, const std::string& text)
{
    help_calls.push_back("command " + std::to_string(command) + " " + text + " " + help_file);
    return true;
}

bool TApplication::help_context(int context)
{
    help_calls.push_back("context " + std::to_string(context) + " " + help_file);
    return true;
}

bool TApplication::help_jump(const std::string& topic)
{
    help_calls.push_back("jump " + topic + " " + help_file);
    return true;
}

int TScreen::width() const
{
    return Application && Application->host() ? Application->host()->screen().width : 1024;
}

int TScreen::height() const
{
    return Application && Application->host() ? Application->host()->screen().height : 768;
}

int TScreen::bits_per_pixel() const
{
    return Application && Application->host() ? Application->host()->screen().bits_per_pixel : 24;
}

int TScreen::planes() const
{
    return Application && Application->host() ? Application->host()->screen().planes : 1;
}

std::vector<TMonitor> TScreen::monitors() const
{
    return {TMonitor{0, 0, width(), height()}};
}

TMonitor TScreen::monitor_of(const Rect&) const
{
    return monitors().front();
}

Rect TScreen::onto_a_monitor(const Rect& place) const
{
    constexpr int graspable = 40; // of the caption, in both directions
    TMonitor nearest = monitor_of(place);
    if (place.width() > nearest.width || place.height() > nearest.height)
        return within_a_monitor(place);
    for (const TMonitor& monitor : monitors()) {
        Rect area{monitor.left, monitor.top, monitor.left + monitor.width, monitor.top + monitor.height};
        Rect caption{place.left, place.top, place.right, place.top + 18};
        Rect seen = host::intersect(area, caption);
        if (seen.width() >= std::min(graspable, place.width()) && seen.height() > 0 && place.top >= area.top)
            return place;
    }
    return within_a_monitor(place);
}

Rect TScreen::within_a_monitor(const Rect& place) const
{
    TMonitor monitor = monitor_of(place);
    int width = std::clamp(place.width(), 1, monitor.width), height = std::clamp(place.height(), 1, monitor.height);
    int left = std::clamp(place.left, monitor.left, monitor.left + monitor.width - width);
    int top = std::clamp(place.top, monitor.top, monitor.top + monitor.height - height);
    return {left, top, left + width, top + height};
}

namespace {

MessageBoxAnswerer answerer;
bool recording = false;
std::vector<MessageBoxRequest> shown;

// The picture at the left of a box that says what kind of message it is: a red disc with a white cross for an
// error, a yellow triangle with "!" for a warning, a blue disc with "i" for information and with "?" for a question.
class TMessageIcon : public TControl {
public:
    TMessageIcon(TComponent* owner, TMsgDlgType type) : TControl(owner), type_(type) { width_ = height_ = size; }
    std::string_view class_name() const override { return "TMessageIcon"; }
    static constexpr int size = 32;

    void paint(host::Canvas& canvas) override
    {
        if (type_ == TMsgDlgType::mtWarning) {
            paint_triangle(canvas);
            paint_letter(canvas, "!", host::rgb(0, 0, 0), 4);
            return;
        }
        bool error = type_ == TMsgDlgType::mtError;
        paint_disc(canvas, error ? host::rgb(255, 0, 0) : host::rgb(0, 0, 255));
        if (error)
            paint_cross(canvas);
        else
            paint_letter(canvas, type_ == TMsgDlgType::mtInformation ? "i" : "?", host::rgb(255, 255, 255), 0);
    }

private:
    static void paint_disc(host::Canvas& canvas, host::ColorRef colour)
    {
        // Radius 15.5 about the middle of the 32 pixels, with a dark rim.
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                int dx = 2 * x + 1 - size, dy = 2 * y + 1 - size, distance = dx * dx + dy * dy;
                if (distance <= (size - 1) * (size - 1))
                    canvas.set_pixel(x, y, distance > (size - 4) * (size - 4) ? host::rgb(64, 64, 64) : colour);
            }
    }
    static void paint_triangle(host::Canvas& canvas)
    {
        for (int y = 1; y < size - 1; ++y) {
            int half = (y * (size / 2 - 1)) / (size - 2);
            int middle = size / 2;
            canvas.line(middle - half, y, middle + half + 1, y, host::rgb(255, 255, 0));
            canvas.set_pixel(middle - half, y, host::rgb(0, 0, 0));
            canvas.set_pixel(middle + half, y, host::rgb(0, 0, 0));
        }
        canvas.line(1, size - 2, size - 1, size - 2, host::rgb(0, 0, 0));
    }
    static void paint_cross(host::Canvas& canvas)
    {
        for (int thickness = -1; thickness <= 1; ++thickness) {
            canvas.line(9 + thickness, 9, 23 + thickness, 23, host::rgb(255, 255, 255));
            canvas.line(23 + thickness, 9, 9 + thickness, 23, host::rgb(255, 255, 255));
        }
    }
    static void paint_letter(host::Canvas& canvas, const char* letter, host::ColorRef colour, int drop)
    {
        static const host::Font face(24, true);
        canvas.set_font(&face, colour);
        canvas.text_rect({0, drop, size, size}, letter, host::TextAlign::center);
    }
    TMsgDlgType type_;
};

// On a display a person answers: the box is a modal form with its icon, the text and a button for each answer. The
// first button is the default one and has the keys; Cancel is what Escape presses.
int ask_on_screen(const MessageBoxRequest& request)
{
    TForm box(Application);
    box.border_style = TFormBorderStyle::bsDialog;
    box.position = TPosition::poScreenCenter;
    box.pop_up = true;
    box.set_caption(request.caption.empty() ? Application->title : request.caption);
    const host::Font& face = box.font.handle();
    bool has_icon = request.type != TMsgDlgType::mtCustom;
    int text_left = has_icon ? 20 + TMessageIcon::size + 14 : 20;
    int text_width = std::min(std::max(face.text_width(request.text), 200), Screen->width() - 80 - text_left);
    static const std::pair<unsigned, std::pair<const char*, int>> answers[] = {
        {mbYes, {"&Yes", mrYes}},         {mbNo, {"&No", mrNo}},          {mbOK, {"OK", mrOk}},
        {mbCancel, {"Cancel", mrCancel}}, {mbAbort, {"&Abort", mrAbort}}, {mbHelp, {"&Help", 0}},
    };
    std::vector<std::pair<const char*, int>> shown;
    for (auto& [flag, answer] : answers)
        if (request.buttons & flag)
            shown.push_back(answer);
    int buttons_width = int(shown.size()) * 83 - 8;
    int width = std::max(text_left + text_width, buttons_width) + 20;
    int buttons_top = has_icon ? 60 : 46;
    box.set_client_size(width, buttons_top + 34);
    if (has_icon) {
        auto* icon = new TMessageIcon(&box, request.type);
        icon->set_parent(&box);
        icon->set_bounds(20, 14, TMessageIcon::size, TMessageIcon::size);
    }
    auto* label = new TLabel(&box);
    label->set_parent(&box);
    label->set_caption(request.text);
    label->set_bounds(text_left, has_icon ? 20 : 14, text_width, 20);
    int x = (width - buttons_width) / 2;
    for (auto& [caption, result] : shown) {
        auto* button = new TButton(&box);
        button->set_parent(&box);
        button->set_caption(caption);
        button->modal_result = result;
        button->cancel = result == mrCancel;
        button->set_bounds(x, buttons_top, 75, 23);
        if (!box.active_control) {
            button->is_default = true;
            box.active_control = button;
        }
        if (result == 0)
            button->on_click = [](TObject*) { Application->help_context(0); };
        x += 83;
    }
    return box.show_modal();
}

// The program's file name, as it begins the lines it writes to standard error.
std::string program_name()
{
    if (!Application || Application->exe_name.empty())
        return "ksb";
    std::string name = Application->exe_name;
    if (std::size_t slash = name.rfind('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    return name;
}

int default_answer(unsigned buttons)
{
    if (buttons & mbOK)
        return mrOk;
    if (buttons & mbYes)
        return mrYes;
    return mrCancel;
}

} // namespace

void set_message_box_answerer(MessageBoxAnswerer new_answerer)
{
    answerer = std::move(new_answerer);
}

int message_box(MessageBoxRequest& request)
{
    bool headless =
        !Application || !Application->host() || dynamic_cast<host::HeadlessScreen*>(Application->host()) != nullptr;
    // Without a display nobody would see the box: what it says goes to standard error instead.
    if (!answerer && headless)
        std::fprintf(stderr, "%s: %s\n", program_name().c_str(), request.text.c_str());
    int result = answerer ? answerer(request) : headless ? default_answer(request.buttons) : ask_on_screen(request);
    if (recording)
        shown.push_back(request);
    return result;
}

int message_dlg(const std::string& text, TMsgDlgType type, unsigned buttons, int help_context)
{
    MessageBoxRequest request{"", text, type, buttons, help_context, {}};
    return message_box(request);
}

const std::vector<MessageBoxRequest>& shown_message_boxes()
{
    return shown;
}

void clear_shown_message_boxes()
{
    shown.clear();
}

void record_message_boxes(bool on)
{
    recording = on;
    if (!on)
        shown.clear();
}

} // namespace ocl
