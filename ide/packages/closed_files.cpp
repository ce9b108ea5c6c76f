// The closed-file histories and the menus that offer them.
#include "ide/packages/closed_files.h"

#include "ide/ocl/forms.h"
#include "ide/packages/ide_core.h"

#include <algorithm>

namespace ide::packages {

TClosedFiles* ClosedFiles = nullptr;

namespace {

// Each history's section of the settings: "Count", then the entries as "Item0", "Item1" and on, the latest first.
const char* section_of(ClosedHistory history)
{
    return history == ClosedHistory::files ? "Closed Files" : "Closed Projects";
}

std::string value_name(int position)
{
    return "Item" + std::to_string(position);
}

// The widest that a menu may be: the narrowest monitor's width, so that it fits wherever it opens.
int widest_menu()
{
    if (!ocl::Screen)
        return 0;
    int widest = ocl::Screen->width();
    for (const ocl::TMonitor& monitor : ocl::Screen->monitors())
        widest = std::min(widest, monitor.width);
    return widest;
}

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// A name that the menu cannot show whole loses folders from the middle of its path, the first after the root
// going first, and an ellipsis stands in their place: "C:\...\last\file.cpp". The drive or root and the file's
// name stay; a file name that alone is too long loses the middle of its own text as well.
std::string shortened_to_fit(const std::string& name, const std::string& prefix, int widest)
{
    const ide::host::Font& face = ocl::popup_font();
    auto fits = [&](const std::string& text) {
        return widest <= 0 || ocl::popup_width_for_caption(face.text_width(prefix + text)) <= widest;
    };
    if (fits(name))
        return name;
    const std::string ellipsis = "...";
    // The root: a drive and its separator, or the leading separators.
    std::size_t root_end = 0;
    if (name.size() >= 2 && name[1] == ':')
        root_end = 2;
    while (root_end < name.size() && is_separator(name[root_end]))
        ++root_end;
    std::size_t file_start = name.size();
    while (file_start > root_end && !is_separator(name[file_start - 1]))
        --file_start;
    std::string root = name.substr(0, root_end);
    char separator = file_start > 0 ? name[file_start - 1] : '/';
    // Folders go from the front of the middle while the rest does not fit.
    for (std::size_t cut = root_end; cut < file_start; ++cut) {
        if (!is_separator(name[cut]))
            continue;
        std::string candidate = root + ellipsis + name.substr(cut);
        if (fits(candidate))
            return candidate;
    }
    std::string file = name.substr(file_start);
    std::string head = root + (file_start > root_end ? ellipsis + separator : "");
    // The file's name itself, shortened in its middle, keeping more of its end (its extension).
    for (std::size_t keep = file.size(); keep > 0; --keep) {
        std::size_t tail = (keep + 1) / 2, front = keep - tail;
        std::string candidate = head + file.substr(0, front) + ellipsis + file.substr(file.size() - tail);
        if (fits(candidate))
            return candidate;
    }
    return head + ellipsis;
}

} // namespace

void TClosedFiles::add(ClosedHistory history, const std::string& name)
{
    if (name.empty())
        return;
    std::vector<std::string>& list = entries_[index(history)];
    std::erase(list, name);
    list.insert(list.begin(), name);
    if (list.size() > std::size_t(most_entries))
        list.resize(std::size_t(most_entries));
    refill();
}

void TClosedFiles::remove(const std::string& name)
{
    bool removed = false;
    for (std::vector<std::string>& list : entries_)
        removed |= std::erase(list, name) > 0;
    if (removed)
        refill();
}

void TClosedFiles::load(const TAppIniFile& settings, ClosedHistory history)
{
    std::vector<std::string>& list = entries_[index(history)];
    list.clear();
    int count = std::clamp(settings.read_integer(section_of(history), "Count", 0), 0, most_entries);
    for (int position = 0; position < count; ++position) {
        std::string name = settings.read_string(section_of(history), value_name(position), "");
        if (!name.empty() && std::find(list.begin(), list.end(), name) == list.end())
            list.push_back(name);
    }
    refill();
}

void TClosedFiles::save(TAppIniFile& settings, ClosedHistory history) const
{
    const std::vector<std::string>& list = entries_[index(history)];
    settings.write_integer(section_of(history), "Count", int(list.size()));
    for (std::size_t position = 0; position < list.size(); ++position)
        settings.write_string(section_of(history), value_name(int(position)), list[position]);
    // A longer history saved before leaves no entries of its own past the end of this one.
    for (int position = int(list.size()); position < most_entries; ++position)
        settings.delete_value(section_of(history), value_name(position));
}

void TClosedFiles::show_in(ocl::TMenuItem* item, ocl::TPopupMenu* popup, ocl::TCustomAction* carrier,
                           std::function<void(std::string)> reopen)
{
    item_ = item, popup_ = popup, carrier_ = carrier;
    reopen_ = std::move(reopen);
    refill();
}

void TClosedFiles::refill()
{
    if (item_)
        fill(*item_);
    if (popup_)
        fill(popup_->items());
    if (carrier_)
        carrier_->set_enabled(!entries_[0].empty() || !entries_[1].empty());
}

// The files, a line, then the projects; each entry with its place in the list as its access letter.
void TClosedFiles::fill(ocl::TMenuItem& parent)
{
    parent.clear();
    int position = 0;
    int widest = widest_menu();
    for (const std::vector<std::string>& list : entries_) {
        if (list.empty())
            continue;
        if (parent.count() > 0) {
            auto* line = new ocl::TMenuItem(&parent);
            line->set_caption("-");
            parent.add(line);
        }
        for (const std::string& name : list) {
            auto* entry = new ocl::TMenuItem(&parent);
            std::string prefix = "&" + std::to_string(position++ % 10) + " ";
            entry->set_caption(prefix + shortened_to_fit(name, ocl::strip_hot_key(prefix), widest));
            entry->hint = name;
            entry->on_click = [this, name](ocl::TObject*) {
                // Opening the file changes the history, which frees this item: the name goes over as a copy, and
                // nothing of the item is used after the call.
                if (reopen_)
                    reopen_(name);
            };
            parent.add(entry);
        }
    }
}

} // namespace ide::packages
