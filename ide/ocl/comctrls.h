// The common controls of the main window: panels, images, tool bars and their buttons, the control bar with its
// bands, the tab control, the page scroller and image lists.
#pragma once

#include "ide/ocl/controls.h"
#include "ide/ocl/menus.h"

namespace ocl {

// Pictures of one size, stored as rows of characters, each character a colour of a small fixed palette ('.' is
// transparent): that keeps them readable in the stored form.
class TImageList : public TComponent {
public:
    explicit TImageList(TComponent* owner) : TComponent(owner) {}
    std::string_view class_name() const override { return "TImageList"; }
    int width = 16, height = 16;
    std::vector<host::Bitmap> images;
    int count() const { return int(images.size()); }
    // Draws image `index`; a disabled image is drawn embossed in grey.
    void draw(host::Canvas& canvas, int x, int y, int index, bool enabled) const;
    bool read_property(std::string_view property, const Value& value, TReader& reader) override;
};
inline constexpr std::uint32_t transparent_pixel = 0xFF000000;

// The dotted rectangle that marks the control that has the keys.
void draw_focus_rect(host::Canvas& canvas, const Rect& rect);

class TCustomControl : public TWinControl {
public:
    explicit TCustomControl(TComponent* owner) : TWinControl(owner) {}
    std::string_view class_name() const override { return "TCustomControl"; }
};

enum class TBevelCut { bvNone, bvLowered, bvRaised };

class TPanel : public TCustomControl {
public:
    explicit TPanel(TComponent* owner) : TCustomControl(owner) {}
    std::string_view class_name() const override { return "TPanel"; }
    TBevelCut bevel_outer = TBevelCut::bvRaised;
    void paint(host::Canvas& canvas) override;
    bool read_property(std::string_view property, const Value& value, TReader& reader) override;
    void write_properties(TWriter& writer) const override;
};

class TLabel : public TControl {
public:
    explicit TLabel(TComponent* owner) : TControl(owner) {}
    std::string_view class_name() const override { return "TLabel"; }
    void paint(host::Canvas& canvas) override;
};

// One line of text that a person types; a click gives it the keys.
class TEdit : public TCustomControl {
public:
    explicit TEdit(TComponent* owner) : TCustomControl(owner) { width_ = 121, height_ = 21; }
    std::string_view class_name() const override { return "TEdit"; }
    std::string text;
    void paint(host::Canvas& canvas) override;
    void mouse_down(TMouseButton button, int x, int y) override;
    bool key_press(unsigned key, char typed) override;
    bool tab_stop() const override { return true; }
};

class TGroupBox : public TCustomControl {
public:
    explicit TGroupBox(TComponent* owner) : TCustomControl(owner) {}
    std::string_view class_name() const override { return "TGroupBox"; }
    void paint(host::Canvas& canvas) override;
};

class TBevel : public TControl {
public:
    explicit TBevel(TComponent* owner) : TControl(owner) {}
    std::string_view class_name() const override { return "TBevel"; }
    void paint(host::Canvas& canvas) override;
};

class TImage : public TControl {
public:
    explicit TImage(TComponent* owner) : TControl(owner) {}
    std::string_view class_name() const override { return "TImage"; }
    TBitmap picture;
    void paint(host::Canvas& canvas) override;
};

// A push button; in a modal form, a click sets the form's result. Enter presses the default button of its form
// (or the button that has the keys), Escape the cancel button.
class TButton : public TControl {
public:
    explicit TButton(TComponent* owner) : TControl(owner) { width_ = 75, height_ = 23; }
    std::string_view class_name() const override { return "TButton"; }
    int modal_result = 0;
    bool is_default = false;
    bool cancel = false;
    void paint(host::Canvas& canvas) override;
    void mouse_down(TMouseButton button, int x, int y) override;
    void mouse_up(TMouseButton button, int x, int y) override;
    void click() override;
    bool tab_stop() const override { return true; }

private:
    bool pressed_ = false;
};

class TSpeedButton : public TControl {
public:
    explicit TSpeedButton(TComponent* owner) : TControl(owner) {}
    std::string_view class_name() const override { return "TSpeedButton"; }
    bool down = false, flat = true;
    int group_index = 0;
    void paint(host::Canvas& canvas) override;
    void click() override;
    void mouse_up(TMouseButton button, int x, int y) override;
    bool read_property(std::string_view property, const Value& value, TReader& reader) override;
};

enum class TToolButtonStyle { tbsButton, tbsCheck, tbsDropDown, tbsSeparator, tbsDivider };

class TToolBar;

class TToolButton : public TControl {
public:
    explicit TToolButton(TComponent* owner);
    std::string_view class_name() const override { return "TToolButton"; }
    TToolButtonStyle style = TToolButtonStyle::tbsButton;
    int image_index = -1;
    bool grouped = false, down = false;
    TPopupMenu* dropdown_menu = nullptr;
    TMenuItem* menu_item = nullptr; // a menu bar's button shows that item
    bool show_caption = false;      // a caption beside (or instead of) the image
    int glyph_width = 0;            // the image's width when it is drawn left of the caption

