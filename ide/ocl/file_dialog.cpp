// The file dialog that a person answers on a display: a modal form listing one folder, folders first. A click on a
// folder opens it, a click on a file chooses it; Open takes the chosen files, Cancel none.
#include "ide/ocl/comctrls.h"
#include "ide/ocl/dialogs.h"
#include "ide/ocl/forms.h"

#include <algorithm>
#include <filesystem>

namespace ocl {

namespace {

namespace fs = std::filesystem;

constexpr int row_height = 17;
constexpr int visible_rows = 16;

// The patterns of the filter's chosen entry ("*.cpp;*.h"); none means every file.
std::vector<std::string> chosen_patterns(const TOpenDialog& dialog)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : dialog.filter) {
        if (c == '|')
            parts.push_back(part), part.clear();
        else
            part += c;
    }
    parts.push_back(part);
    std::size_t index = std::size_t(std::max(dialog.filter_index, 1)) * 2 - 1;
    std::vector<std::string> patterns;
    if (index >= parts.size())
        return patterns;
    std::string text = parts[index];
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

class TFileList : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    std::string_view class_name() const override { return "TFileList"; }
    struct Entry {
        std::string name;
        bool folder;
    };
    std::vector<Entry> entries;
    int first = 0, chosen = -1;
    std::function<void(const Entry&)> on_pick;

    void paint(host::Canvas& canvas) override
    {
        canvas.fill_rect({0, 0, width_, height_}, color_to_rgb(clWindow));
        canvas.edge({0, 0, width_, height_}, false);
        canvas.set_font(&font.handle(), color_to_rgb(clWindowText));
        for (int row = 0; row < visible_rows && first + row < int(entries.size()); ++row) {
            const Entry& entry = entries[std::size_t(first + row)];
            Rect r{2, 2 + row * row_height, width_ - 2, 2 + (row + 1) * row_height};
            bool picked = first + row == chosen;
            if (picked)
                canvas.fill_rect(r, color_to_rgb(clHighlight));
            canvas.set_font(&font.handle(), color_to_rgb(picked ? clHighlightText : clWindowText));
            canvas.text_rect({r.left + 4, r.top, r.right, r.bottom}, entry.folder ? "[" + entry.name + "]" : entry.name,
                             host::TextAlign::left);
        }
    }

    void mouse_down(TMouseButton button, int x, int y) override
    {
        TCustomControl::mouse_down(button, x, y);
        int index = first + (y - 2) / row_height;
        if (button == TMouseButton::mbLeft && y >= 2 && index < int(entries.size()) && on_pick)
            on_pick(entries[std::size_t(index)]);
    }
};

} // namespace

bool run_file_dialog_on_screen(TOpenDialog& dialog)
{
    TForm box(Application);
    box.border_style = TFormBorderStyle::bsDialog;
    box.position = TPosition::poScreenCenter;
    box.pop_up = true;
    box.set_caption(dialog.title.empty() ? "Open" : dialog.title);
    box.set_client_size(420, visible_rows * row_height + 94);
    fs::path folder = dialog.file_name.empty() ? fs::current_path() : fs::absolute(dialog.file_name).parent_path();
    auto patterns = chosen_patterns(dialog);

    auto* where = new TLabel(&box);
    where->set_parent(&box);
    where->set_bounds(10, 6, 400, 16);
    auto* list = new TFileList(&box);
    list->set_parent(&box);
    list->set_bounds(10, 24, 370, visible_rows * row_height + 4);
    auto fill = [&] {
        list->entries.clear();
        list->first = 0;
        list->chosen = -1;
        list->entries.push_back({"..", true});
        std::vector<TFileList::Entry> folders, files;
        std::error_code error;
        for (const auto& item : fs::directory_iterator(folder, fs::directory_options::skip_permission_denied, error)) {
            std::string name = item.path().filename().string();
            if (item.is_directory(error))
                folders.push_back({name, true});
            else if (matches(name, patterns))
                files.push_back({name, false});
        }
        auto by_name = [](const TFileList::Entry& a, const TFileList::Entry& b) { return a.name < b.name; };
        std::sort(folders.begin(), folders.end(), by_name);
        std::sort(files.begin(), files.end(), by_name);
        list->entries.insert(list->entries.end(), folders.begin(), folders.end());
        list->entries.insert(list->entries.end(), files.begin(), files.end());
        where->set_caption(folder.string());
        list->invalidate();
    };
    TEdit* name = nullptr; // made below; the list writes a picked file's name there
    list->on_pick = [&](const TFileList::Entry& entry) {
        if (entry.folder) {
            folder = entry.name == ".." ? folder.parent_path() : folder / entry.name;
            fill();
            return;
        }
        for (std::size_t i = 0; i < list->entries.size(); ++i)
            if (list->entries[i].name == entry.name && !list->entries[i].folder)
                list->chosen = int(i);
        name->text = entry.name;
        name->invalidate();
        list->invalidate();
    };
    auto scroller = [&](const char* caption, int top, int step) {
        auto* button = new TButton(&box);
        button->set_parent(&box);
        button->set_caption(caption);
        button->set_bounds(386, top, 24, 24);
        button->on_click = [list, step](TObject*) {
            list->first = std::clamp(list->first + step, 0, std::max(0, int(list->entries.size()) - visible_rows));
            list->invalidate();
        };
    };
    scroller("^", 24, -visible_rows / 2);
    scroller("v", 24 + visible_rows * row_height - 20, visible_rows / 2);
    // A name typed here is taken as it stands, in the folder shown; a click on a file writes its name here.
    auto* name_label = new TLabel(&box);
    name_label->set_parent(&box);
    name_label->set_caption("File name:");
    name_label->set_bounds(10, visible_rows * row_height + 34, 70, 16);
    name = new TEdit(&box);
    name->set_parent(&box);
    name->set_bounds(80, visible_rows * row_height + 32, 330, 21);
    box.active_control = name;
    int buttons_top = visible_rows * row_height + 62;
    auto* open = new TButton(&box);
    open->set_parent(&box);
    open->set_caption("&Open");
    open->is_default = true;
    open->modal_result = mrOk;
    open->set_bounds(254, buttons_top, 75, 23);
    auto* cancel = new TButton(&box);
    cancel->set_parent(&box);
    cancel->set_caption("Cancel");
    cancel->modal_result = mrCancel;
    cancel->set_bounds(335, buttons_top, 75, 23);
    fill();
    if (box.show_modal() != mrOk || name->text.empty())
        return false;
    fs::path chosen(name->text);
    dialog.files = {(chosen.is_absolute() ? chosen : folder / chosen).string()};
    return true;
}

} // namespace ocl
