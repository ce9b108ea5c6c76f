// Forms, the application and the screen. A form is a top-level window of the host: it draws its frame and caption
// itself, then its controls, and presents the frame when the application has finished handling input. The
// application runs the message loop: host input, posted messages, then the idle event.
#pragma once

#include "ide/host/window_host.h"
#include "ide/ocl/controls.h"
#include "ide/ocl/menus.h"

#include <chrono>
#include <deque>
#include <functional>

namespace ocl {

enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum class TPosition { poDesigned, poScreenCenter };
enum class TWindowState { wsNormal, wsMinimized, wsMaximized };
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

using TCloseQueryEvent = std::function<void(TObject* sender, bool& can_close)>;
using TCloseEvent = std::function<void(TObject* sender, TCloseAction& action)>;
using TCanResizeEvent = std::function<void(TObject* sender, int& new_width, int& new_height, bool& resize)>;
using TConstrainedResizeEvent =
    std::function<void(TObject* sender, int& min_width, int& min_height, int& max_width, int& max_height)>;
using TShortCutEvent = std::function<void(TMessage& message, bool& handled)>;

// The frame that a form draws around its client area.
struct FrameMetrics {
    int border = 0, caption = 0;
};
FrameMetrics frame_metrics(TFormBorderStyle style);

class TCustomForm : public TWinControl {
public:
    explicit TCustomForm(TComponent* owner);
    ~TCustomForm() override;
    std::string_view class_name() const override { return "TCustomForm"; }

    TFormBorderStyle border_style = TFormBorderStyle::bsSizeable;
    TPosition position = TPosition::poDesigned;
    bool scaled = true;
    TWindowState window_state = TWindowState::wsNormal;
    bool pop_up = false; // above all others, left alone by a window manager
    // Whether the window takes the keys when it is shown where no window manager gives them; a floating tool bar
    // leaves them where they are.
    bool takes_keys_when_shown = true;

    TMainMenu* menu() const { return menu_; }
    void set_menu(TMainMenu* menu);
    void set_caption(const std::string& caption) override;
    int client_width() const override;
    int client_height() const override;
    void set_client_size(int width, int height);
    TPoint client_origin() const override;

    TNotifyEvent on_create, on_destroy, on_show, on_activate;
    TCloseEvent on_close;
    TCloseQueryEvent on_close_query;
    TCanResizeEvent on_can_resize;
    TConstrainedResizeEvent on_constrained_resize;
    TShortCutEvent on_short_cut;

    void show();
    void hide() { set_visible(false); }
    void set_visible(bool visible) override;
    // Asks the close query and closes: the main form's closing ends the application.
    void close();
    bool close_query();
    void set_bounds(int left, int top, int width, int height) override;
    // Applies the resize events to a requested size, as the window manager does.
    void constrain(int& width, int& height);
    // The buttons of the caption: a sizeable or single-bordered window minimises (where a window manager can give
    // it back), maximises and closes; a dialog or tool window only closes.
    enum class CaptionButton { none, minimize, maximize, close };
    std::vector<CaptionButton> caption_buttons() const;
    Rect caption_button_rect(CaptionButton button) const; // in window coordinates; empty when the form has none
    // Maximises the window over its monitor (its size rules still hold), or gives it its place from before.
    void toggle_maximized();
    // Shows the window maximised; its place from before stays its normal place.
    void maximize();
    // The place that a restore gives the window: its place when it is not maximised.
    Rect normal_place() const { return window_state == TWindowState::wsMaximized ? normal_bounds_ : bounds_rect(); }
    bool enabled_window() const { return window_enabled_; }
    void set_window_enabled(bool enabled) { window_enabled_ = enabled; }

    TControl* active_control = nullptr;
    // Gives the control the keys, and draws both it and the control that had them again.
    void focus_control(TControl* control);
    // Shows the form and runs the message loop until a button (or the close box) gives it a result; every other
    // form takes no input meanwhile.
    int show_modal();
    int modal_result = 0;
    int window() const { return window_; }
    bool handle_allocated() const { return window_ != 0; }
    // Draws the whole window now and hands the frame to the host.
    void repaint();
    void mark_dirty() { dirty_ = true; }
    bool dirty() const { return dirty_; }
    const host::Bitmap& frame() const { return frame_; }
    int paint_count() const { return paint_count_; }

    // Messages of the window; a form handles those it knows and passes the rest on.
    void window_proc(TMessage& message) override;
    virtual void default_handler(TMessage& message);
    // Input from the host in window coordinates.
    virtual void host_event(const host::HostEvent& event);
    // The component whose published methods stored events name.
    virtual bool is_desktop_form() const { return false; }

