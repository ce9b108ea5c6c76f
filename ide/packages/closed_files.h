// The closed-file histories: the files, and the projects, that were open and were closed, the latest first. The File
// menu's Reopen item and the Open button's drop-down offer them again; a choice opens the file and takes it out of
// the history. The settings keep both between runs, each in a section of its own.
#pragma once

#include "ide/ocl/actions.h"
#include "ide/ocl/menus.h"

#include <functional>
#include <string>
#include <vector>

namespace ide::packages {

class TAppIniFile;

// The histories by their numbers.
enum class ClosedHistory : int { files = 0, projects = 1 };

class TClosedFiles {
public:
    static constexpr int most_entries = 10;

    // A closed file goes to the front of its history (once: an older entry of the same name goes).
    void add(ClosedHistory history, const std::string& name);
    // A file that is open again leaves both histories.
    void remove(const std::string& name);
    const std::vector<std::string>& entries(ClosedHistory history) const { return entries_[index(history)]; }

    // Reads a history from the settings; what is missing or damaged there is left out.
    void load(const TAppIniFile& settings, ClosedHistory history);
    void save(TAppIniFile& settings, ClosedHistory history) const;

    // The menu item whose sub-items, the pop-up menu whose items, list the histories, and the action that enables
    // the item; each change fills them again. `reopen` opens a chosen entry.
    void show_in(ocl::TMenuItem* item, ocl::TPopupMenu* popup, ocl::TCustomAction* carrier,
                 std::function<void(std::string)> reopen);

private:
    static std::size_t index(ClosedHistory history) { return std::size_t(history); }
    void refill();
    void fill(ocl::TMenuItem& parent);
    std::vector<std::string> entries_[2];
    ocl::TMenuItem* item_ = nullptr;
    ocl::TPopupMenu* popup_ = nullptr;
    ocl::TCustomAction* carrier_ = nullptr;
    std::function<void(std::string)> reopen_;
};

extern TClosedFiles* ClosedFiles;

} // namespace ide::packages
