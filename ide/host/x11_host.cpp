// Top-level windows on an X display through plain Xlib. Frames arrive as finished pixels and go to the server with
// XPutImage; the host asks the window manager for no decoration, because the class library draws the frame and its
// caption buttons itself. The window manager still hears the sizes a window can take, and is asked to minimise and
// maximise it.
#include "ide/host/window_host.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace ide::host {

namespace {

unsigned virtual_key(KeySym symbol)
{
    if (symbol >= XK_a && symbol <= XK_z)
        return unsigned(symbol - XK_a + 'A');
    if ((symbol >= XK_A && symbol <= XK_Z) || (symbol >= XK_0 && symbol <= XK_9))
        return unsigned(symbol);
    if (symbol >= XK_F1 && symbol <= XK_F12)
        return unsigned(0x70 + symbol - XK_F1);
    switch (symbol) {
    case XK_Return: return 0x0D;
    case XK_space: return 0x20;
    case XK_BackSpace: return 0x08;
    case XK_Escape: return 0x1B;
    case XK_Tab: return 0x09;
    case XK_Left: return 0x25;
    case XK_Up: return 0x26;
    case XK_Right: return 0x27;
    case XK_Down: return 0x28;
    default: return 0;
    }
}

// How a true-colour visual packs a pixel: for each channel its mask, the shift to its lowest bit and its width.
struct PixelFormat {
    struct Channel {
        unsigned long mask;
        int shift, bits;
    } red, green, blue;
    explicit PixelFormat(const Visual* visual)
        : red(channel(visual->red_mask)), green(channel(visual->green_mask)), blue(channel(visual->blue_mask))
    {
    }
    static Channel channel(unsigned long mask)
    {
        if (mask == 0)
            return {0, 0, 0};
        int shift = __builtin_ctzl(mask);
        return {mask, shift, __builtin_popcountl(mask)};
    }
    static unsigned long place(unsigned value, const Channel& channel)
    {
        return (static_cast<unsigned long>(value >> (8 - std::min(channel.bits, 8))) << channel.shift) & channel.mask;
    }
    // From 0x00RRGGBB.
    unsigned long pixel(std::uint32_t rgb) const
    {
        return place(rgb >> 16 & 0xFF, red) | place(rgb >> 8 & 0xFF, green) | place(rgb & 0xFF, blue);
    }
};

// A display of colour maps (8 bits a pixel, say) holds far fewer colours than a frame has: the edges of its letters
// alone have hundreds. The program takes a cube of five levels of each primary in the screen's default map, so that
// any colour has an entry within an eighth of the scale in each channel, and a ramp of sixteen greys, for the greys of
// the windows; the colours that cover most of each window (its faces and edges) take entries of their own while the
// map has room, a few for each window, and every other colour takes the nearest entry that the program holds. A
// picture of many colours thus leaves room for the windows that come after it.
class ColourMap {
public:
    ColourMap(Display* display, Colormap map) : display_(display), map_(map)
    {
        // Of the 256 entries of a map, a server keeps some for itself: the cube and the ramp take about 140.
        constexpr int levels = 5, greys = 16;
        auto level = [](int index, int count) { return std::uint32_t(index * 255 / (count - 1)); };
        for (int r = 0; r < levels && !full_; ++r)
            for (int g = 0; g < levels && !full_; ++g)
                for (int b = 0; b < levels && !full_; ++b) {
                    int allowance = 1;
                    pixel(level(r, levels) << 16 | level(g, levels) << 8 | level(b, levels), allowance);
                }
        for (int i = 0; i < greys && !full_; ++i) {
            int allowance = 1;
            std::uint32_t grey = level(i, greys);
            pixel(grey << 16 | grey << 8 | grey, allowance);
        }
    }
    // Gives the colours that cover most of a frame their entries first, while `allowance` lasts.
    void take_main_colours(const Bitmap& frame, int& allowance)
    {
        if (allowance <= 0 || full_)
            return;
        std::unordered_map<std::uint32_t, int> counts;
        for (std::uint32_t value : frame.pixels)
            if (!pixels_.count(value & 0xFFFFFF))
                ++counts[value & 0xFFFFFF];
        std::vector<std::pair<int, std::uint32_t>> by_count;
        for (auto& [rgb, count] : counts)
            by_count.push_back({count, rgb});
        std::sort(by_count.begin(), by_count.end(), std::greater<>());
        for (std::size_t i = 0; i < by_count.size() && allowance > 0 && !full_; ++i)
            pixel(by_count[i].second, allowance);
    }
    // How many colours of its own a window takes beyond the cube.
    static constexpr int own_colours = 10;
    ~ColourMap()
    {
        std::vector<unsigned long> pixels;
        for (auto& [rgb, pixel] : held_)
            pixels.push_back(pixel);
        if (!pixels.empty())
            XFreeColors(display_, map_, pixels.data(), int(pixels.size()), 0);
    }
    ColourMap(const ColourMap&) = delete;
    ColourMap& operator=(const ColourMap&) = delete;

