// Controls: windowless objects with a place in their parent, drawn on the canvas of the form that holds them. Only
// forms and pop-ups own a window of the host.
#pragma once

#include "ide/ocl/actions.h"
#include "ide/ocl/classes.h"
#include "ide/ocl/graphics.h"
#include "ide/ocl/messages.h"

#include <functional>
#include <vector>

namespace ocl {

class TWinControl;
class TCustomForm;
class TPopupMenu;
class TBasicAction;
class TCustomAction;

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

struct TPoint {
    int x = 0, y = 0;
    bool operator==(const TPoint&) const = default;
};

enum class TMouseButton { mbLeft, mbRight, mbMiddle };

// An object that a dragged control carries while it is docked somewhere else.
class TDragDockObject : public TObject {
public:
    std::string_view class_name() const override { return "TDragDockObject"; }
    class TControl* control = nullptr;
};

using TMouseEvent = std::function<void(TObject* sender, TMouseButton button, int x, int y)>;
using TMouseMoveEvent = std::function<void(TObject* sender, int x, int y)>;
using TEndDragEvent = std::function<void(TObject* sender, TObject* target, int x, int y)>;
using TStartDockEvent = std::function<void(TObject* sender, TDragDockObject*& drag_object)>;
using TGetSiteInfoEvent =
    std::function<void(TObject* sender, TControl* dock_client, Rect& influence, TPoint mouse, bool& can_dock)>;
using TDockOverEvent = std::function<void(TObject* sender, TDragDockObject* source, int x, int y, bool& accept)>;
using THelpEvent = std::function<bool(int command, int data, bool& call_help)>;

class TControl : public TComponent, public TControlLink {
public:
    explicit TControl(TComponent* owner);
    ~TControl() override;
    std::string_view class_name() const override { return "TControl"; }

    TWinControl* parent() const { return parent_; }
    virtual void set_parent(TWinControl* parent);

    int left() const { return left_; }
    int top() const { return top_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int right() const { return left_ + width_; }
    int bottom() const { return top_ + height_; }
    Rect bounds_rect() const { return {left_, top_, left_ + width_, top_ + height_}; }
    virtual void set_bounds(int left, int top, int width, int height);
    void set_left(int value) { set_bounds(value, top_, width_, height_); }
    void set_top(int value) { set_bounds(left_, value, width_, height_); }
    void set_width(int value) { set_bounds(left_, top_, value, height_); }
    void set_height(int value) { set_bounds(left_, top_, width_, value); }
    virtual int client_width() const { return width_; }
    virtual int client_height() const { return height_; }

    bool visible() const { return visible_; }
    virtual void set_visible(bool visible);
    // Visible itself and in every parent up to its form.
    bool showing() const;
    bool enabled() const;
    void set_enabled(bool enabled) { enabled_ = enabled, invalidate(); }
    virtual std::string caption() const { return caption_; }
    virtual void set_caption(const std::string& caption);
    TAlign align() const { return align_; }
    void set_align(TAlign align);

    TFont font;
    TColor color = clBtnFace;
    std::string hint;
    bool show_hint = true; // whether the pointer resting on the control shows its hint
    // The hint for the place (x, y) of the control: its own, else its action's; empty for none.
    virtual std::string hint_at(int x, int y) const;
    int help_context = 0;
    TPopupMenu* popup_menu = nullptr;
    bool auto_size = false;
    int min_height = 0, max_height = 0, min_width = 0, max_width = 0;

    TBasicAction* action() const { return action_; }
    virtual void set_action(TBasicAction* action);

    TNotifyEvent on_click;
    TMouseEvent on_mouse_down, on_mouse_up;
    TMouseMoveEvent on_mouse_move;
    TEndDragEvent on_end_dock;
    TStartDockEvent on_start_dock;
    bool floating() const;
    // A dockable control: floating it moves it into a floating host window of its own.
    bool dockable = false;
    // Moves the control into a new floating host at `screen_rect`; the control keeps its size.
    virtual void manual_float(const Rect& screen_rect);
    // Moves the control into the site `site` at (x, y) in its client coordinates.
    virtual void manual_dock(TWinControl* site, int x, int y);

    // Points between this control's coordinates and the screen's.
    TPoint client_to_screen(TPoint point) const;
    TPoint screen_to_client(TPoint point) const;
    TCustomForm* form() const;

    void invalidate();
    virtual void paint(host::Canvas& canvas);
    virtual void click();
    virtual void mouse_down(TMouseButton button, int x, int y);
    // A key while this control has the keys: the virtual key and the character it types (0 for none); true when
    // the control took it.
    virtual bool key_press(unsigned, char) { return false; }
    // Whether Tab stops at the control to give it the keys.
    virtual bool tab_stop() const { return false; }
    virtual void mouse_move(int x, int y);
    virtual void mouse_up(TMouseButton button, int x, int y);
    // The pointer left the control.
    virtual void mouse_leave() {}
    // Messages sent to the control; the default handles nothing.
    virtual void window_proc(TMessage& message);
    std::intptr_t perform(std::uint32_t msg, std::intptr_t wparam = 0, std::intptr_t lparam = 0);
    // Called by an action that this control shows when the action changes.
    void action_changed() override { invalidate(); }

    bool read_property(std::string_view property, const Value& value, TReader& reader) override;
    void write_properties(TWriter& writer) const override;
    void notification(TComponent* component) override;

protected:
    // Moves and sizes this control alone: a container's own children are not aligned again.
    void place(int left, int top, int width, int height);
    TWinControl* parent_ = nullptr;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    bool visible_ = true;
    bool enabled_ = true;
    std::string caption_;
    TAlign align_ = TAlign::alNone;
    TBasicAction* action_ = nullptr;

    friend class TWinControl;
};

class TWinControl : public TControl {
public:
    explicit TWinControl(TComponent* owner);
    ~TWinControl() override;
    std::string_view class_name() const override { return "TWinControl"; }

    const std::vector<TControl*>& controls() const { return controls_; }
    int control_count() const { return int(controls_.size()); }
    void insert_control(TControl* control);
    void remove_control(TControl* control);
    // The deepest visible control at (x, y) in this control's client coordinates; this control when no child is.
    // A control that draws over its children (the arrows of a scroller) keeps those places for itself.
    virtual TControl* control_at(int x, int y);
    // Lays out aligned children and lets auto-sizing children settle.
    virtual void align_controls();
    void disable_align() { ++align_disabled_; }
    void enable_align();
    virtual void control_resized(TControl*) {}
    // A floating host window, which holds one docked control.
    virtual bool is_floating_host() const { return false; }
    // Offsets of the client area inside the control.
    virtual TPoint client_origin() const { return {}; }

    TGetSiteInfoEvent on_get_site_info;
    TDockOverEvent on_dock_over;
    bool dock_site = false;

    void paint(host::Canvas& canvas) override;
    void set_bounds(int left, int top, int width, int height) override;
    void read_child(TComponent* child) override;
    std::vector<TComponent*> stored_children() const override;
    bool read_property(std::string_view property, const Value& value, TReader& reader) override;
    void write_properties(TWriter& writer) const override;

    bool aligning() const { return aligning_; }

protected:
    void paint_children(host::Canvas& canvas);
    std::vector<TControl*> controls_;
    int align_disabled_ = 0;
    bool aligning_ = false;
};

// Frees a control with every control inside it; controls are owned by their form, not by their parents, so freeing
// the parent alone would leave its children behind.
void free_with_children(TControl* control);

// Makes the window that a control floats in; the packages supply it, the library's default makes a plain form.
extern std::function<TCustomForm*(TControl* control)> make_floating_host;

} // namespace ocl
