// Pop-up menus: a borderless window above the others that lists the items of one menu item, each with its caption
// (the access letter underlined), its check mark, its shortcut and an arrow when it has sub-items.
//
// The open menu takes all pointer and key input of the display while it is open, as a menu must: a click on one of
// the program's windows still goes to that window, a click anywhere else closes every open menu. A press or a release
// on an item with sub-items, or the pointer resting on it, opens them beside it; a release on any other item runs it,
// once the menu has had the press or the pointer moving over it. The release that ends the press which opened the menu
// may come only after the menu is shown, and then over one of its items where the menu was moved up to fit on the
// screen: it runs nothing.
// The keys: Escape and Left close the innermost menu, Up and Down move the highlight, Enter and Right open or run the
// highlighted item, and an access letter runs (or opens) its item. While a menu of a menu bar is open, the pointer
// that slides onto another button of that bar opens that button's menu instead, and so do Left in the menu itself and
// Right on an item without sub-items: the button before or after it, round the ends of the bar. The button whose
// menu is open is drawn pressed.
#include "ide/ocl/comctrls.h"
#include "ide/ocl/forms.h"
#include "ide/ocl/menus.h"
#include "ide/ocl/messages.h"

#include <algorithm>

namespace ocl {

namespace {

constexpr int item_height = 19;
constexpr int line_height = 8;
constexpr int text_left = 20;     // room for the check mark
constexpr int arrow_room = 16;    // the sub-menu arrow at the right
constexpr int short_cut_gap = 24; // between the caption and the shortcut
constexpr unsigned key_escape = 0x1B, key_enter = 0x0D, key_left = 0x25, key_up = 0x26, key_right = 0x27,
                   key_down = 0x28, key_f10 = 0x79;

std::string short_cut_text(const TMenuItem& item)
{
    return short_cut_to_text(item.short_cut);
}

void open_neighbour_menu(int step);

} // namespace

int popup_width_for_caption(int caption_width)
{
    constexpr int narrowest = 120, right_margin = 12;
    return std::max(text_left + caption_width + arrow_room + right_margin, narrowest);
}

const host::Font& popup_font()
{
    return TFont{}.handle();
}

namespace {

class TPopupWindow : public TCustomForm {
public:
    TPopupWindow(TMenuItem& item, TPopupWindow* parent_popup)
        : TCustomForm(Application), item_(&item), parent_popup_(parent_popup)
    {
        border_style = TFormBorderStyle::bsNone;
        pop_up = true;
        color = clMenu;
        free_notification(&item);
    }
    std::string_view class_name() const override { return "TPopupWindow"; }

    TMenuItem* item() const { return item_; }
    TControl* opener() const { return opener_; }
    void set_opener(TControl* opener)
    {
        opener_ = opener;
        if (opener) {
            free_notification(opener);
            opener->invalidate();
        }
    }

    std::vector<TMenuItem*> shown_items() const
    {
        std::vector<TMenuItem*> shown;
        if (item_)
            for (TMenuItem* item : item_->items())
                if (item->visible())
                    shown.push_back(item);
        return shown;
    }

    void measure()
    {
        int captions = 0, short_cuts = 0, height = 4;
        const host::Font& face = font.handle();
        for (TMenuItem* item : shown_items()) {
            if (item->is_line()) {
                height += line_height;
                continue;
            }
            captions = std::max(captions, face.text_width(strip_hot_key(item->caption())));
            short_cuts = std::max(short_cuts, face.text_width(short_cut_text(*item)));
            height += item_height;
        }
        width_ = popup_width_for_caption(captions + (short_cuts > 0 ? short_cut_gap + short_cuts : 0));
        height_ = height;
    }

    void paint_check_mark(host::Canvas& canvas, int y, host::ColorRef colour)
    {
        // A tick of two strokes, three pixels thick.
        int x = 6, middle = y + item_height / 2;
        for (int thickness = 0; thickness < 3; ++thickness) {
            canvas.line(x, middle - 1 + thickness, x + 3, middle + 2 + thickness, colour);
            canvas.line(x + 3, middle + 2 + thickness, x + 9, middle - 4 + thickness, colour);
        }
    }

