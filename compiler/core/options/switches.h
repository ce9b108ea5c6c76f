// Applying switches, from whatever source they come, and the lists that they build.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qz {

// Which switches a pass over an option source applies.
enum class OptionLevel {
    paths_only,    // -I and -L
    without_paths, // all but -I and -L
    all,
};

// `text` is the switch without its leading '-' or '/'. False when it is malformed, or comes too late in the compile.
bool apply_option(OptionLevel level, std::string_view text);

// The text behind -w: "-par", "+8057", "." and so on.
bool set_warning_option(std::string_view text);

// Applies the blank-separated switches of a project override; "@name" and "+name" stand for a file of switches.
void parse_option_string(OptionLevel level, std::string_view text);

struct OptionMacro {
    std::string name;
    std::string value; // as it was written
};

// "A=1;B;C=x\;y": entries are separated by a semicolon without a backslash before it.
std::vector<OptionMacro> split_macro_list(std::string_view list);

struct OptionLists {
    std::vector<std::string> include_directories; // in the order of the search; each ends in a separator
    std::vector<std::string> library_directories;
    std::vector<std::string> assembler_options;
    std::vector<OptionMacro> macros;
    std::string cplusplus_extension = ".cpp";
};

extern OptionLists option_lists;

// Where find_include_file looks, in order: the host's INCLUDE_PATH, then the -I list. Each ends in a separator.
std::vector<std::string> include_search_directories();

} // namespace qz