    std::string caption() const override;
    int preferred_width() const;
    void paint(host::Canvas& canvas) override;
    void click() override;
    void mouse_down(TMouseButton button, int x, int y) override;
    void mouse_move(int x, int y) override;
    void mouse_up(TMouseButton button, int x, int y) override;
    void set_parent(TWinControl* parent) override;
    bool read_property(std::string_view property, const Value& value, TReader& reader) override;
    void write_properties(TWriter& writer) const override;
    void notification(TComponent* component) override;
    TToolBar* tool_bar() const;

private:
    bool pressed_ = false;
};

class TToolBar : public TCustomControl {
public:
    explicit TToolBar(TComponent* owner) : TCustomControl(owner) { auto_size = true, height_ = 22; }
    std::string_view class_name() const override { return "TToolBar"; }
    TImageList* images = nullptr;
    int button_width = 23, button_height = 22;
    bool flat = true, show_captions = false;
    int button_count() const { return control_count(); }
    TToolButton* button(int index) const;
    void align_controls() override;
    void paint(host::Canvas& canvas) override;
    // A menu bar answers the dialog-character message (an access letter, or 0 for its first menu) by opening the
    // menu of that button; the result is 1 when it did.
    void window_proc(TMessage& message) override;
    bool read_property(std::string_view property, const Value& value, TReader& reader) override;
    void write_properties(TWriter& writer) const override;
    void notification(TComponent* component) override;
    void loaded() override;
};

using TBandDragEvent = std::function<void(TObject* sender, TControl* control, bool& drag)>;
using TBandInfoEvent =
    std::function<void(TObject* sender, TControl* control, Rect& insets, int& preferred_size, int& row_count)>;
using TBandMoveEvent = std::function<void(TObject* sender, TControl* control, Rect& band_rect)>;
using TBandPaintEvent = std::function<void(TObject* sender, TControl* control, host::Canvas& canvas, Rect& band_rect,
                                           bool& default_painting)>;

// Bands in rows: each visible child is a band with a grip, placed in the row nearest its top.
class TControlBar : public TCustomControl {
public:
    explicit TControlBar(TComponent* owner) : TCustomControl(owner) {}
    std::string_view class_name() const override { return "TControlBar"; }
    int row_size = 26;
    bool row_snap = true;
    TBandDragEvent on_band_drag;
    TBandInfoEvent on_band_info;
    TBandMoveEvent on_band_move;
    TBandPaintEvent on_band_paint;