    void paint(host::Canvas& canvas) override
    {
        canvas.fill_rect({0, 0, width_, height_}, color_to_rgb(clMenu));
        canvas.edge({0, 0, width_, height_}, true);
        int y = 2;
        for (TMenuItem* item : shown_items()) {
            if (item->is_line()) {
                canvas.line(3, y + 3, width_ - 3, y + 3, host::rgb(128, 128, 128));
                canvas.line(3, y + 4, width_ - 3, y + 4, host::rgb(255, 255, 255));
                y += line_height;
                continue;
            }
            bool hot = item == hot_ && item->enabled();
            if (hot)
                canvas.fill_rect({2, y, width_ - 2, y + item_height}, color_to_rgb(clHighlight));
            TFont face = font;
            face.bold = item->is_default;
            host::ColorRef text =
                item->enabled() ? color_to_rgb(hot ? clHighlightText : clBtnText) : color_to_rgb(clGrayText);
            canvas.set_font(&face.handle(), text);
            std::string caption = item->caption();
            std::string shown = strip_hot_key(caption);
            canvas.text_rect({text_left, y, width_ - arrow_room, y + item_height}, shown, host::TextAlign::left);
            if (int position = hot_key_position(caption); position >= 0) {
                int before = canvas.text_width(shown.substr(0, std::size_t(position)));
                int letter = canvas.text_width(shown.substr(std::size_t(position), 1));
                int baseline = y + (item_height - canvas.text_height()) / 2 + face.handle().ascent() + 1;
                canvas.line(text_left + before, baseline, text_left + before + letter, baseline, text);
            }
            if (std::string keys = short_cut_text(*item); !keys.empty())
                canvas.text_rect({text_left, y, width_ - arrow_room, y + item_height}, keys, host::TextAlign::right);
            if (item->checked())
                paint_check_mark(canvas, y, text);
            if (item->count() > 0)
                for (int i = 0; i < 4; ++i)
                    canvas.line(width_ - 10 + i, y + 6 + i, width_ - 10 + i, y + 13 - i, text);
            y += item_height;
        }
    }

    TMenuItem* item_at(int x, int y) const
    {
        if (x < 0 || x >= width_)
            return nullptr;
        int top = 2;
        for (TMenuItem* item : shown_items()) {
            int height = item->is_line() ? line_height : item_height;
            if (y >= top && y < top + height)
                return item->is_line() ? nullptr : item;
            top += height;
        }
        return nullptr;
    }

    int top_of(const TMenuItem* wanted) const
    {
        int top = 2;
        for (TMenuItem* item : shown_items()) {
            if (item == wanted)
                return top;
            top += item->is_line() ? line_height : item_height;
        }
        return 0;
    }

    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }

    TPopupWindow* innermost()
    {
        TPopupWindow* popup = this;
        while (popup->child_)
            popup = popup->child_;
        return popup;
    }

    void host_event(const host::HostEvent& event) override
    {
        using host::EventKind;
        if (event.kind == EventKind::key_down) {
            innermost()->key(event);
            return;
        }
        if (event.kind == EventKind::mouse_down && !inside(event.x, event.y)) {
            // Under the grab, a press outside every window of the program comes here.
            close_popups();
            return;
        }
        if (event.kind == EventKind::mouse_down || event.kind == EventKind::mouse_move)
            pointer_seen_ = true;
        TMenuItem* item = item_at(event.x, event.y);
        if (event.kind == EventKind::mouse_move && item != hot_) {
            set_hot(item);
            // Resting on an item opens its sub-items; on another item, the sub-menu that was open closes.
            if (item && item->enabled() && item->count() > 0)
                open_child(item);
            else if (item)
                close_children();
            return;
        }
        if (!item || !item->enabled())
            return;
        if (item->count() > 0) {
            if (event.kind == EventKind::mouse_down || event.kind == EventKind::mouse_up)
                open_child(item);
            return;
        }
        if (event.kind == EventKind::mouse_up && pointer_seen_)
            run(item);
    }

    void key(const host::HostEvent& event)
    {
        unsigned key = event.key;
        if (key == key_escape || key == key_left) {
            if (parent_popup_)
                parent_popup_->close_children();
            else if (key == key_escape)
                close_popups();
            else
                open_neighbour_menu(-1);
            return;
        }
        if (key == key_f10) {
            close_popups();
            return;
        }
        if (key == key_up || key == key_down) {
            move_hot(key == key_down ? 1 : -1);
            return;
        }
        if (key == key_right && !(hot_ && hot_->enabled() && hot_->count() > 0)) {
            open_neighbour_menu(1);
            return;
        }
        if ((key == key_enter || key == key_right) && hot_ && hot_->enabled()) {
            choose(hot_, key == key_right);
            return;
        }
        if (event.control || key > 'Z' || key < '0')
            return;
        for (TMenuItem* item : shown_items())
            if (item->enabled() && hot_key_of(item->caption()) == char(key)) {
                choose(item, false);
                return;
            }
    }

