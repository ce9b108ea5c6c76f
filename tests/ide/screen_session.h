// The real program on an X server of its own, driven as a person drives it: the mouse and the keys through the XTest
// extension, and the eyes through screenshots. A session starts `ksb` with settings in a scratch directory, so that
// one run starts from what the run before it saved.
//
// Nothing here sleeps for a while and hopes: every wait is for a state of the screen or of the process, with a bound,
// and says what it waited for when the bound passes.
#pragma once

#include "ide/host/canvas.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

using _XDisplay = struct _XDisplay;

namespace ksb::screen {

using ide::host::Bitmap;
using ide::host::Rect;

// Whether the machine has an X server to start; a test without one skips.
bool have_virtual_display();

// Xvfb on a display number that is free, with the screen as "WIDTHxHEIGHTxDEPTH". Its end waits a few seconds for
// the server to go, then kills it.
class VirtualDisplay {
public:
    explicit VirtualDisplay(const std::string& screen = "1024x768x24");
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    bool ready() const { return connection_ != nullptr; }
    const std::string& name() const { return name_; }
    _XDisplay* connection() const { return connection_; }
    pid_t server() const { return server_; }

    Bitmap screenshot() const;
    // Saves the screen as a PNG beside the test's scratch files, for a person to look at after a failure.
    void save(const std::string& path) const;
    void move_pointer(int x, int y) const;
    void press(int button = 1) const;
    void release(int button = 1) const;
    void click(int x, int y, int button = 1) const;
    // Two clicks at one point, the second a moment after the first as a person's hand gives it: the server holds
    // it back for a while.
    void double_click(int x, int y) const;
    // Presses the left button at one point, moves in steps to another and lets go there.
    void drag(int from_x, int from_y, int to_x, int to_y) const;
    // A key by its X name ("F10", "Escape", "f"), with Alt, Control or Shift held when asked.
    void key(const char* name, bool alt = false, bool control = false, bool shift = false) const;
    // The top-level windows that are mapped, in stacking order from the bottom, as their rectangles on the screen.
    std::vector<Rect> mapped_windows() const;
    struct Shown {
        unsigned long window;
        Rect place;
    };
    std::vector<Shown> shown_windows() const;
    // Whether a window manager has framed the window at the point.
    bool managed_at(int x, int y) const;
    // Asks a window by its place to close, as a window manager's close box does.
    bool request_close(int x, int y) const;
    // Moves and sizes the window under the point, as a window manager does.
    bool configure(int x, int y, const Rect& to) const;
    // The title of the program's window under the point, and whether a window manager shows it maximised both ways.
    std::string title_at(int x, int y) const;
    bool maximized_at(int x, int y) const;
    // Asks the window manager to maximise the window under the point, as its own keys or menu would.
    bool ask_maximized(int x, int y) const;
    // Whether the keys go to a window of the program now, not to the pointer's window or to none.
    bool keys_held_by_a_window() const;
    // While the server is held, it serves this connection alone: every other client waits for its answers.
    void hold_server() const;
    void release_server() const;

private:
    pid_t server_ = -1;
    std::string name_;
    _XDisplay* connection_ = nullptr;
};

// The window managers that the tests meet: each places, focuses and maximises windows in its own order.
enum class Manager { openbox, icewm };

// A window manager (Debian's openbox or icewm) on the display, for as long as this lives; not ready when it is not
// installed.
class WindowManager {
public:
    explicit WindowManager(const VirtualDisplay& display, Manager manager = Manager::openbox,
                           const std::string& scratch = "");
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

struct ProgramExit {
    bool ended = false;
    int status = -1; // the exit status, when it ended by itself
};

// Whether a run shows the splash window while it starts; the tests that do not look at it switch it off.
enum class Splash { off, shown };

// One run of ksb on the display.
class Program {
public:
    // Started in `folder` when one is given, with the command line's `arguments` after the splash switch.
    Program(const VirtualDisplay& display, const std::string& config_home, std::vector<std::string> environment = {},
            const std::string& folder = "", Splash splash = Splash::off,
            const std::vector<std::string>& arguments = {});
    ~Program(); // ends it when it still runs
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    // True once the main window's first frame after start-up is on the screen.
    bool painted() const { return painted_; }
    const std::string& announcement() const { return announcement_; }
    // Waits for the program to end by itself.
    ProgramExit wait_exit(int bound_ms);
    std::string error_output() const;

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string errors_file_;
    bool painted_ = false;
    std::string announcement_;
};

// Waits until the condition holds, looking again whenever a little has passed; false when the bound passed first.
bool wait_until(const std::function<bool()>& condition, int bound_ms = 10000);

// The main window's frame as the headless program draws it from the same settings.
Bitmap headless_frame(const std::string& config_home, const std::string& scratch, const std::string& screen);

// The pixels of a region that differ between two pictures (the region in the first one's coordinates, placed at
// `offset` in the second).
int differing_pixels(const Bitmap& a, const Bitmap& b, const Rect& region, int offset_x = 0, int offset_y = 0);

// Where a text is written in a region of the picture, in the program's own face at the pixel height of its menu font:
// the first place found, with the text's width and line height. Only the pixels that the letters cover for sure, and
// those that they leave for sure, are compared.
struct TextPlace {
    int x = -1, y = -1, width = 0, height = 0;
    bool found() const { return x >= 0; }
    int centre_x() const { return x + width / 2; }
    int centre_y() const { return y + height / 2; }
};
TextPlace find_text(const Bitmap& picture, const Rect& region, const std::string& text, std::uint32_t colour = 0);

// Opens a menu of the menu bar by a click on its caption in `bars` and clicks its item once the menu shows it; true
// once the menu has closed, false when the caption, the menu or the item was not found.
bool choose_from_menu_bar(const VirtualDisplay& display, const Rect& bars, const std::string& top,
                          const std::string& item);

// Opens each window of the View menu that stands in for a package's window, once for each key that closes it
// (Escape, and Enter and space, which press its Close button), moves the pointer to where `pointer` places it for the
// opened window and presses the key. Empty when every window opened and closed; else the step that failed and how.
std::string close_stand_ins_by_keys(const VirtualDisplay& display, const Rect& bars,
                                    const std::function<std::pair<int, int>(const Rect&)>& pointer);

} // namespace ksb::screen