    bool read_property(std::string_view property, const Value& value, TReader& reader) override;
    void write_properties(TWriter& writer) const override;
    void notification(TComponent* component) override;
    void paint(host::Canvas& canvas) override;
    void loaded() override;

protected:
    // Keys that no shortcut took: Alt+F4, Alt with an access letter, F10.
    void menu_key(const host::HostEvent& event);
    // The keys of a dialog that the control with the keys left: Tab, Enter and Escape; true when one was used.
    bool dialog_key(const host::HostEvent& event);
    void follow_host_place(const host::HostEvent& event);
    TPoint screen_point(const host::HostEvent& event) const;
    void create_window();
    void destroy_window();
    void paint_frame(host::Canvas& canvas);
    void paint_caption_buttons(host::Canvas& canvas);
    // Whether a drag of the window by its caption goes on.
    bool moving() const { return moving_; }

private:
    CaptionButton caption_button_at(int x, int y) const;
    void caption_button_released(CaptionButton button);
    // A press on the caption away from its buttons: the second one soon after the first at the same place maximises
    // or restores, any other starts a drag.
    void caption_pressed(const host::HostEvent& event);
    void follow_host_state(const host::HostEvent& event);
    // Tells the host the sizes that the resize events allow, so that a window manager keeps to them.
    void tell_size_limits();
    TMainMenu* menu_ = nullptr;
    int window_ = 0;
    bool dirty_ = true;
    bool window_enabled_ = true;
    bool modal_loop_ = false;
    host::Bitmap frame_;
    int paint_count_ = 0;
    TControl* captured_ = nullptr;
    TControl* hovered_ = nullptr;
    // A drag of the window by its caption.
    bool moving_ = false;
    TPoint move_start_, move_origin_; // the pointer on the screen and the window's place when the drag began
    CaptionButton pressed_button_ = CaptionButton::none;
    std::chrono::steady_clock::time_point last_caption_press_{};
    TPoint last_caption_point_;
    Rect normal_bounds_; // the last place while not maximised, to give back when a maximised window is restored
    // Whether the window manager's latest moves, since the last input or change of state, took the window over the
    // whole width of its monitor, and the normal place from before them.
    bool spanning_moves_ = false;
    Rect place_before_spanning_moves_;
    bool spans_its_monitor(const Rect& place) const;
};

class TForm : public TCustomForm {
public:
    explicit TForm(TComponent* owner) : TCustomForm(owner) {}
    std::string_view class_name() const override { return "TForm"; }
};

using TExceptionEvent = std::function<void(TObject* sender, const std::exception& error)>;
using TMessageEvent = std::function<void(TMessage& message, bool& handled)>;
using TIdleEvent = std::function<void(TObject* sender, bool& done)>;
// What a hint is about: the control under the pointer and where the pointer is on the screen.
struct THintInfo {
    TControl* hint_control = nullptr;
    TPoint cursor_pos;
};
using TShowHintEvent = std::function<void(std::string& hint, bool& can_show, THintInfo& info)>;

class TApplication : public TComponent {
public:
    explicit TApplication(TComponent* owner);
    ~TApplication() override;
    std::string_view class_name() const override { return "TApplication"; }

    void initialize(std::unique_ptr<host::WindowHost> host);
    host::WindowHost* host() const { return host_.get(); }
    std::string title;
    std::string help_file;
    std::string exe_name;
    std::vector<std::string> parameters; // the command line without the program's name
    TCustomForm* main_form = nullptr;
    bool terminated() const { return terminated_; }
    void terminate() { terminated_ = true; }
    bool minimized = false;
    // Minimises the main form's window (where a window manager can), or shows it again and brings it forward.
    void minimize();
    void restore();
    void bring_to_front() {}
    void process_messages();
    // Handles one message or input event; when there is none, the idle event runs and, with `wait`, it waits.
    void handle_message(bool wait = true);
    void run();
    // Runs `idle` handlers once, as when the queue runs empty.
    void idle();
    int idle_count() const { return idle_count_; }
    // Shows the exception through the exception event, else in a message box.
    void handle_exception(const std::exception& error);
    void show_exception(const std::exception& error);

    TExceptionEvent on_exception;
    TMessageEvent on_message;
    TIdleEvent on_idle;
    TNotifyEvent on_activate;
    TShowHintEvent on_show_hint;