    // The entry for a colour; a new entry only while `allowance` lasts, which it uses up.
    unsigned long pixel(std::uint32_t rgb, int& allowance)
    {
        rgb &= 0xFFFFFF;
        if (auto found = pixels_.find(rgb); found != pixels_.end())
            return found->second;
        if (full_ || allowance <= 0)
            return pixels_[rgb] = nearest(rgb);
        --allowance;
        return pixels_[rgb] = allocate(rgb);
    }

private:
    unsigned long allocate(std::uint32_t rgb)
    {
        XColor colour{};
        colour.red = static_cast<unsigned short>((rgb >> 16 & 0xFF) * 257);
        colour.green = static_cast<unsigned short>((rgb >> 8 & 0xFF) * 257);
        colour.blue = static_cast<unsigned short>((rgb & 0xFF) * 257);
        colour.flags = DoRed | DoGreen | DoBlue;
        if (!XAllocColor(display_, map_, &colour)) {
            full_ = true;
            return nearest(rgb);
        }
        std::uint32_t given = std::uint32_t(colour.red >> 8) << 16 | std::uint32_t(colour.green >> 8) << 8 |
                              std::uint32_t(colour.blue >> 8);
        held_.push_back({given, colour.pixel});
        return colour.pixel;
    }
    unsigned long nearest(std::uint32_t rgb) const
    {
        auto channel = [](std::uint32_t value, int shift) { return int(value >> shift & 0xFF); };
        unsigned long best = BlackPixel(display_, DefaultScreen(display_));
        long best_distance = -1;
        for (auto& [held, pixel] : held_) {
            long distance = 0;
            for (int shift : {16, 8, 0}) {
                long d = channel(held, shift) - channel(rgb, shift);
                distance += d * d;
            }
            if (best_distance < 0 || distance < best_distance)
                best_distance = distance, best = pixel;
        }
        return best;
    }