    void align_controls() override;
    void paint(host::Canvas& canvas) override;
    void mouse_down(TMouseButton button, int x, int y) override;
    void mouse_up(TMouseButton button, int x, int y) override;
    bool read_property(std::string_view property, const Value& value, TReader& reader) override;
    Rect band_rect(const TControl* control) const;
    // Lets a control dropped at (x, y) join the bar there; false when the bar refuses it.
    bool dock_at(TControl* control, int x, int y);

private:
    struct Band {
        TControl* control;
        Rect rect;
        Rect insets;
    };
    std::vector<Band> bands_;
    TControl* dropped_ = nullptr; // the control being docked, placed after the others
    TControl* dragging_ = nullptr;
    TPoint drag_offset_;
};

enum class TTabPosition { tpTop, tpBottom, tpLeft, tpRight };

class TTabControl : public TCustomControl {
public:
    explicit TTabControl(TComponent* owner) : TCustomControl(owner) {}
    std::string_view class_name() const override { return "TTabControl"; }
    std::vector<std::string> tabs;
    int tab_index = -1;
    int tab_height = 0; // 0: from the font
    TTabPosition tab_position = TTabPosition::tpTop;
    TNotifyEvent on_change;
    THelpEvent on_help;
    int strip_height() const; // of a strip along the top or the bottom
    int strip_width() const;  // of a strip down the left or the right side
    void set_tab_position(TTabPosition position);
    // The tab at the point (in the control's own coordinates), -1 for none.
    int index_of_tab_at(int x, int y) const;
    // Where tab `index` is drawn; empty for a tab scrolled out of the strip on its left.
    Rect tab_rect(int index) const;
    // Tabs that run past the end of a strip along the top or the bottom: a pair of arrows at its right end scrolls
    // them a tab at a time.
    bool tabs_overflow() const;
    Rect scroll_arrow_rect(int direction) const; // -1 the left arrow, 1 the right one
    int first_tab() const { return first_tab_; }
    Rect page_rect() const; // what the tabs leave of the control
    // Grown, the strip brings back the tabs scrolled out on its left that there is room for again.
    void set_bounds(int left, int top, int width, int height) override;
    TPoint client_origin() const override;
    int client_width() const override;
    int client_height() const override;
    void paint(host::Canvas& canvas) override;
    void mouse_down(TMouseButton button, int x, int y) override;
    // The move event hears the control's own coordinates, where the tabs are.
    void mouse_move(int x, int y) override;
    bool read_property(std::string_view property, const Value& value, TReader& reader) override;

private:
    bool sideways() const;
    int tabs_width(int from) const;
    bool can_scroll_tabs(int direction) const;
    int first_tab_ = 0;
};

enum class TPageScrollerOrientation { soHorizontal, soVertical };
using TPageScrollEvent =
    std::function<void(TObject* sender, int x, int y, TPageScrollerOrientation orientation, int& delta)>;

// Shows a part of one wide control with arrow buttons at the ends. An arrow scrolls a step when it is pressed and
// goes on while it is held; with auto-scrolling, the pointer resting on an arrow scrolls too.
class TPageScroller : public TCustomControl {
public:
    explicit TPageScroller(TComponent* owner) : TCustomControl(owner) {}
    ~TPageScroller() override;
    std::string_view class_name() const override { return "TPageScroller"; }
    TControl* control = nullptr;
    int position = 0;
    bool auto_scroll = false;
    int button_size = 12;
    TPageScrollEvent on_scroll;
    TNotifyEvent on_repaint;
    void set_position(int value);
    void align_controls() override;
    void paint(host::Canvas& canvas) override;
    void mouse_down(TMouseButton button, int x, int y) override;
    void mouse_move(int x, int y) override;
    void mouse_up(TMouseButton button, int x, int y) override;
    void mouse_leave() override;
    TControl* control_at(int x, int y) override;
    bool read_property(std::string_view property, const Value& value, TReader& reader) override;
    void notification(TComponent* component) override;

private:
    bool scrolling() const { return control && control->width() > width_; }
    // -1 over the left arrow, 1 over the right one, 0 elsewhere.
    int arrow_at(int x) const;
    void scroll_step(int direction, int x, int y);
    // Steps in `direction` every so often until stopped; the first one after `first_ms`.
    void start_repeating(int direction, int first_ms);
    void stop_repeating();
    int repeat_timer_ = 0;
    int repeat_direction_ = 0;
    bool held_ = false;
    TPoint pointer_;
};

} // namespace ocl
