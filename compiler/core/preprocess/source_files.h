// Opening, finding and ending the source files of a unit.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

enum class OpenResult : uint8_t { not_found, opened, skipped_by_guard };

// The file is read next; the first one that is opened is the main file.
OpenResult open_source_file(std::string_view name);

// Whether open_source_file would open the name as an included file; nothing is opened or noted.
bool can_open_source_file(std::string_view name);

// Along the include path.
OpenResult find_include_file(std::string_view name);

enum class IncludeForm : uint8_t { quoted, angled };

// Searches as #include does, and reports a file that is not found.
OpenResult include_file(std::string_view name, IncludeForm form);

// The name under which #include would find the file now, without opening it; empty when none. `includers` are the
// paths of the file that holds the directive and of the files that include it, nearest first. Include guards are not
// consulted: a file skipped by its guard has been opened before, so it is found just as well.
std::string find_included_file(std::string_view name, IncludeForm form, std::span<const std::string_view> includers);

// At end_of_source: goes back to the includer. False at the end of the main file.
bool end_source_file();

// After a compile has ended early; reports nothing.
void close_all_sources();

// How many files are open, the main file among them.
size_t include_depth();

// For #line.
void rename_source_file(std::string_view name);

// Tells the host that the current file or line has changed other than by reading on.
void note_file_change();

// Makes __USING_STD_NAMES__ follow the current file.
void update_std_names_macro();

// Who includes whom, for the browser and the preprocessor's statistics.
struct IncludedFile {
    std::string name;
    uint32_t times_included = 0;
    uint32_t lines = 0;         // its own, once it has been read
    uint32_t total_at_open = 0; // the lines of the compile when it was first opened and first ended
    uint32_t total_at_close = 0;
    uint32_t guard_first_line = 0; // zero without an include guard
    uint32_t guard_last_line = 0;
    std::vector<IncludedFile*> children;
};

// In the order of first opening. Kept with browser information, in browse and completion compiles, and for an
// observer of the scanner.
const std::deque<IncludedFile>& included_files();

// Defined with the pragmas: a file should leave the packing and the option stack as it found them.
void begin_file_balance_check();
void end_file_balance_check();

} // namespace qz