    Display* display_;
    Colormap map_;
    std::unordered_map<std::uint32_t, unsigned long> pixels_;
    std::vector<std::pair<std::uint32_t, unsigned long>> held_; // colours allocated, as the map holds them
    bool full_ = false;
};

bool true_colour(const Visual* visual)
{
    return visual->c_class == TrueColor;
}

// A protocol error about one request (a window that went, say) is no reason to end the program, as Xlib's default
// handler would.
int ignore_protocol_error(Display*, XErrorEvent*)
{
    return 0;
}

class X11Host final : public WindowHost {
public:
    explicit X11Host(Display* display) : display_(display)
    {
        screen_number_ = DefaultScreen(display_);
        XSetErrorHandler(ignore_protocol_error);
        delete_window_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        motif_hints_ = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
        wm_state_ = XInternAtom(display_, "_NET_WM_STATE", False);
        maximized_vert_ = XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_VERT", False);
        maximized_horz_ = XInternAtom(display_, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
        supporting_check_ = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
        if (!true_colour(DefaultVisual(display_, screen_number_)))
            colours_ = std::make_unique<ColourMap>(display_, DefaultColormap(display_, screen_number_));
    }
    ~X11Host() override
    {
        for (auto& [id, window] : windows_)
            XDestroyWindow(display_, window);
        colours_.reset();
        XCloseDisplay(display_);
    }

    ScreenInfo screen() const override
    {
        ScreenInfo info;
        info.width = DisplayWidth(display_, screen_number_);
        info.height = DisplayHeight(display_, screen_number_);
        info.bits_per_pixel = DefaultDepth(display_, screen_number_);
        info.planes = 1;
        return info;
    }

    int create_window(const Rect& bounds, bool popup, std::string_view title) override
    {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = popup ? True : False;
        attributes.background_pixmap = None;
        attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                                LeaveWindowMask | KeyPressMask | StructureNotifyMask | PropertyChangeMask;
        Window window = XCreateWindow(display_, RootWindow(display_, screen_number_), bounds.left, bounds.top,
                                      unsigned(std::max(bounds.width(), 1)), unsigned(std::max(bounds.height(), 1)), 0,
                                      CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixmap | CWEventMask, &attributes);
        XSetWMProtocols(display_, window, &delete_window_, 1);
        long hints[5] = {2, 0, 0, 0, 0}; // decorations given, none of them
        XChangeProperty(display_, window, motif_hints_, motif_hints_, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(hints), 5);
        int id = ++last_id_;
        windows_[id] = window;
        limits_[id] = {};
        write_size_hints(id);
        set_title(id, title);
        return id;
    }
    void destroy_window(int id) override
    {
        if (auto found = windows_.find(id); found != windows_.end()) {
            XDestroyWindow(display_, found->second);
            windows_.erase(found);
            frames_.erase(id);
            requested_.erase(id);
            limits_.erase(id);
        }
    }
    void set_bounds(int id, const Rect& bounds) override
    {
        auto& asked = requested_[id];
        asked.push_back(bounds);
        if (asked.size() > 16)
            asked.pop_front();
        if (auto found = windows_.find(id); found != windows_.end())
            XMoveResizeWindow(display_, found->second, bounds.left, bounds.top, unsigned(std::max(bounds.width(), 1)),
                              unsigned(std::max(bounds.height(), 1)));
    }
    void set_title(int id, std::string_view title) override
    {
        if (auto found = windows_.find(id); found != windows_.end()) {
            std::string text(title);
            XStoreName(display_, found->second, text.c_str());
        }
    }
    void show(int id, bool visible) override
    {
        auto found = windows_.find(id);
        if (found == windows_.end())
            return;
        if (visible) {
            XMapRaised(display_, found->second);
            // Pixels sent before the window was mapped are gone: send the last frame again once it is.
            XSync(display_, False);
            if (frames_.count(id))
                put(id, found->second);
        } else {
            XUnmapWindow(display_, found->second);
        }
    }
    void present(int id, const Bitmap& frame) override
    {
        auto found = windows_.find(id);
        if (found == windows_.end() || frame.width == 0 || frame.height == 0)
            return;
        frames_[id] = frame;
        put(id, found->second);
    }
    bool next_event(HostEvent& event, bool wait, int wake_fd) override
    {
        while (true) {
            if (XPending(display_) == 0) {
                if (!wait)
                    return false;
                XFlush(display_);
                pollfd descriptors[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd, POLLIN, 0}};
                poll(descriptors, wake_fd >= 0 ? 2 : 1, -1);
                if (wake_fd >= 0 && descriptors[1].revents != 0 && XPending(display_) == 0)
                    return false;
                continue;
            }
            XEvent x;
            XNextEvent(display_, &x);
            if (translate(x, event))
                return true;
        }
    }
    void flush() override { XSync(display_, False); }
    bool input_waiting() override { return XPending(display_) > 0; }
    void grab_input(int id) override
    {
        auto found = windows_.find(id);
        if (found == windows_.end())
            return;
        // Events in the program's own windows still go to them; everything else comes to the grabbing window.
        XGrabPointer(display_, found->second, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                     GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
        XGrabKeyboard(display_, found->second, True, GrabModeAsync, GrabModeAsync, CurrentTime);
    }
    void release_input() override
    {
        XUngrabPointer(display_, CurrentTime);
        XUngrabKeyboard(display_, CurrentTime);
    }
    void focus(int id) override
    {
        if (auto found = windows_.find(id); found != windows_.end())
            XSetInputFocus(display_, found->second, RevertToPointerRoot, CurrentTime);
    }
    int focused_window() const override
    {
        Window focused = None;
        int revert = 0;
        XGetInputFocus(display_, &focused, &revert);
        return id_of(focused);
    }
    int connection_fd() const override { return ConnectionNumber(display_); }
    void set_size_limits(int id, int min_width, int min_height, int max_width, int max_height) override
    {
        if (!windows_.count(id))
            return;
        SizeLimits limits{min_width, min_height, max_width, max_height};
        if (limits_[id] == limits)
            return;
        limits_[id] = limits;
        write_size_hints(id);
    }
    bool window_manager_running() const override
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool running = XGetWindowProperty(display_, RootWindow(display_, screen_number_), supporting_check_, 0, 1,
                                          False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
                       type == XA_WINDOW && count == 1;
        if (data)
            XFree(data);
        return running;
    }
    void minimize(int id) override
    {
        if (auto found = windows_.find(id); found != windows_.end())
            XIconifyWindow(display_, found->second, screen_number_);
    }
    void toggle_maximized(int id) override
    {
        // Toggled rather than set: the manager knows the state for sure.
        if (auto found = windows_.find(id); found != windows_.end())
            ask_maximized(found->second, StateChange::toggle);
    }
    void maximize(int id) override
    {
        // Sent after the window's map request, the request reaches a manager once it manages the window.
        if (auto found = windows_.find(id); found != windows_.end())
            ask_maximized(found->second, StateChange::add);
    }

private:
    enum class StateChange : long { remove = 0, add = 1, toggle = 2 };
    void ask_maximized(Window window, StateChange change)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = wm_state_;
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(change);
        event.xclient.data.l[1] = long(maximized_vert_);
        event.xclient.data.l[2] = long(maximized_horz_);
        event.xclient.data.l[3] = 1; // from a program
        XSendEvent(display_, RootWindow(display_, screen_number_), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(display_);
    }

    struct SizeLimits {
        int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
        bool operator==(const SizeLimits&) const = default;
    };

    // The place that the program asked for, and the sizes that the window can take.
    void write_size_hints(int id)
    {
        auto found = windows_.find(id);
        if (found == windows_.end())
            return;
        const SizeLimits& limits = limits_[id];
        XSizeHints size{};
        size.flags = PPosition | USPosition;
        if (limits.min_width > 0 || limits.min_height > 0) {
            size.flags |= PMinSize;
            size.min_width = std::max(limits.min_width, 1), size.min_height = std::max(limits.min_height, 1);
        }
        if (limits.max_width > 0 || limits.max_height > 0) {
            constexpr int unbounded = 32767;
            size.flags |= PMaxSize;
            size.max_width = limits.max_width > 0 ? limits.max_width : unbounded;
            size.max_height = limits.max_height > 0 ? limits.max_height : unbounded;
        }
        XSetWMNormalHints(display_, found->second, &size);
    }

    // Whether the window manager shows the window maximised in both directions.
    bool maximized(Window window) const
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        bool vertical = false, horizontal = false;
        if (XGetWindowProperty(display_, window, wm_state_, 0, 32, False, XA_ATOM, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 32) {
            const auto* atoms = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i) {
                vertical |= Atom(atoms[i]) == maximized_vert_;
                horizontal |= Atom(atoms[i]) == maximized_horz_;
            }
        }
        if (data)
            XFree(data);
        return vertical && horizontal;
    }