    // Posts a message to a form; it is handled after the messages already waiting.
    void post_message(TCustomForm* form, std::uint32_t msg, std::intptr_t wparam = 0, std::intptr_t lparam = 0);
    // A timer: the handler runs once `interval_ms` has passed, and again after each further interval, until the
    // timer is killed (also from inside its handler). Returns its id.
    int set_timer(int interval_ms, std::function<void()> handler);
    void kill_timer(int id);
    // Descriptors that wake the loop when one becomes readable, and the handler that then runs; returns an id.
    int add_wake_source(std::function<std::vector<int>()> fds, std::function<void()> handler);
    void remove_wake_source(int id);
    // Paints every form that asked for it.
    void paint_forms();
    bool help_command(int command, std::intptr_t data);
    // A command whose data is a text, as a help macro is.
    bool help_command(int command, const std::string& text);
    bool help_context(int context);
    bool help_jump(const std::string& topic);
    std::vector<std::string> help_calls; // what the help system was asked, for whoever shows help

    void forget_form(TCustomForm* form);

    // Hints. The pointer that rests on a control with a hint for `hint_pause` milliseconds shows it in a small window
    // below the pointer, once the show-hint event lets it; the hint goes after `hint_hide_pause`, or when the pointer
    // moves to another hint, a button is pressed or a key typed. Moving from one hint to the next while one shows
    // takes only `hint_short_pause`.
    bool show_hint = true;
    int hint_pause = 500, hint_short_pause = 50, hint_hide_pause = 2500;
    // Forms tell where the pointer is: the control under it, the place in the control and on the screen.
    void hint_mouse_move(TControl* control, int x, int y, TPoint screen);
    void cancel_hint();

private:
    void show_pending_hint();
    void hide_hint();
    std::unique_ptr<TCustomForm> hint_window_;
    TControl* hint_control_ = nullptr;
    std::string hint_text_;
    TPoint hint_pointer_;
    int hint_timer_ = 0;
    bool hint_shown_recently_ = false;

    std::unique_ptr<host::WindowHost> host_;
    bool terminated_ = false;
    int idle_count_ = 0;
    struct Posted {
        TCustomForm* form;
        TMessage message;
    };
    std::deque<Posted> posted_;
    struct WakeSource {
        int id;
        std::function<std::vector<int>()> fds;
        std::function<void()> handler;
    };
    std::vector<WakeSource> wake_sources_;
    struct Timer {
        int id;
        std::chrono::milliseconds interval;
        std::chrono::steady_clock::time_point due;
        std::function<void()> handler;
    };
    std::vector<Timer> timers_;
    // Runs the handler of one timer that is due; false when none is.
    bool run_due_timer();
    // How long the loop may wait before the next timer is due; -1 for no timer.
    int wait_for_timers_ms() const;
    int next_source_id_ = 1;
    int wake_pipe_[2] = {-1, -1};
};

struct TMonitor {
    int left = 0, top = 0, width = 0, height = 0;
};

class TScreen : public TComponent {
public:
    explicit TScreen(TComponent* owner) : TComponent(owner) {}
    std::string_view class_name() const override { return "TScreen"; }
    int width() const;
    int height() const;
    int bits_per_pixel() const;
    int planes() const;
    std::vector<TMonitor> monitors() const;
    TMonitor monitor_of(const Rect& rect) const;
    // A window's place as it is when enough of it shows on a monitor to take it by its caption and it is no larger
    // than that monitor; otherwise moved (and if need be made smaller) onto the nearest monitor. A place stored on a
    // larger or another screen stays usable.
    Rect onto_a_monitor(const Rect& place) const;
    // The place moved, and if need be made smaller, so that the whole of it lies on the nearest monitor.
    Rect within_a_monitor(const Rect& place) const;
    std::vector<TCustomForm*> forms;
    TCustomForm* active_form = nullptr;        // the active form of the IDE
    TCustomForm* active_custom_form = nullptr; // also a form being designed
    TControl* active_control() const { return active_form ? active_form->active_control : nullptr; }
    int cursor = 0;
    std::vector<std::string> fonts;
};

extern TApplication* Application;
extern TScreen* Screen;

// Message boxes. Without a person in front of the screen, an answerer decides (tests set it); the default answerer
// takes the default button.
enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : unsigned { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8, mbAbort = 16, mbHelp = 32 };
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrYes = 6, mrNo = 7 };

struct MessageBoxRequest {
    std::string caption, text;
    TMsgDlgType type;
    unsigned buttons;
    int help_context;
    std::vector<std::pair<std::string, bool>> check_boxes; // name, checked: the answerer may change them
};
using MessageBoxAnswerer = std::function<int(MessageBoxRequest& request)>;
void set_message_box_answerer(MessageBoxAnswerer answerer);
int message_dlg(const std::string& text, TMsgDlgType type, unsigned buttons, int help_context);
int message_box(MessageBoxRequest& request);
// The boxes shown while recording is on, for a caller that looks at what was asked; off, as in the program, a box
// leaves nothing behind.
void record_message_boxes(bool on);
const std::vector<MessageBoxRequest>& shown_message_boxes();
void clear_shown_message_boxes();

} // namespace ocl
