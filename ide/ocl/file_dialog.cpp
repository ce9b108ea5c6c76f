// The file dialog that a person answers on a display: a modal form listing one folder, folders first, with the
// file name field and the list of file types below it.
//
// A click on an entry chooses it; with several files allowed, Control and a click adds a file to the choice or takes it
// away, and Shift and a click chooses every file from the last one chosen. A double click opens a folder, or a file as
// Open does. Open takes the names in the field: a folder's name opens that folder in the dialog, a file's name (or
// several, each in double quotes) ends the dialog with them. The file types choose which files the list shows.
#include "ide/ocl/comctrls.h"
#include "ide/ocl/dialogs.h"
#include "ide/ocl/forms.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

namespace ocl {

namespace {

namespace fs = std::filesystem;

constexpr int row_height = 17;
constexpr int visible_rows = 16;
constexpr unsigned key_up = 0x26, key_down = 0x28;
// Two presses on one entry this close together are a double click.
constexpr auto double_click_time = std::chrono::milliseconds(500);

// The entries of a filter ("C++ files|*.cpp;*.h|Any file|*.*"): each a caption and its patterns.
struct FilterEntry {
    std::string caption, patterns;
};

std::vector<FilterEntry> filter_entries(const std::string& filter)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : filter) {
        if (c == '|')
            parts.push_back(part), part.clear();
        else
            part += c;
    }
    parts.push_back(part);
    std::vector<FilterEntry> entries;
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2)
        entries.push_back({parts[i], parts[i + 1]});
    return entries;
}

// The patterns of one entry ("*.cpp;*.h"); none means every file.
std::vector<std::string> patterns_of(const std::vector<FilterEntry>& entries, int index)
{
    std::vector<std::string> patterns;
    if (index < 1 || index > int(entries.size()))
        return patterns;
    std::string text = entries[std::size_t(index - 1)].patterns;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        patterns.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return patterns;
}

bool matches(const std::string& name, const std::vector<std::string>& patterns)
{
    if (patterns.empty())
        return true;
    for (const std::string& pattern : patterns) {
        if (pattern == "*" || pattern == "*.*")
            return true;
        if (pattern.starts_with("*.") && name.size() > pattern.size() - 1 &&
            same_text(name.substr(name.size() - (pattern.size() - 1)), pattern.substr(1)))
            return true;
    }
    return false;
}

// The names in the file name field: each one in double quotes when any is, else the whole text.
std::vector<std::string> typed_names(const std::string& text)
{
    std::vector<std::string> names;
    if (text.find('"') == std::string::npos) {
        std::size_t first = text.find_first_not_of(' '), last = text.find_last_not_of(' ');
        if (first != std::string::npos)
            names.push_back(text.substr(first, last - first + 1));
        return names;
    }
    for (std::size_t open = text.find('"'); open != std::string::npos; open = text.find('"', open)) {
        std::size_t close = text.find('"', open + 1);
        std::string name = text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
        if (!name.empty())
            names.push_back(name);
        if (close == std::string::npos)
            break;
        open = close + 1;
    }
    return names;
}

// A button that Tab passes by: the list's scroll arrows.
class TArrowButton : public TButton {
public:
    using TButton::TButton;
    std::string_view class_name() const override { return "TArrowButton"; }
    bool tab_stop() const override { return false; }
};