    int id_of(Window window) const
    {
        for (auto& [id, w] : windows_)
            if (w == window)
                return id;
        return 0;
    }

    void put(int id, Window window)
    {
        const Bitmap& frame = frames_[id];
        Visual* visual = DefaultVisual(display_, screen_number_);
        int depth = DefaultDepth(display_, screen_number_);
        XImage* image = XCreateImage(display_, visual, unsigned(depth), ZPixmap, 0, nullptr, unsigned(frame.width),
                                     unsigned(frame.height), 32, 0);
        image->data = static_cast<char*>(std::malloc(std::size_t(image->bytes_per_line) * std::size_t(frame.height)));
        if (colours_) {
            int& allowance = colour_allowance_.try_emplace(id, ColourMap::own_colours).first->second;
            colours_->take_main_colours(frame, allowance);
            for (int y = 0; y < frame.height; ++y)
                for (int x = 0; x < frame.width; ++x)
                    XPutPixel(image, x, y, colours_->pixel(frame.at(x, y), allowance));
        } else if (image->bits_per_pixel == 32 && visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
                   visual->blue_mask == 0xFF) {
            for (int y = 0; y < frame.height; ++y)
                std::memcpy(image->data + std::ptrdiff_t(y) * image->bytes_per_line,
                            frame.pixels.data() + std::ptrdiff_t(y) * frame.width, std::size_t(frame.width) * 4);
        } else {
            // Any other true-colour layout (16 bits a pixel, say): each channel scaled into its mask.
            PixelFormat format(visual);
            for (int y = 0; y < frame.height; ++y)
                for (int x = 0; x < frame.width; ++x)
                    XPutPixel(image, x, y, format.pixel(frame.at(x, y)));
        }
        GC gc = DefaultGC(display_, screen_number_);
        XPutImage(display_, window, gc, image, 0, 0, 0, 0, unsigned(frame.width), unsigned(frame.height));
        XDestroyImage(image);
    }

