// The host without a display: windows are records, frames are kept, input comes from a queue that tests fill.
#include "ide/host/window_host.h"

#include <deque>
#include <map>
#include <poll.h>

namespace ide::host {

namespace {

struct Window {
    Rect bounds;
    bool popup = false, visible = false;
    std::string title;
    Bitmap frame;
    int stacking = 0;
};

class HeadlessHost final : public WindowHost, public HeadlessScreen {
public:
    explicit HeadlessHost(const ScreenInfo& screen) : screen_(screen) {}

    ScreenInfo screen() const override { return screen_; }
    void set_screen(const ScreenInfo& screen) override { screen_ = screen; }

    int create_window(const Rect& bounds, bool popup, std::string_view title) override
    {
        int id = ++last_id_;
        auto& window = windows_[id];
        window.bounds = bounds;
        window.popup = popup;
        window.title = title;
        return id;
    }
    void destroy_window(int window) override { windows_.erase(window); }
    void set_bounds(int window, const Rect& bounds) override
    {
        if (auto found = windows_.find(window); found != windows_.end())
            found->second.bounds = bounds;
    }
    void set_title(int window, std::string_view title) override
    {
        if (auto found = windows_.find(window); found != windows_.end())
            found->second.title = title;
    }
    void show(int window, bool visible) override
    {
        if (auto found = windows_.find(window); found != windows_.end()) {
            found->second.visible = visible;
            if (visible)
                found->second.stacking = ++last_stacking_;
        }
    }
    void present(int window, const Bitmap& frame) override
    {
        if (auto found = windows_.find(window); found != windows_.end())
            found->second.frame = frame;
    }
    bool next_event(HostEvent& event, bool wait, int wake_fd) override
    {
        if (!events_.empty()) {
            event = events_.front();
            events_.pop_front();
            return true;
        }
        if (wait && wake_fd >= 0) {
            pollfd descriptor{wake_fd, POLLIN, 0};
            poll(&descriptor, 1, -1);
        }
        return false;
    }

    Bitmap compose() const override
    {
        Bitmap screen;
        screen.resize(screen_.width, screen_.height, pixel_of(rgb(0, 128, 128)));
        std::multimap<std::pair<bool, int>, const Window*> order;
        for (auto& [id, window] : windows_)
            if (window.visible)
                order.emplace(std::pair{window.popup, window.stacking}, &window);
        Canvas canvas(screen);
        for (auto& [key, window] : order)
            canvas.draw_bitmap(window->bounds.left, window->bounds.top, window->frame);
        return screen;
    }
    const Bitmap* frame(int window) const override
    {
        auto found = windows_.find(window);
        return found == windows_.end() ? nullptr : &found->second.frame;
    }
    Rect bounds(int window) const override
    {
        auto found = windows_.find(window);
        return found == windows_.end() ? Rect{} : found->second.bounds;
    }
    bool visible(int window) const override
    {
        auto found = windows_.find(window);
        return found != windows_.end() && found->second.visible;
    }
    int window_count() const override { return int(windows_.size()); }
    int next_window() const override { return last_id_ + 1; }
    void queue(const HostEvent& event) override { events_.push_back(event); }

private:
    ScreenInfo screen_;
    std::map<int, Window> windows_;
    std::deque<HostEvent> events_;
    int last_id_ = 0, last_stacking_ = 0;
};

} // namespace

std::unique_ptr<WindowHost> make_headless_host(const ScreenInfo& screen)
{
    return std::make_unique<HeadlessHost>(screen);
}

} // namespace ide::host