class TFileList : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    std::string_view class_name() const override { return "TFileList"; }
    struct Entry {
        std::string name;
        bool folder;
    };
    std::vector<Entry> entries;
    std::set<int> chosen;
    int current = -1; // the entry last chosen, where Shift's range starts
    int first = 0;    // the entry in the top row
    bool multiple = false;
    std::function<void()> on_choice;                   // the choice changed
    std::function<void(const Entry&)> on_double_click; // an entry was opened by a double click

    void reset()
    {
        entries.clear();
        chosen.clear();
        current = -1;
        first = 0;
        last_press_ = -1;
        invalidate();
    }
    bool tab_stop() const override { return true; }
    void scroll(int rows)
    {
        first = std::clamp(first + rows, 0, std::max(0, int(entries.size()) - visible_rows));
        invalidate();
    }

    void paint(host::Canvas& canvas) override
    {
        canvas.fill_rect({0, 0, width_, height_}, color_to_rgb(clWindow));
        canvas.edge({0, 0, width_, height_}, false);
        for (int row = 0; row < visible_rows && first + row < int(entries.size()); ++row) {
            int index = first + row;
            const Entry& entry = entries[std::size_t(index)];
            Rect r{2, 2 + row * row_height, width_ - 2, 2 + (row + 1) * row_height};
            bool picked = chosen.count(index) > 0;
            if (picked)
                canvas.fill_rect(r, color_to_rgb(clHighlight));
            canvas.set_font(&font.handle(), color_to_rgb(picked ? clHighlightText : clWindowText));
            canvas.text_rect({r.left + 4, r.top, r.right, r.bottom}, entry.folder ? "[" + entry.name + "]" : entry.name,
                             host::TextAlign::left);
            if (index == caret_row() && has_keys())
                draw_focus_rect(canvas, r);
        }
        // An empty list that has the keys shows it all the same.
        if (entries.empty() && has_keys())
            draw_focus_rect(canvas, {2, 2, width_ - 2, 2 + row_height});
    }

    void mouse_down(TMouseButton button, int x, int y) override
    {
        TCustomControl::mouse_down(button, x, y);
        if (TCustomForm* holder = form())
            holder->focus_control(this);
        int index = first + (y - 2) / row_height;
        if (button != TMouseButton::mbLeft || y < 2 || index >= int(entries.size()))
            return;
        auto now = std::chrono::steady_clock::now();
        bool twice = index == last_press_ && now - last_press_time_ < double_click_time;
        last_press_ = twice ? -1 : index;
        last_press_time_ = now;
        if (twice) {
            if (on_double_click)
                on_double_click(entries[std::size_t(index)]);
            return;
        }
        choose(index, shift_held, control_held);
    }

    bool key_press(unsigned key, char) override
    {
        if (key != key_up && key != key_down)
            return false;
        int index = std::clamp(current + (key == key_down ? 1 : -1), 0, int(entries.size()) - 1);
        if (index >= 0)
            choose(index, false, false);
        return true;
    }

    // Chooses an entry as a click with Shift or Control held does; a folder is always chosen alone.
    void choose(int index, bool range, bool toggle)
    {
        bool several = multiple && !entries[std::size_t(index)].folder;
        auto is_folder = [this](int i) { return entries[std::size_t(i)].folder; };
        if (several && range && current >= 0) {
            chosen.clear();
            for (int i = std::min(current, index); i <= std::max(current, index); ++i)
                if (!is_folder(i))
                    chosen.insert(i);
        } else if (several && toggle) {
            std::erase_if(chosen, is_folder);
            if (!chosen.erase(index))
                chosen.insert(index);
            current = index;
        } else {
            chosen = {index};
            current = index;
        }
        if (index < first)
            first = index;
        else if (index >= first + visible_rows)
            first = index - visible_rows + 1;
        invalidate();
        if (on_choice)
            on_choice();
    }

    // The modifier keys of the press under way, which the host passes with the event.
    bool shift_held = false, control_held = false;

private:
    // The entry that shows the keys: the last chosen, or the top row before any is chosen, where Down starts.
    int caret_row() const { return current >= 0 ? current : first; }
    bool has_keys() const
    {
        TCustomForm* holder = form();
        return holder && holder->active_control == this;
    }
    int last_press_ = -1;
    std::chrono::steady_clock::time_point last_press_time_;
};

// The list of file types: the chosen one in a field with an arrow; a click (or Up and Down) chooses another.
class TFilterBox : public TCustomControl {
public:
    TFilterBox(TComponent* owner, std::vector<FilterEntry> entries, int index)
        : TCustomControl(owner), entries_(std::move(entries)), menu_(new TPopupMenu(this))
    {
        index_ = std::clamp(index, 1, std::max(1, int(entries_.size())));
        for (int i = 1; i <= int(entries_.size()); ++i) {
            auto* item = new TMenuItem(this);
            item->set_caption(entries_[std::size_t(i - 1)].caption);
            item->on_click = [this, i](TObject*) { set_index(i); };
            menu_->items().add(item);
        }
    }
    std::string_view class_name() const override { return "TFilterBox"; }
    int index() const { return index_; }
    const std::vector<FilterEntry>& entries() const { return entries_; }
    std::function<void()> on_change;
    bool tab_stop() const override { return !entries_.empty(); }

    void set_index(int index)
    {
        if (index < 1 || index > int(entries_.size()) || index == index_)
            return;
        index_ = index;
        invalidate();
        if (on_change)
            on_change();
    }