    bool translate(XEvent& x, HostEvent& event)
    {
        event = {};
        event.window = id_of(x.xany.window);
        if (event.window == 0)
            return false;
        switch (x.type) {
        case Expose:
            if (x.xexpose.count == 0 && frames_.count(event.window))
                put(event.window, x.xany.window);
            return false;
        case ButtonPress:
        case ButtonRelease:
            event.kind = x.type == ButtonPress ? EventKind::mouse_down : EventKind::mouse_up;
            event.x = x.xbutton.x, event.y = x.xbutton.y;
            event.on_screen_known = true;
            event.screen_x = x.xbutton.x_root, event.screen_y = x.xbutton.y_root;
            event.button = int(x.xbutton.button);
            event.shift = x.xbutton.state & ShiftMask;
            event.control = x.xbutton.state & ControlMask;
            return event.button <= 3;
        case MotionNotify:
            event.kind = EventKind::mouse_move;
            event.x = x.xmotion.x, event.y = x.xmotion.y;
            event.on_screen_known = true;
            event.screen_x = x.xmotion.x_root, event.screen_y = x.xmotion.y_root;
            return true;
        case LeaveNotify:
            // A grab that a menu takes moves the pointer nowhere.
            if (x.xcrossing.mode != NotifyNormal)
                return false;
            event.kind = EventKind::mouse_leave;
            return true;
        case KeyPress: {
            event.kind = EventKind::key_down;
            event.key = virtual_key(XLookupKeysym(&x.xkey, 0));
            event.shift = x.xkey.state & ShiftMask;
            event.control = x.xkey.state & ControlMask;
            event.alt = x.xkey.state & Mod1Mask;
            char typed[8];
            KeySym symbol;
            if (XLookupString(&x.xkey, typed, sizeof typed, &symbol, nullptr) == 1 && typed[0] >= ' ' && typed[0] < 127)
                event.text = typed[0];
            return event.key != 0 || event.text != 0;
        }
        case ConfigureNotify: {
            // A window manager that reparents reports the place inside its frame; the place on the screen counts.
            int screen_x = x.xconfigure.x, screen_y = x.xconfigure.y;
            Window child;
            XTranslateCoordinates(display_, x.xconfigure.window, RootWindow(display_, screen_number_), 0, 0, &screen_x,
                                  &screen_y, &child);
            event.kind = EventKind::configure;
            event.x = screen_x, event.y = screen_y;
            event.width = x.xconfigure.width, event.height = x.xconfigure.height;
            // The answer to a place that the program asked for itself tells it nothing new; the places asked for
            // before it are past. A place of the manager's own makes them all past: a window mapped maximised, say,
            // never goes to the place that it asked for, and a restore later takes it there.
            auto& asked = requested_[event.window];
            Rect place{event.x, event.y, event.x + event.width, event.y + event.height};
            if (auto answered = std::find(asked.begin(), asked.end(), place); answered != asked.end()) {
                asked.erase(asked.begin(), answered + 1);
                return false;
            }
            asked.clear();
            return true;
        }
        case PropertyNotify:
            if (x.xproperty.atom != wm_state_)
                return false;
            event.kind = EventKind::state;
            event.maximized = maximized(x.xproperty.window);
            return true;
        case ClientMessage:
            if (Atom(x.xclient.data.l[0]) != delete_window_)
                return false;
            event.kind = EventKind::close_request;
            return true;
        default: return false;
        }
    }

    Display* display_;
    int screen_number_ = 0;
    Atom delete_window_, motif_hints_, wm_state_, maximized_vert_, maximized_horz_, supporting_check_;
    std::map<int, Window> windows_;
    std::map<int, Bitmap> frames_;
    std::map<int, std::deque<Rect>> requested_; // places asked for and not yet confirmed, for each window
    std::map<int, SizeLimits> limits_;
    std::unique_ptr<ColourMap> colours_;  // on a display of colour maps
    std::map<int, int> colour_allowance_; // the colours of its own that each window may still take
    int last_id_ = 0;
};

} // namespace

std::unique_ptr<WindowHost> make_x11_host(const char* display_name)
{
    Display* display = XOpenDisplay(display_name);
    if (!display)
        return nullptr;
    // Frames are true-colour pixels: a true-colour display shows them as they are, one of colour maps through its
    // default map. A display whose visual decomposes each pixel into maps of its own is not drawn on.
    const Visual* visual = DefaultVisual(display, DefaultScreen(display));
    int depth = DefaultDepth(display, DefaultScreen(display));
    if (visual->c_class == DirectColor) {
        XCloseDisplay(display);
        throw std::runtime_error("the display " + std::string(display_name) + " has " + std::to_string(depth) +
                                 " bits a pixel of direct colour, which the IDE cannot draw on");
    }
    return std::make_unique<X11Host>(display);
}

} // namespace ide::host
