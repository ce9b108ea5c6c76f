// Where top-level windows live. A form, a pop-up menu or the splash asks the host for a window, hands it finished
// frames and receives its input; the controls inside are drawn by the class library itself. Two hosts: Xlib on a
// display, and a headless one that keeps the frames in memory and composes the screen as a display would show it.
#pragma once

#include "ide/host/canvas.h"

#include <memory>
#include <string>
#include <string_view>

namespace ide::host {

struct ScreenInfo {
    int width = 1024, height = 768;
    int bits_per_pixel = 24, planes = 1;
};

enum class EventKind {
    none,
    mouse_down,
    mouse_up,
    mouse_move,
    mouse_leave,
    key_down,
    close_request,
    expose,
    configure,
    state
};

struct HostEvent {
    EventKind kind = EventKind::none;
    int window = 0;
    int x = 0, y = 0; // in the window's coordinates; for `configure`, the window's new place on the screen
    int button = 0;   // 1 left, 2 middle, 3 right
    unsigned key = 0; // a virtual-key code
    bool shift = false, control = false, alt = false;
    int width = 0, height = 0; // for `configure`, the window's new size
    // For the mouse, where the pointer is on the screen, when the host knows it: a window that moves while the
    // pointer drags it reports window coordinates against a place that is already past.
    bool on_screen_known = false;
    int screen_x = 0, screen_y = 0;
    char text = 0;          // for a key, the printable character that it types; 0 for none
    bool maximized = false; // for `state`, whether the window manager now shows the window maximised
};

class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual ScreenInfo screen() const = 0;
    // A window at `bounds` in screen coordinates, hidden until shown. A pop-up sits above all others and is left alone
    // by a window manager.
    virtual int create_window(const Rect& bounds, bool popup, std::string_view title) = 0;
    virtual void destroy_window(int window) = 0;
    virtual void set_bounds(int window, const Rect& bounds) = 0;
    virtual void set_title(int window, std::string_view title) = 0;
    virtual void show(int window, bool visible) = 0;
    virtual void present(int window, const Bitmap& frame) = 0;
    // The next input event; with `wait`, blocks until one comes or `wake_fd` (when not -1) becomes readable.
    virtual bool next_event(HostEvent& event, bool wait, int wake_fd) = 0;
    // Sends all pointer and key input to the window, wherever it happens, until released: an open menu sees the click
    // outside it that closes it, and the keys.
    virtual void grab_input(int) {}
    virtual void release_input() {}
    // Gives the window the keys.
    virtual void focus(int) {}
    // The program's window that has the keys; 0 when none of them has (the keys follow the pointer, say).
    virtual int focused_window() const { return 0; }
    // Makes everything presented visible on the display.
    virtual void flush() {}
    // Whether input has been read off the connection and waits to be taken.
    virtual bool input_waiting() { return false; }
    // A descriptor that becomes readable when input waits; -1 when input comes only from `queue`.
    virtual int connection_fd() const { return -1; }
    // Tells a window manager the sizes that the window can take; 0 for no bound.
    virtual void set_size_limits(int, int, int, int, int) {}
    // Whether a window manager runs: only one can minimise a window, and only one can give it back afterwards.
    virtual bool window_manager_running() const { return false; }
    virtual void minimize(int) {}
    // Asks the window manager to maximise the window, or to restore it when it is maximised; it answers with a
    // `state` event.
    virtual void toggle_maximized(int) {}
    // Asks the window manager to show the window maximised, also one that is about to take a window just shown.
    virtual void maximize(int) {}
};

std::unique_ptr<WindowHost> make_headless_host(const ScreenInfo& screen);
// The display named by DISPLAY; nullptr when it cannot be opened. A display that cannot show true colour is refused
// with an exception that says so.
std::unique_ptr<WindowHost> make_x11_host(const char* display_name);

// The headless host's view of the screen: every shown window's last frame at its place, in stacking order.
class HeadlessScreen {
public:
    virtual ~HeadlessScreen() = default;
    virtual Bitmap compose() const = 0;
    virtual const Bitmap* frame(int window) const = 0;
    virtual Rect bounds(int window) const = 0;
    virtual bool visible(int window) const = 0;
    virtual int window_count() const = 0;
    // The handle that the next window made will get, so that input for it can wait in the queue.
    virtual int next_window() const = 0;
    virtual void queue(const HostEvent& event) = 0;
    virtual void set_screen(const ScreenInfo& screen) = 0;
};

} // namespace ide::host