    void paint(host::Canvas& canvas) override
    {
        canvas.fill_rect({0, 0, width_, height_}, color_to_rgb(clWindow));
        canvas.edge({0, 0, width_, height_}, false);
        int arrow_left = width_ - height_;
        canvas.fill_rect({arrow_left, 2, width_ - 2, height_ - 2}, color_to_rgb(clBtnFace));
        canvas.edge({arrow_left, 2, width_ - 2, height_ - 2}, true);
        int middle = arrow_left + (height_ - 2) / 2, top = height_ / 2 - 2;
        for (int row = 0; row < 4; ++row)
            canvas.line(middle - 3 + row, top + row, middle + 4 - row, top + row, 0);
        Rect text{2, 2, arrow_left - 1, height_ - 2};
        TCustomForm* holder = form();
        bool keys = holder && holder->active_control == this;
        if (keys)
            canvas.fill_rect(text, color_to_rgb(clHighlight));
        canvas.set_font(&font.handle(), color_to_rgb(keys ? clHighlightText : clWindowText));
        if (!entries_.empty())
            canvas.text_rect({text.left + 3, text.top, text.right, text.bottom},
                             entries_[std::size_t(index_ - 1)].caption, host::TextAlign::left);
    }

    void mouse_down(TMouseButton button, int x, int y) override
    {
        TCustomControl::mouse_down(button, x, y);
        if (TCustomForm* holder = form())
            holder->focus_control(this);
        if (button != TMouseButton::mbLeft || entries_.empty())
            return;
        for (int i = 0; i < menu_->items().count(); ++i)
            menu_->items().items()[std::size_t(i)]->set_checked(i + 1 == index_);
        TPoint below = client_to_screen({0, height_});
        menu_->popup(below.x, below.y);
    }

    bool key_press(unsigned key, char) override
    {
        if (key != key_up && key != key_down)
            return false;
        set_index(index_ + (key == key_down ? 1 : -1));
        return true;
    }

private:
    std::vector<FilterEntry> entries_;
    int index_ = 1;
    TPopupMenu* menu_;
};

// The dialog's form: a folder, what it lists, and what the person chose.
class TFileDialogForm : public TForm {
public:
    TFileDialogForm(TOpenDialog& dialog) : TForm(Application), dialog_(dialog)
    {
        border_style = TFormBorderStyle::bsDialog;
        position = TPosition::poScreenCenter;
        pop_up = true;
        set_caption(dialog.title.empty() ? SOpenFileTitle : dialog.title);
        set_client_size(440, visible_rows * row_height + 122);
        folder_ = dialog.file_name.empty() ? fs::current_path() : fs::absolute(dialog.file_name).parent_path();
        make_controls();
        fill();
    }
    std::string_view class_name() const override { return "TFileDialogForm"; }

    // Passes the modifier keys of a press on to the list, which chooses by them.
    void host_event(const host::HostEvent& event) override
    {
        if (event.kind == host::EventKind::mouse_down)
            list_->shift_held = event.shift, list_->control_held = event.control;
        TForm::host_event(event);
    }

    bool run()
    {
        if (show_modal() != mrOk)
            return false;
        dialog_.files = chosen_;
        dialog_.filter_index = filters_->index();
        return true;
    }

private:
    void make_controls()
    {
        where_ = new TLabel(this);
        where_->set_parent(this);
        where_->set_bounds(10, 6, 420, 16);
        list_ = new TFileList(this);
        list_->set_parent(this);
        list_->multiple = dialog_.allow_multi_select;
        list_->set_bounds(10, 24, 390, visible_rows * row_height + 4);
        list_->on_choice = [this] { show_choice(); };
        list_->on_double_click = [this](const TFileList::Entry& entry) {
            if (entry.folder)
                open_folder(entry.name);
            else
                finish({entry.name});
        };
        for (int step : {-visible_rows / 2, visible_rows / 2}) {
            auto* arrow = new TArrowButton(this);
            arrow->set_parent(this);
            arrow->set_caption(step < 0 ? "^" : "v");
            arrow->set_bounds(406, step < 0 ? 24 : 24 + visible_rows * row_height - 20, 24, 24);
            arrow->on_click = [this, step](TObject*) { list_->scroll(step); };
        }
        int below_list = visible_rows * row_height + 34;
        add_label("File name:", below_list + 2);
        name_ = new TEdit(this);
        name_->set_parent(this);
        name_->set_bounds(100, below_list, 330, 21);
        add_label("Files of type:", below_list + 30);
        filters_ = new TFilterBox(this, filter_entries(dialog_.filter), dialog_.filter_index);
        filters_->set_parent(this);
        filters_->set_bounds(100, below_list + 28, 330, 21);
        filters_->on_change = [this] { fill(); };
        int buttons_top = below_list + 60;
        auto* open = new TButton(this);
        open->set_parent(this);
        open->set_caption("&Open");
        open->is_default = true;
        open->set_bounds(274, buttons_top, 75, 23);
        open->on_click = [this](TObject*) { take_field(); };
        auto* cancel = new TButton(this);
        cancel->set_parent(this);
        cancel->set_caption("Cancel");
        cancel->cancel = true;
        cancel->modal_result = mrCancel;
        cancel->set_bounds(355, buttons_top, 75, 23);
        active_control = name_;
    }

