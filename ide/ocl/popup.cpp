// Pop-up menus: a borderless window above the others that lists the items of one menu item. A click on an item runs
// it; on an item with sub-items it opens them beside it; a click in any other window closes every pop-up.
#include "ide/ocl/forms.h"
#include "ide/ocl/menus.h"

#include <algorithm>

namespace ocl {

namespace {

constexpr int item_height = 19;
constexpr int line_height = 8;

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
        int width = 120, height = 4;
        for (TMenuItem* item : shown_items()) {
            if (item->is_line()) {
                height += line_height;
                continue;
            }
            width = std::max(width, font.handle().text_width(strip_hot_key(item->caption())) + 48);
            height += item_height;
        }
        width_ = width, height_ = height;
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
            canvas.text_rect({20, y, width_ - 16, y + item_height}, strip_hot_key(item->caption()),
                             host::TextAlign::left);
            if (item->checked())
                canvas.text_rect({6, y, 18, y + item_height}, "v", host::TextAlign::left);
            if (item->count() > 0)
                for (int i = 0; i < 4; ++i)
                    canvas.line(width_ - 10 + i, y + 6 + i, width_ - 10 + i, y + 13 - i, text);
            y += item_height;
        }
    }

    TMenuItem* item_at(int y) const
    {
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

    void host_event(const host::HostEvent& event) override
    {
        TMenuItem* item = item_at(event.y);
        if (event.kind == host::EventKind::mouse_move && item != hot_) {
            hot_ = item;
            mark_dirty();
        }
        if (event.kind != host::EventKind::mouse_up || !item || !item->enabled())
            return;
        if (item->count() > 0) {
            close_children();
            child_ = new TPopupWindow(*item, this);
            child_->open(left_ + width_ - 2, top_ + top_of(item));
            return;
        }
        close_popups();
        item->click();
    }

    void open(int x, int y)
    {
        for (TMenuItem* item : shown_items())
            if (item->action())
                item->action()->update();
        measure();
        left_ = std::min(x, std::max(0, Screen->width() - width_));
        top_ = std::min(y, std::max(0, Screen->height() - height_));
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
    }

    TMenuItem* item_;
    TPopupWindow* parent_popup_;
    TPopupWindow* child_ = nullptr;
    TMenuItem* hot_ = nullptr;
};

TPopupWindow* open_popup = nullptr;

} // namespace

void close_popups()
{
    if (!open_popup)
        return;
    TPopupWindow* popup = open_popup;
    open_popup = nullptr;
    popup->close_children();
    delete popup;
}

void show_popup_items(TMenuItem& item, int x, int y)
{
    close_popups();
    if (!Application)
        return;
    open_popup = new TPopupWindow(item, nullptr);
    open_popup->open(x, y);
}

} // namespace ocl
