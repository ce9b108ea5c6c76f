// The real program on a virtual display, with synthetic input and screenshots.
#include "screen_session.h"

#include "ide/host/font.h"
#include "ide/host/image_io.h"
#include "tests/harness/workspace.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace ksb::screen {

namespace {

std::string find_program(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string directories = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= directories.size()) {
        std::size_t end = directories.find(':', start);
        std::string candidate = directories.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return "";
}

// Starts a program with its descriptor `output_fd_in_child` on a pipe whose reading end is returned.
pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            int output_fd_in_child, int& output, const std::string& errors_file = "", const std::string& folder = "")
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (fds[0] != output_fd_in_child)
            close(fds[0]);
        dup2(fds[1], output_fd_in_child);
        if (fds[1] != output_fd_in_child)
            close(fds[1]);
        if (!errors_file.empty()) {
            int errors = open(errors_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(errors, STDERR_FILENO);
        }
        for (const std::string& setting : environment)
            putenv(const_cast<char*>(setting.c_str()));
        if (!folder.empty() && chdir(folder.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    output = fds[0];
    return pid;
}

std::string read_line(int fd, int bound_ms)
{
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    while (true) {
        int left = int(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        pollfd descriptor{fd, POLLIN, 0};
        if (left <= 0 || poll(&descriptor, 1, left) <= 0)
            return line;
        char c;
        if (read(fd, &c, 1) != 1)
            return line;
        if (c == '\n')
            return line;
        line += c;
    }
}

// A window that went between two requests about it is no reason to end the test, as Xlib's default handler would.
int ignore_protocol_error(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

bool have_virtual_display()
{
    return !find_program("Xvfb").empty();
}

namespace {

// Ends a process that this fixture started: asked first, then killed when it is still there after the bound. An X
// server that is asked while it resets can miss the signal; a display that does not end costs seconds, not the run.
void end_process(pid_t pid, int bound_ms)
{
    kill(pid, SIGTERM);
    if (wait_until([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, bound_ms))
        return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Whether a display number looks taken: another server's lock file or socket is there, live or left behind.
bool display_taken(int number)
{
    std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
    return access(lock.c_str(), F_OK) == 0 || access(socket.c_str(), F_OK) == 0;
}

// The files that a server leaves for its display when it is killed, removed when they are its own.
void remove_server_files(pid_t server, const std::string& number)
{
    std::string lock = "/tmp/.X" + number + "-lock";
    FILE* file = std::fopen(lock.c_str(), "r");
    if (!file)
        return;
    long owner = 0;
    bool read = std::fscanf(file, "%ld", &owner) == 1;
    std::fclose(file);
    if (!read || owner != long(server))
        return;
    std::remove(("/tmp/.X11-unix/X" + number).c_str());
    std::remove(lock.c_str());
}

} // namespace

VirtualDisplay::VirtualDisplay(const std::string& screen)
{
    std::string xvfb = find_program("Xvfb");
    if (xvfb.empty())
        return;
    // Each test program starts from a number of its own, so that tests that start at once seldom meet; a number
    // that another server holds, or takes first, costs one more try. The server keeps running when its last client
    // leaves (-noreset), so that the signal that ends it never lands in a reset.
    constexpr int first_number = 100, numbers = 800, tries = 12;
    int number = first_number + int(getpid() % numbers);
    for (int attempt = 0; attempt < tries && !connection_; ++attempt, number = first_number + (number + 1) % numbers) {
        if (display_taken(number))
            continue;
        int output = -1;
        pid_t server = spawn({xvfb, ":" + std::to_string(number), "-displayfd", "3", "-screen", "0", screen,
                              "-nolisten", "tcp", "-noreset"},
                             {}, 3, output);
        if (server <= 0)
            continue;
        std::string started = read_line(output, 20000);
        close(output);
        if (started != std::to_string(number)) {
            end_process(server, 2000);
            continue;
        }
        server_ = server;
        name_ = ":" + started;
        connection_ = XOpenDisplay(name_.c_str());
        if (!connection_) {
            end_process(server_, 2000);
            remove_server_files(server_, started);
            server_ = -1;
        }
    }
    if (connection_)
        XSetErrorHandler(ignore_protocol_error);
}

VirtualDisplay::~VirtualDisplay()
{
    if (connection_)
        XCloseDisplay(connection_);
    if (server_ > 0) {
        end_process(server_, 5000);
        remove_server_files(server_, name_.substr(1));
    }
}

Bitmap VirtualDisplay::screenshot() const
{
    Bitmap picture;
    Window root = DefaultRootWindow(connection_);
    XWindowAttributes attributes;
    XGetWindowAttributes(connection_, root, &attributes);
    XImage* shot =
        XGetImage(connection_, root, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!shot)
        return picture;
    picture.resize(attributes.width, attributes.height);
    // Each pixel as 0x00RRGGBB whatever the depth of the screen; on a screen of colour maps, as its map holds it.
    Visual* visual = attributes.visual;
    if (visual->c_class != TrueColor && visual->c_class != DirectColor) {
        std::vector<XColor> entries(std::size_t(visual->map_entries));
        for (std::size_t i = 0; i < entries.size(); ++i)
            entries[i].pixel = i;
        XQueryColors(connection_, attributes.colormap, entries.data(), int(entries.size()));
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x) {
                const XColor& entry = entries[std::min<std::size_t>(XGetPixel(shot, x, y), entries.size() - 1)];
                picture.pixels[std::size_t(y * attributes.width + x)] =
                    std::uint32_t(entry.red >> 8) << 16 | std::uint32_t(entry.green >> 8) << 8 | (entry.blue >> 8);
            }
        XDestroyImage(shot);
        return picture;
    }
    auto channel = [](unsigned long pixel, unsigned long mask) {
        if (mask == 0)
            return 0u;
        int shift = __builtin_ctzl(mask);
        unsigned long value = (pixel & mask) >> shift, top = mask >> shift;
        return unsigned(value * 255 / top);
    };
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x) {
            unsigned long pixel = XGetPixel(shot, x, y);
            picture.pixels[std::size_t(y * attributes.width + x)] = channel(pixel, visual->red_mask) << 16 |
                                                                    channel(pixel, visual->green_mask) << 8 |
                                                                    channel(pixel, visual->blue_mask);
        }
    XDestroyImage(shot);
    return picture;
}

void VirtualDisplay::save(const std::string& path) const
{
    ide::host::write_png(path, screenshot());
}

void VirtualDisplay::move_pointer(int x, int y) const
{
    XTestFakeMotionEvent(connection_, -1, x, y, CurrentTime);
    XSync(connection_, False);
}

void VirtualDisplay::press(int button) const
{
    XTestFakeButtonEvent(connection_, unsigned(button), True, CurrentTime);
    XSync(connection_, False);
}

void VirtualDisplay::release(int button) const
{
    XTestFakeButtonEvent(connection_, unsigned(button), False, CurrentTime);
    XSync(connection_, False);
}

void VirtualDisplay::click(int x, int y, int button) const
{
    move_pointer(x, y);
    press(button);
    release(button);
}

void VirtualDisplay::double_click(int x, int y) const
{
    constexpr unsigned long between_clicks_ms = 60;
    move_pointer(x, y);
    XTestFakeButtonEvent(connection_, 1, True, CurrentTime);
    XTestFakeButtonEvent(connection_, 1, False, CurrentTime);
    XTestFakeButtonEvent(connection_, 1, True, between_clicks_ms);
    XTestFakeButtonEvent(connection_, 1, False, CurrentTime);
    XSync(connection_, False);
}

void VirtualDisplay::drag(int from_x, int from_y, int to_x, int to_y) const
{
    move_pointer(from_x, from_y);
    press();
    constexpr int steps = 8;
    for (int step = 1; step <= steps; ++step)
        move_pointer(from_x + (to_x - from_x) * step / steps, from_y + (to_y - from_y) * step / steps);
    release();
}

void VirtualDisplay::key(const char* name, bool alt, bool control, bool shift) const
{
    auto code_of = [this](const char* key_name) { return XKeysymToKeycode(connection_, XStringToKeysym(key_name)); };
    if (alt)
        XTestFakeKeyEvent(connection_, code_of("Alt_L"), True, CurrentTime);
    if (control)
        XTestFakeKeyEvent(connection_, code_of("Control_L"), True, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(connection_, code_of("Shift_L"), True, CurrentTime);
    XTestFakeKeyEvent(connection_, code_of(name), True, CurrentTime);
    XTestFakeKeyEvent(connection_, code_of(name), False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(connection_, code_of("Shift_L"), False, CurrentTime);
    if (control)
        XTestFakeKeyEvent(connection_, code_of("Control_L"), False, CurrentTime);
    if (alt)
        XTestFakeKeyEvent(connection_, code_of("Alt_L"), False, CurrentTime);
    XSync(connection_, False);
}

std::vector<Rect> VirtualDisplay::mapped_windows() const
{
    std::vector<Rect> places;
    for (const Shown& shown : shown_windows())
        places.push_back(shown.place);
    return places;
}

std::vector<VirtualDisplay::Shown> VirtualDisplay::shown_windows() const
{
    std::vector<Shown> shown;
    Window root = DefaultRootWindow(connection_), parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(connection_, root, &root, &parent, &children, &count))
        return shown;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(connection_, children[i], &attributes) && attributes.map_state == IsViewable)
            shown.push_back(
                {children[i],
                 {attributes.x, attributes.y, attributes.x + attributes.width, attributes.y + attributes.height}});
    }
    if (children)
        XFree(children);
    return shown;
}

namespace {

// The top-level window under a point of the screen, the highest one.
Window window_at(Display* connection, int x, int y)
{
    Window root = DefaultRootWindow(connection), parent = 0, *children = nullptr, found = 0;
    unsigned count = 0;
    if (!XQueryTree(connection, root, &root, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(connection, children[i], &attributes) && attributes.map_state == IsViewable &&
            x >= attributes.x && x < attributes.x + attributes.width && y >= attributes.y &&
            y < attributes.y + attributes.height)
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

// The first named window, this one or one inside it, that is shown: a window manager's frame holds one.
Window named_within(Display* connection, Window window, int depth)
{
    char* name = nullptr;
    if (XFetchName(connection, window, &name) && name) {
        XFree(name);
        return window;
    }
    Window root = 0, parent = 0, *children = nullptr, found = 0;
    unsigned count = 0;
    if (depth == 0 || !XQueryTree(connection, window, &root, &parent, &children, &count))
        return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(connection, children[i], &attributes) && attributes.map_state == IsViewable)
            found = named_within(connection, children[i], depth - 1);
    }
    if (children)
        XFree(children);
    return found;
}

// The window inside a manager's frame that the manager manages: it carries WM_STATE. Some managers name the windows
// of their frames too.
Window managed_within(Display* connection, Window window, int depth)
{
    Atom wm_state = XInternAtom(connection, "WM_STATE", False), type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool managed = XGetWindowProperty(connection, window, wm_state, 0, 1, False, AnyPropertyType, &type, &format,
                                      &count, &after, &data) == Success &&
                   type != None;
    if (data)
        XFree(data);
    if (managed)
        return window;
    Window root = 0, parent = 0, *children = nullptr, found = 0;
    unsigned children_count = 0;
    if (depth == 0 || !XQueryTree(connection, window, &root, &parent, &children, &children_count))
        return 0;
    for (unsigned i = 0; i < children_count && !found; ++i)
        found = managed_within(connection, children[i], depth - 1);
    if (children)
        XFree(children);
    return found;
}

// The program's own window at a point: the top-level window there, or when a window manager framed it, the window
// that it manages inside the frame.
Window client_at(Display* connection, int x, int y)
{
    Window window = window_at(connection, x, y);
    if (!window)
        return 0;
    if (Window managed = managed_within(connection, window, 3))
        return managed;
    return named_within(connection, window, 3);
}

} // namespace

bool VirtualDisplay::managed_at(int x, int y) const
{
    Window top = window_at(connection_, x, y), client = client_at(connection_, x, y);
    return top && client && top != client;
}

bool VirtualDisplay::request_close(int x, int y) const
{
    Window window = client_at(connection_, x, y);
    if (!window)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(connection_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(connection_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(connection_, window, False, NoEventMask, &event);
    XSync(connection_, False);
    return true;
}

bool VirtualDisplay::configure(int x, int y, const Rect& to) const
{
    Window window = client_at(connection_, x, y);
    if (!window)
        return false;
    XMoveResizeWindow(connection_, window, to.left, to.top, unsigned(to.width()), unsigned(to.height()));
    XSync(connection_, False);
    return true;
}

std::string VirtualDisplay::title_at(int x, int y) const
{
    Window window = client_at(connection_, x, y);
    char* name = nullptr;
    if (!window || !XFetchName(connection_, window, &name) || !name)
        return "";
    std::string title = name;
    XFree(name);
    return title;
}

bool VirtualDisplay::maximized_at(int x, int y) const
{
    Window window = client_at(connection_, x, y);
    if (!window)
        return false;
    Atom state = XInternAtom(connection_, "_NET_WM_STATE", False);
    Atom vertical = XInternAtom(connection_, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    Atom horizontal = XInternAtom(connection_, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool both = false;
    if (XGetWindowProperty(connection_, window, state, 0, 32, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data && format == 32) {
        const auto* atoms = reinterpret_cast<const unsigned long*>(data);
        bool seen_vertical = false, seen_horizontal = false;
        for (unsigned long i = 0; i < count; ++i) {
            seen_vertical |= Atom(atoms[i]) == vertical;
            seen_horizontal |= Atom(atoms[i]) == horizontal;
        }
        both = seen_vertical && seen_horizontal;
    }
    if (data)
        XFree(data);
    return both;
}

bool VirtualDisplay::ask_maximized(int x, int y) const
{
    Window window = client_at(connection_, x, y);
    if (!window)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(connection_, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    constexpr long add = 1, from_a_pager = 2;
    event.xclient.data.l[0] = add;
    event.xclient.data.l[1] = long(XInternAtom(connection_, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    event.xclient.data.l[2] = long(XInternAtom(connection_, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    event.xclient.data.l[3] = from_a_pager;
    XSendEvent(connection_, DefaultRootWindow(connection_), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
    XSync(connection_, False);
    return true;
}

bool VirtualDisplay::keys_held_by_a_window() const
{
    Window focused = None;
    int revert = 0;
    XGetInputFocus(connection_, &focused, &revert);
    return focused != None && focused != PointerRoot;
}

void VirtualDisplay::hold_server() const
{
    XGrabServer(connection_);
    XSync(connection_, False);
}

void VirtualDisplay::release_server() const
{
    XUngrabServer(connection_);
    XSync(connection_, False);
}

WindowManager::WindowManager(const VirtualDisplay& display, Manager manager, const std::string& scratch)
{
    std::string program = find_program(manager == Manager::icewm ? "icewm" : "openbox");
    if (program.empty() || !display.ready())
        return;
    int output = -1;
    // Its output goes where the test's goes; the pipe that `spawn` makes sits on a descriptor that it never uses.
    constexpr int unused_descriptor = 9;
    std::vector<std::string> environment{"DISPLAY=" + display.name()};
    // icewm reads and writes its preferences in a folder of its own: a scratch one keeps the user's out of the test.
    if (manager == Manager::icewm && !scratch.empty())
        environment.push_back("ICEWM_PRIVCFG=" + scratch);
    pid_ = spawn({program}, environment, unused_descriptor, output);
    if (output >= 0)
        close(output);
    // The manager names the work area on the root window once it manages windows; the window that says that it
    // runs is named earlier, while a window mapped then can still go unmanaged.
    Display* connection = display.connection();
    Atom check = XInternAtom(connection, "_NET_WORKAREA", False);
    ready_ = wait_until([&] {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool found = XGetWindowProperty(connection, DefaultRootWindow(connection), check, 0, 4, False, XA_CARDINAL,
                                        &type, &format, &count, &after, &data) == Success &&
                     count == 4;
        if (data)
            XFree(data);
        return found;
    });
}

WindowManager::~WindowManager()
{
    if (pid_ > 0)
        end_process(pid_, 5000);
}

Program::Program(const VirtualDisplay& display, const std::string& config_home, std::vector<std::string> environment,
                 const std::string& folder, Splash splash, const std::vector<std::string>& arguments)
{
    errors_file_ = config_home + "-errors.txt"; // beside the settings, which a first start makes
    environment.push_back("XDG_CONFIG_HOME=" + config_home);
    environment.push_back("DISPLAY=" + display.name());
    environment.push_back("KSB_ANNOUNCE=1");
    std::vector<std::string> command{qz::test::built_file("bin/ksb")};
    if (splash == Splash::off)
        command.push_back("-NS");
    command.insert(command.end(), arguments.begin(), arguments.end());
    pid_ = spawn(command, environment, STDOUT_FILENO, output_, errors_file_, folder);
    announcement_ = read_line(output_, 30000);
    painted_ = announcement_.starts_with("painted");
}

Program::~Program()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0)
        close(output_);
}

ProgramExit Program::wait_exit(int bound_ms)
{
    ProgramExit result;
    if (pid_ <= 0)
        return result;
    int status = 0;
    bool ended = wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, bound_ms);
    if (!ended)
        return result;
    pid_ = -1;
    result.ended = true;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string Program::error_output() const
{
    std::string text;
    if (FILE* file = std::fopen(errors_file_.c_str(), "r")) {
        char buffer[512];
        while (std::size_t got = std::fread(buffer, 1, sizeof buffer, file))
            text.append(buffer, got);
        std::fclose(file);
    }
    return text;
}

bool wait_until(const std::function<bool()>& condition, int bound_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

Bitmap headless_frame(const std::string& config_home, const std::string& scratch, const std::string& screen)
{
    Bitmap frame;
    std::string file = scratch + "/headless-frame.png";
    std::remove(file.c_str());
    int output = -1;
    pid_t pid = spawn({qz::test::built_file("bin/ksb"), "-NS"},
                      {"XDG_CONFIG_HOME=" + config_home, "DISPLAY=", "KSB_FRAME_OUT=" + file, "KSB_SCREEN=" + screen},
                      STDOUT_FILENO, output);
    int status = 0;
    waitpid(pid, &status, 0);
    close(output);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        ide::host::read_png(file, frame);
    return frame;
}

int differing_pixels(const Bitmap& a, const Bitmap& b, const Rect& region, int offset_x, int offset_y)
{
    int differing = 0;
    for (int y = region.top; y < region.bottom; ++y)
        for (int x = region.left; x < region.right; ++x) {
            int bx = x + offset_x, by = y + offset_y;
            bool inside_a = x >= 0 && y >= 0 && x < a.width && y < a.height;
            bool inside_b = bx >= 0 && by >= 0 && bx < b.width && by < b.height;
            if (!inside_a || !inside_b || (a.at(x, y) & 0xFFFFFF) != (b.at(bx, by) & 0xFFFFFF))
                ++differing;
        }
    return differing;
}

TextPlace find_text(const Bitmap& picture, const Rect& region, const std::string& text, std::uint32_t colour)
{
    // The face of the menus and the main window: an 11-pixel font, as the class library makes it.
    static const ide::host::Font face(13);
    // The letters' coverage laid out as the canvas lays them, the most of any letter at each pixel.
    int pen = 0, top = 0, bottom = 0;
    for (unsigned char code : text) {
        const ide::host::Glyph& glyph = face.glyph(code);
        top = std::min(top, face.ascent() - glyph.top);
        bottom = std::max(bottom, face.ascent() - glyph.top + glyph.height);
        pen += glyph.advance;
    }
    int width = pen + 4, height = bottom - top;
    std::vector<unsigned> coverage(std::size_t(width * height), 0);
    pen = 0;
    for (unsigned char code : text) {
        const ide::host::Glyph& glyph = face.glyph(code);
        for (int row = 0; row < glyph.height; ++row)
            for (int column = 0; column < glyph.width; ++column) {
                int x = pen + glyph.left + column, y = face.ascent() - glyph.top + row - top;
                if (x >= 0 && x < width && y >= 0 && y < height) {
                    unsigned& cell = coverage[std::size_t(y * width + x)];
                    cell = std::max(cell, unsigned(glyph.coverage[std::size_t(row * glyph.width + column)]));
                }
            }
        pen += glyph.advance;
    }
    // The text drawn as the program draws it, on the paper found left of each place that is tried; every pixel
    // that a letter touches must be the same.
    std::vector<std::pair<int, int>> touched;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (coverage[std::size_t(y * width + x)] > 0)
                touched.push_back({x, y});
    std::map<std::uint32_t, Bitmap> drawn;
    auto drawn_on = [&](std::uint32_t paper) -> const Bitmap& {
        Bitmap& picture_of_text = drawn[paper];
        if (picture_of_text.width == 0) {
            picture_of_text.resize(width, height, paper);
            ide::host::Canvas canvas(picture_of_text);
            canvas.set_font(&face,
                            ide::host::rgb(int(colour >> 16 & 0xFF), int(colour >> 8 & 0xFF), int(colour & 0xFF)));
            canvas.text_out(0, -top, text);
        }
        return picture_of_text;
    };
    for (int y = std::max(region.top, 0); y + height <= std::min(region.bottom, picture.height); ++y)
        for (int x = std::max(region.left, 1); x + width <= std::min(region.right, picture.width); ++x) {
            std::uint32_t paper = picture.at(x - 1, y) & 0xFFFFFF;
            if (paper == colour)
                continue;
            const Bitmap& expected = drawn_on(paper);
            bool matches = true;
            for (auto [tx, ty] : touched)
                if ((picture.at(x + tx, y + ty) & 0xFFFFFF) != expected.at(tx, ty)) {
                    matches = false;
                    break;
                }
            if (matches)
                return {x, y, pen, height};
        }
    return {};
}

bool choose_from_menu_bar(const VirtualDisplay& display, const Rect& bars, const std::string& top,
                          const std::string& item)
{
    TextPlace caption = find_text(display.screenshot(), bars, top);
    if (!caption.found())
        return false;
    std::vector<VirtualDisplay::Shown> before = display.shown_windows();
    auto opened = [&] {
        for (const VirtualDisplay::Shown& shown : display.shown_windows())
            if (std::none_of(before.begin(), before.end(), [&](auto& old) { return old.window == shown.window; }))
                return shown.place;
        return Rect{};
    };
    display.click(caption.centre_x(), caption.centre_y());
    Rect menu;
    // A menu's window is shown before it is drawn.
    if (!wait_until([&] { return !(menu = opened()).empty() && find_text(display.screenshot(), menu, item).found(); }))
        return false;
    TextPlace place = find_text(display.screenshot(), menu, item);
    display.click(place.centre_x(), place.centre_y());
    // The menu closes once its item runs.
    return wait_until([&] {
        std::vector<VirtualDisplay::Shown> now = display.shown_windows();
        return std::none_of(now.begin(), now.end(), [&](auto& shown) { return shown.place == menu; });
    });
}

std::string close_stand_ins_by_keys(const VirtualDisplay& display, const Rect& bars,
                                    const std::function<std::pair<int, int>(const Rect&)>& pointer)
{
    for (const char* title : {"Object Inspector", "Project Manager", "Alignment Palette", "Component List"})
        for (const char* key : {"Escape", "Return", "space"}) {
            std::string step = std::string(title) + " and " + key;
            std::vector<VirtualDisplay::Shown> before = display.shown_windows();
            if (!choose_from_menu_bar(display, bars, "View", title))
                return step + ": the View menu did not run it";
            Rect shown;
            bool opened = wait_until([&] {
                shown = {};
                for (const VirtualDisplay::Shown& now : display.shown_windows())
                    if (std::none_of(before.begin(), before.end(),
                                     [&](auto& old) { return old.window == now.window; })) {
                        shown = now.place;
                        break;
                    }
                return !shown.empty() && find_text(display.screenshot(), shown, "Close").found();
            });
            if (!opened)
                return step + ": no window";
            auto [x, y] = pointer(shown);
            display.move_pointer(x, y);
            display.key(key);
            if (!wait_until([&] { return display.shown_windows().size() == before.size(); }))
                return step + ": the window stays";
        }
    return {};
}

} // namespace ksb::screen