    void add_label(const char* caption, int top)
    {
        auto* label = new TLabel(this);
        label->set_parent(this);
        label->set_caption(caption);
        label->set_bounds(10, top, 88, 16);
    }

    // Lists the folder: ".." first, then its folders, then the files of the chosen type.
    void fill()
    {
        list_->reset();
        list_->entries.push_back({"..", true});
        auto patterns = patterns_of(filters_->entries(), filters_->index());
        std::vector<TFileList::Entry> folders, files;
        std::error_code error;
        for (const auto& item : fs::directory_iterator(folder_, fs::directory_options::skip_permission_denied, error)) {
            std::string name = item.path().filename().string();
            if (item.is_directory(error))
                folders.push_back({name, true});
            else if (matches(name, patterns))
                files.push_back({name, false});
        }
        auto by_name = [](const TFileList::Entry& a, const TFileList::Entry& b) { return a.name < b.name; };
        std::sort(folders.begin(), folders.end(), by_name);
        std::sort(files.begin(), files.end(), by_name);
        list_->entries.insert(list_->entries.end(), folders.begin(), folders.end());
        list_->entries.insert(list_->entries.end(), files.begin(), files.end());
        where_->set_caption(folder_.string());
        where_->invalidate();
    }

    // The chosen files' names go into the field, each in quotes when there are several; a folder leaves it alone.
    void show_choice()
    {
        std::vector<std::string> names;
        for (int index : list_->chosen)
            if (!list_->entries[std::size_t(index)].folder)
                names.push_back(list_->entries[std::size_t(index)].name);
        if (names.empty())
            return;
        std::string text;
        if (names.size() == 1)
            text = names.front();
        else
            for (const std::string& name : names)
                text += (text.empty() ? "\"" : " \"") + name + "\"";
        name_->text = text;
        name_->invalidate();
    }

    fs::path full_path(const std::string& name) const
    {
        fs::path path(name);
        return path.is_absolute() ? path : folder_ / path;
    }

    void open_folder(const std::string& name)
    {
        folder_ = name == ".." ? folder_.parent_path() : fs::weakly_canonical(full_path(name));
        name_->text.clear();
        name_->invalidate();
        fill();
    }

    // Open: the names in the field, or else the folder chosen in the list.
    void take_field()
    {
        std::vector<std::string> names = typed_names(name_->text);
        if (names.empty()) {
            if (list_->chosen.size() == 1 && list_->entries[std::size_t(*list_->chosen.begin())].folder)
                open_folder(list_->entries[std::size_t(*list_->chosen.begin())].name);
            return;
        }
        std::error_code error;
        if (names.size() == 1 && (names.front() == ".." || fs::is_directory(full_path(names.front()), error))) {
            open_folder(names.front());
            return;
        }
        if (!dialog_.allow_multi_select)
            names.resize(1);
        finish(names);
    }

    void finish(const std::vector<std::string>& names)
    {
        chosen_.clear();
        std::error_code error;
        for (const std::string& name : names)
            if (!fs::is_directory(full_path(name), error))
                chosen_.push_back(full_path(name).string());
        if (!chosen_.empty())
            modal_result = mrOk;
    }

    TOpenDialog& dialog_;
    fs::path folder_;
    TLabel* where_ = nullptr;
    TFileList* list_ = nullptr;
    TEdit* name_ = nullptr;
    TFilterBox* filters_ = nullptr;
    std::vector<std::string> chosen_;
};

} // namespace

bool run_file_dialog_on_screen(TOpenDialog& dialog)
{
    TFileDialogForm box(dialog);
    return box.run();
}

} // namespace ocl