    // Opens the item's sub-items, or runs it; with `open_only`, an item without sub-items is left alone.
    void choose(TMenuItem* item, bool open_only)
    {
        if (item->count() > 0) {
            open_child(item);
            child_->move_hot(1);
        } else if (!open_only) {
            run(item);
        }
    }

    void set_hot(TMenuItem* item)
    {
        hot_ = item;
        mark_dirty();
    }

    void move_hot(int step)
    {
        std::vector<TMenuItem*> items;
        for (TMenuItem* item : shown_items())
            if (!item->is_line() && item->enabled())
                items.push_back(item);
        if (items.empty())
            return;
        auto found = std::find(items.begin(), items.end(), hot_);
        int index = found == items.end() ? (step > 0 ? -1 : 0) : int(found - items.begin());
        index = (index + step + int(items.size())) % int(items.size());
        set_hot(items[std::size_t(index)]);
    }

    void open_child(TMenuItem* item)
    {
        if (child_ && child_->item_ == item)
            return;
        close_children();
        set_hot(item);
        child_ = new TPopupWindow(*item, this);
        child_->open(left_ + width_ - 2, top_ + top_of(item));
    }

    static void run(TMenuItem* item)
    {
        close_popups();
        item->click();
    }

    void open(int x, int y)
    {
        // The item whose sub-items open hears of it first, and may build them then.
        if (item_ && item_->on_click)
            item_->on_click(item_);
        for (TMenuItem* item : shown_items())
            if (item->action())
                item->action()->update();
        measure();
        left_ = std::max(0, std::min(x, Screen->width() - width_));
        top_ = std::max(0, std::min(y, Screen->height() - height_));
        show();
    }

    void close_children()
    {
        if (child_) {
            child_->close_children();
            delete child_;
            child_ = nullptr;
        }
    }

    void notification(TComponent* component) override
    {
        TCustomForm::notification(component);
        if (component == item_)
            item_ = nullptr;
        if (component == child_)
            child_ = nullptr;
        if (component == hot_)
            hot_ = nullptr;
        if (component == opener_)
            opener_ = nullptr;
    }

private:
    TMenuItem* item_;
    TControl* opener_ = nullptr;
    TPopupWindow* parent_popup_;
    TPopupWindow* child_ = nullptr;
    TMenuItem* hot_ = nullptr;
    bool pointer_seen_ = false; // a press or a move of the pointer since the menu opened
};

TPopupWindow* open_popup = nullptr;

// Opens the menu of the menu bar's button `step` places from the one whose menu is open.
void open_neighbour_menu(int step)
{
    TControl* opener = open_popup ? open_popup->opener() : nullptr;
    TWinControl* bar = opener ? opener->parent() : nullptr;
    if (!bar)
        return;
    std::vector<TToolButton*> buttons;
    for (TControl* control : bar->controls())
        if (auto* button = dynamic_cast<TToolButton*>(control);
            button && button->menu_item && button->visible() && button->enabled())
            buttons.push_back(button);
    auto found = std::find(buttons.begin(), buttons.end(), opener);
    if (found == buttons.end())
        return;
    int count = int(buttons.size());
    int index = (int(found - buttons.begin()) + step + count) % count;
    // The new menu closes the open ones, the window whose key led here among them: nothing of theirs is used after.
    buttons[std::size_t(index)]->click();
}

} // namespace

void close_popups()
{
    if (!open_popup)
        return;
    TPopupWindow* popup = open_popup;
    open_popup = nullptr;
    TControl* opener = popup->opener();
    popup->close_children();
    delete popup;
    if (opener)
        opener->invalidate();
    if (Application && Application->host())
        Application->host()->release_input();
}

void show_popup_items(TMenuItem& item, int x, int y, TControl* opener)
{
    close_popups();
    if (!Application)
        return;
    open_popup = new TPopupWindow(item, nullptr);
    open_popup->set_opener(opener);
    open_popup->open(x, y);
    if (Application->host())
        Application->host()->grab_input(open_popup->window());
}

TMenuItem* open_popup_item()
{
    return open_popup ? open_popup->item() : nullptr;
}

TControl* open_popup_opener()
{
    return open_popup ? open_popup->opener() : nullptr;
}

bool popup_key(const host::HostEvent& event)
{
    if (!open_popup || event.kind != host::EventKind::key_down)
        return false;
    open_popup->host_event(event);
    return true;
}

} // namespace ocl
